// The server's event loop: one I/O thread with epoll owns the sockets, the secure channels,
// the sessions, the subscriptions and the address space, and runs every timer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <random>

#include "server_impl.h"

namespace opcua {

Millis monotonicMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {
std::string localHostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
    return buf;
}
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = 1;
}  // namespace

Server::Impl::Impl(ServerConfig c) : config(std::move(c)) {
    if (config.hostName.empty()) config.hostName = localHostName();
    if (config.applicationUri.empty())
        config.applicationUri = "urn:" + config.hostName + ":" + config.applicationName;
    if (config.productName.empty()) config.productName = config.applicationName;
    startTime = DateTime::now();
    initServerNodes();
}

Server::Impl::~Impl() { stop(false, ""); }

uint32_t Server::Impl::start() {
    if (running) return status::BadInvalidState;
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return status::BadResourceUnavailable;
    int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config.port);
    if (inet_pton(AF_INET, config.bindAddress.c_str(), &addr.sin_addr) != 1 ||
        bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd, 128) != 0) {
        close(listenFd);
        listenFd = -1;
        return status::BadResourceUnavailable;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev);
    ev.data.u64 = kWakeTag;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
    startTime = DateTime::now();
    state = ServerState::Running;
    running = true;
    thread = std::thread([this] { run(); });
    return status::Good;
}

bool Server::Impl::post(std::function<void()> task) {
    if (!running) return false;
    {
        std::lock_guard<std::mutex> lock(postMutex);
        posted.push_back(std::move(task));
    }
    uint64_t one = 1;
    return ::write(wakeFd, &one, sizeof one) == sizeof one;
}

bool Server::Impl::postAndWait(std::function<void()> task, std::chrono::milliseconds timeout) {
    // Shared with the task, so that a task that runs after the wait gave up finds it alive.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    const bool posted = post([wait, task = std::move(task)] {
        task();
        std::lock_guard<std::mutex> lock(wait->m);
        wait->done = true;
        wait->cv.notify_one();
    });
    if (!posted) return false;
    std::unique_lock<std::mutex> lock(wait->m);
    return wait->cv.wait_for(lock, timeout, [&] { return wait->done; });
}

void Server::Impl::stop(bool announce, const std::string& reason) {
    if (running && thread.joinable()) {
        if (announce) postAndWait([this, reason] { announceShutdown(reason); }, std::chrono::seconds(10));
        post([this] { running = false; });
        thread.join();
    }
    running = false;
    std::vector<uint32_t> ids;
    for (auto& [id, c] : connections) ids.push_back(id);
    for (uint32_t id : ids) closeConnection(id);
    for (int* fd : {&listenFd, &epollFd, &wakeFd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

void Server::Impl::run() {
    epoll_event events[64];
    while (running) {
        Millis now = monotonicMillis();
        Millis next = nextTimer();
        int timeout = next == LLONG_MAX ? 1000 : static_cast<int>(std::clamp<Millis>(next - now, 0, 1000));
        int n = epoll_wait(epollFd, events, 64, timeout);
        for (int i = 0; i < n && running; ++i) {
            uint64_t tag = events[i].data.u64;
            if (tag == kListenTag) {
                acceptConnections();
            } else if (tag == kWakeTag) {
                uint64_t v;
                while (::read(wakeFd, &v, sizeof v) > 0) {}
                std::vector<std::function<void()>> tasks;
                {
                    std::lock_guard<std::mutex> lock(postMutex);
                    tasks.swap(posted);
                }
                for (auto& t : tasks) t();
            } else {
                uint32_t id = static_cast<uint32_t>(tag >> 8);
                Connection* c = connection(id);
                if (!c) continue;
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) onReadable(*c);
                if ((c = connection(id)) && (events[i].events & EPOLLOUT)) onWritable(*c);
            }
        }
        runTimers();
    }
}

Connection* Server::Impl::connection(uint32_t id) {
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second.get();
}

void Server::Impl::acceptConnections() {
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (connections.size() >= config.limits.maxConnections) {
            std::string err = encodeError({status::BadTcpServerTooBusy, "Too many connections"});
            [[maybe_unused]] ssize_t w = send(fd, err.data(), err.size(), MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = nextConnectionId++;
        c->openedAt = monotonicMillis();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<uint64_t>(c->id) << 8 | 2;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
        connections.emplace(c->id, std::move(c));
    }
}

void Server::Impl::onReadable(Connection& c) {
    uint32_t id = c.id;
    char buf[65536];
    // At most 1 MB per turn: a client that sends without pause must not keep the I/O thread
    // from the others (epoll is level-triggered and reports the rest on the next turn).
    for (int reads = 0; reads < 16; ++reads) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            // Never hold more than one chunk and one read's worth of unparsed input.
            processInput(c);
            if (!connection(id) || c.closing) return;
            if (static_cast<size_t>(n) < sizeof buf) return;  // drained; epoll tells of more
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeConnection(id);
        }
        return;
    }
}

void Server::Impl::processInput(Connection& c) {
    uint32_t id = c.id;
    size_t pos = 0;
    while (c.in.size() - pos >= kMessageHeaderSize) {
        MessageHeader h;
        parseHeader(std::string_view(c.in).substr(pos), h);
        uint32_t maxChunk = c.helloDone ? c.channel.ownLimits().receiveBufferSize : kMinBufferSize;
        if (h.size < 16 || h.size > maxChunk) {
            sendError(c, status::BadTcpMessageTooLarge, "Chunk size out of range");
            return;
        }
        if (c.in.size() - pos < h.size) break;
        std::string_view chunk(c.in.data() + pos, h.size);
        pos += h.size;
        if (!c.helloDone) handleHello(c, chunk);
        else handleSecureChunk(c, chunk);
        if (!connection(id) || c.closing) return;
    }
    c.in.erase(0, pos);
}

void Server::Impl::handleHello(Connection& c, std::string_view chunk) {
    MessageHeader h;
    parseHeader(chunk, h);
    HelloMessage hello;
    TransportLimits ack;
    if (!h.is("HEL") || h.chunkType != 'F') {
        sendError(c, status::BadTcpMessageTypeInvalid, "Expected Hello");
        return;
    }
    const uint32_t rc = decodeHello(chunk.substr(8), hello);
    if (rc == status::BadTcpEndpointUrlInvalid) {
        sendError(c, rc, "EndpointUrl too long");
        return;
    }
    if (rc != status::Good || !negotiateAsServer(config.limits.transport, hello.limits, ack)) {
        sendError(c, status::BadTcpInternalError, "Invalid Hello");
        return;
    }
    TransportLimits peer = hello.limits;
    peer.receiveBufferSize = ack.sendBufferSize;
    c.channel.setLimits(ack, peer);
    c.helloDone = true;
    c.out += encodeAcknowledge({0, ack});
    flush(c);
}

void Server::Impl::sendError(Connection& c, uint32_t code, const std::string& reason) {
    c.out += encodeError({code, reason});
    c.closing = true;
    flush(c);
}

void Server::Impl::handleSecureChunk(Connection& c, std::string_view chunk) {
    ReceivedMessage m;
    bool complete = false;
    uint32_t rc = c.channel.receiveChunk(chunk, m, complete);
    if (rc != status::Good) {
        sendError(c, rc, status::name(rc) ? status::name(rc) : "Bad chunk");
        return;
    }
    if (!complete) return;
    if (m.kind == MessageKind::Open) {
        handleOpenSecureChannel(c, m);
    } else if (c.channelExpires == 0) {
        sendError(c, status::BadSecureChannelIdInvalid, "No secure channel");
    } else if (m.kind == MessageKind::Close) {
        closeConnection(c.id);
    } else {
        dispatch(c, m);
    }
}

void Server::Impl::handleOpenSecureChannel(Connection& c, const ReceivedMessage& m) {
    Decoder d(m.body);
    NodeId type;
    OpenSecureChannelRequest req;
    decode(d, type);
    decode(d, req);
    if (!d.ok() || type != NodeId(0, OpenSecureChannelRequest::binaryEncodingId)) {
        sendError(c, status::BadDecodingError, "Invalid OpenSecureChannel");
        return;
    }
    if (req.securityMode != MessageSecurityMode::None) {
        sendError(c, status::BadSecurityModeRejected, "Only security mode None");
        return;
    }
    bool renew = req.requestType == SecurityTokenRequestType::Renew;
    if (renew != (c.channelExpires != 0) || (renew && m.channelId != c.channel.channelId)) {
        sendError(c, status::BadSecureChannelIdInvalid, "Invalid channel request");
        return;
    }
    if (!renew) c.channel.channelId = nextChannelId++;
    c.channel.previousTokenId = c.channel.tokenId;
    c.channel.tokenId = nextTokenId++;
    uint32_t lifetime = std::clamp(req.requestedLifetime, config.limits.minChannelLifetimeMs,
                                   config.limits.maxChannelLifetimeMs);
    // A channel not renewed within 125 % of its lifetime is dropped.
    c.channelExpires = monotonicMillis() + lifetime + lifetime / 4;

    OpenSecureChannelResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.serverProtocolVersion = 0;
    resp.securityToken.channelId = c.channel.channelId;
    resp.securityToken.tokenId = c.channel.tokenId;
    resp.securityToken.createdAt = DateTime::now();
    resp.securityToken.revisedLifetime = lifetime;
    std::string body;
    Encoder e(body);
    encode(e, NodeId(0, OpenSecureChannelResponse::binaryEncodingId));
    encode(e, resp);
    c.channel.sendMessage(MessageKind::Open, m.requestId, body, c.out);
    flush(c);
}

ResponseHeader Server::Impl::header(const RequestHeader& h, uint32_t code) const {
    ResponseHeader r;
    r.timestamp = DateTime::now();
    r.requestHandle = h.requestHandle;
    r.serviceResult = StatusCode{code};
    return r;
}

void Server::Impl::sendBody(const RequestContext& ctx, const std::string& body, uint32_t requestHandle) {
    Connection* c = ctx.connection;
    if (!c || c->closing) return;
    uint32_t rc = c->channel.sendMessage(MessageKind::Message, ctx.requestId, body, c->out);
    if (rc != status::Good) {
        // Too large for the client: a fault in place of the response.
        ServiceFault f;
        f.responseHeader.timestamp = DateTime::now();
        f.responseHeader.requestHandle = requestHandle;
        f.responseHeader.serviceResult = StatusCode{rc};
        std::string fb;
        Encoder e(fb);
        encode(e, NodeId(0, ServiceFault::binaryEncodingId));
        encode(e, f);
        c->channel.sendMessage(MessageKind::Message, ctx.requestId, fb, c->out);
    }
    flush(*c);
}

void Server::Impl::serviceFault(const RequestContext& ctx, const RequestHeader& h, uint32_t code) {
    ++diagnostics.rejectedRequests;
    if (isSecurityRejection(code)) ++diagnostics.securityRejectedRequests;
    ServiceFault f;
    f.responseHeader = header(h, code);
    respond(ctx, f);
}

void Server::Impl::flush(Connection& c) {
    uint32_t id = c.id;
    while (c.outSent < c.out.size()) {
        ssize_t n = send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
        if (n > 0) {
            c.outSent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        closeConnection(id);
        return;
    }
    if (c.outSent == c.out.size()) {
        c.out.clear();
        c.outSent = 0;
        if (c.closing) {
            closeConnection(id);
            return;
        }
    } else if (c.out.size() - c.outSent > config.limits.maxSendBacklog) {
        closeConnection(id);  // a client that does not read is dropped, not buffered for
        return;
    } else if (c.outSent > 1 << 20) {
        c.out.erase(0, c.outSent);
        c.outSent = 0;
    }
    bool wantWrite = !c.out.empty();
    if (wantWrite == c.watchingWrite) return;  // one system call less per answer
    c.watchingWrite = wantWrite;
    epoll_event ev{};
    ev.events = EPOLLIN | (wantWrite ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.u64 = static_cast<uint64_t>(c.id) << 8 | 2;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
}

void Server::Impl::onWritable(Connection& c) { flush(c); }

void Server::Impl::closeConnection(uint32_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    Connection& c = *it->second;
    if (epollFd >= 0) epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    // Sessions stay until they time out (a client may reconnect and reactivate); their
    // queued Publish requests die with the connection.
    for (auto& [sid, s] : sessions) {
        if (s->connectionId != id) continue;
        s->connectionId = 0;
        s->publishQueue.clear();
    }
    connections.erase(it);
}

Millis Server::Impl::nextTimer() const {
    Millis next = nextSubscriptionTimer();
    for (const auto& [id, c] : connections) {
        if (c->channelExpires) next = std::min(next, c->channelExpires);
        else next = std::min<Millis>(next, c->openedAt + config.limits.helloTimeoutMs);
    }
    for (const auto& [id, s] : sessions) next = std::min(next, s->lastActivity + s->timeout);
    return next;
}

void Server::Impl::runTimers() {
    Millis now = monotonicMillis();
    std::vector<uint32_t> stale;
    for (const auto& [id, c] : connections) {
        bool expired = c->channelExpires ? now >= c->channelExpires
                                         : now >= c->openedAt + config.limits.helloTimeoutMs;
        if (expired) stale.push_back(id);
    }
    for (uint32_t id : stale) closeConnection(id);
    expireSessions(now);
    sampleAndPublish(now);
}

// ---- public face ----

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Server::~Server() { impl_->stop(false, ""); }
void Server::setAppNamespace(AppNamespace* app) { impl_->app = app; }
uint32_t Server::start() { return impl_->start(); }
uint16_t Server::port() const { return impl_->boundPort; }
std::string Server::endpointUrl() const {
    return "opc.tcp://" + impl_->config.hostName + ":" + std::to_string(impl_->boundPort);
}
bool Server::post(std::function<void()> task) { return impl_->post(std::move(task)); }
void Server::shutdown(const std::string& reason) { impl_->stop(true, reason); }
void Server::stop() { impl_->stop(false, ""); }

Server::Counters Server::counters() {
    auto out = std::make_shared<Counters>();
    Impl* impl = impl_.get();
    const bool done = impl->postAndWait([impl, out] {
        out->connections = static_cast<uint32_t>(impl->connections.size());
        out->sessions = static_cast<uint32_t>(impl->sessions.size());
        out->subscriptions = static_cast<uint32_t>(impl->subscriptions.size());
        out->monitoredItems = impl->monitoredItemTotal;
    }, std::chrono::seconds(10));
    return done ? *out : Counters{};
}

uint32_t Server::addFolder(const NodeId& id, const std::string& name, const NodeId& parent) {
    return impl_->addFolder(id, name, parent);
}

uint32_t Server::addVariable(const NodeId& id, const std::string& name, const NodeId& parent,
                             const DataValue& value, uint8_t accessLevel) {
    Node n;
    n.id = id;
    n.nodeClass = NodeClass::Variable;
    n.browseName = QualifiedName{id.ns, name};
    n.displayName = LocalizedText{"", name};
    n.value = value;
    if (!value.value.isEmpty() && !value.value.isArray)
        n.dataType = NodeId(0, static_cast<uint32_t>(value.value.type()));
    n.accessLevel = accessLevel;
    return impl_->space.add(std::move(n), parent, ids::Organizes, ids::BaseDataVariableType);
}

uint32_t Server::writeValue(const NodeId& id, const DataValue& value) {
    Node* n = impl_->space.find(id);
    if (!n || n->nodeClass != NodeClass::Variable || n->appItem) return status::BadNodeIdUnknown;
    n->value = value;
    return status::Good;
}

}  // namespace opcua
