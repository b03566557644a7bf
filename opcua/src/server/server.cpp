// The server's event loop: one I/O thread with epoll owns the sockets, the secure channels,
// the sessions, the subscriptions and the address space, and runs every timer.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <random>

#include "security/crypto.h"
#include "server_impl.h"

namespace opcua {

// Steady-clock milliseconds: only differences between two readings mean anything. Every deadline
// here (openedAt, lastReceived, channelExpires, the hello time-out) is measured against this one
// clock.
Millis monotonicMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {
std::string localHostName() {
    // The buffer is zeroed and gethostname is given one byte less than its size, so the result
    // stays NUL-terminated even when the name is cut short.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
    return buf;
}
}  // namespace

// Defaults are filled in order because they depend on one another: the host name comes first,
// since the application URI is built from it. For example, host "plc1" and application "Demo" give
// "urn:plc1:Demo".
Server::Impl::Impl(ServerConfig c) : config(std::move(c)) {
    if (config.hostName.empty()) config.hostName = localHostName();
    if (config.applicationUri.empty()) config.applicationUri = "urn:" + config.hostName + ":" + config.applicationName;
    if (config.productName.empty()) config.productName = config.applicationName;
    if (!config.pkiDir.empty()) {
        pki = std::make_unique<CertificateStore>(config.pkiDir);
        std::string error;
        // When the certificate cannot be loaded or created, the store is dropped, and policyFor
        // then yields no secured policy. A Good result that still carries text is only printed as
        // a warning, and the store is kept.
        if (pki->loadOrCreateOwn(config.applicationUri, config.hostName, error) != status::Good) {
            std::fprintf(stderr, "OPC UA server certificate in %s: %s\n", config.pkiDir.c_str(), error.c_str());
            pki.reset();
        } else if (!error.empty()) {
            std::fprintf(stderr, "OPC UA server certificate: %s\n", error.c_str());
        }
    }
    startTime = DateTime::now();
    initServerNodes();
}

// Stops without announcing a shutdown. After an earlier stop this finds nothing running and no
// connections left.
Server::Impl::~Impl() { stop(false, ""); }

uint32_t Server::Impl::start() {
    // A second start is refused. The loop must open before `running` is set and the thread starts.
    if (running) return status::BadInvalidState;
    std::string error;
    uint32_t rc = loop.open(config.bindAddress, config.port, error);
    if (rc != status::Good) {
        std::fprintf(stderr, "OPC UA server on %s:%u: %s\n", config.bindAddress.c_str(),
                     static_cast<unsigned>(config.port), error.c_str());
        return rc;
    }
    // The bound port is taken from the loop rather than from config.port.
    boundPort = loop.port();
    startTime = DateTime::now();
    state = ServerState::Running;
    // `running` is set before the thread exists, because run() loops only while it is true; set
    // afterwards, the new thread could leave at once.
    running = true;
    thread = std::thread([this] { run(); });
    return status::Good;
}

// Without a running loop nothing is queued. The task is appended under the lock, then wake() makes
// run() see Kind::Wake and take the whole vector. The result is wake()'s result, even though the
// task is already queued by then.
bool Server::Impl::post(std::function<void()> task) {
    if (!running) return false;
    {
        std::lock_guard<std::mutex> lock(postMutex);
        posted.push_back(std::move(task));
    }
    return loop.wake();
}

// Called on the I/O thread itself, the task could not run until this returned, so it would always
// wait out the full timeout.
bool Server::Impl::postAndWait(std::function<void()> task, std::chrono::milliseconds timeout) {
    // Shared with the task, so that a task that runs after the wait gave up finds it alive.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    // The lambda holds its own reference to `wait`, so it can still set `done` after this function
    // has returned on a time-out.
    const bool posted = post([wait, task = std::move(task)] {
        task();
        std::lock_guard<std::mutex> lock(wait->m);
        wait->done = true;
        wait->cv.notify_one();
    });
    if (!posted) return false;
    std::unique_lock<std::mutex> lock(wait->m);
    // The predicate covers a notify that came before the wait started, and spurious wake-ups. The
    // result is false when the time ran out first.
    return wait->cv.wait_for(lock, timeout, [&] { return wait->done; });
}

void Server::Impl::stop(bool announce, const std::string& reason) {
    // Up to 10 s are given for the announcement to go out. Stopping by a posted task also wakes a
    // loop that may be blocked in wait() for up to a second. The batch loop in run() checks
    // `running` after every event, so it stops right after this task.
    if (running && thread.joinable()) {
        if (announce) postAndWait([this, reason] { announceShutdown(reason); }, std::chrono::seconds(10));
        post([this] { running = false; });
        thread.join();
    }
    running = false;
    // After the join no other thread touches the tables. The ids are collected first because
    // closeConnection erases from `connections`, which would break the iteration.
    std::vector<uint32_t> ids;
    for (auto& [id, c] : connections) ids.push_back(id);
    for (uint32_t id : ids) closeConnection(id);
    loop.closeAll();
}

void Server::Impl::run() {
    IoEvent events[64];
    while (running) {
        Millis now = monotonicMillis();
        Millis next = nextTimer();
        // With no timer pending, the loop wakes once a second; otherwise it waits until the next
        // deadline, capped at 1000 ms and floored at 0. For example, a deadline 250 ms ahead waits
        // 250; one already past waits 0.
        int timeout = next == LLONG_MAX ? 1000 : static_cast<int>(std::clamp<Millis>(next - now, 0, 1000));
        int n = loop.wait(events, 64, timeout);
        for (int i = 0; i < n && running; ++i) {
            const IoEvent& e = events[i];
            if (e.kind == IoEvent::Kind::Accept) {
                acceptConnections();
            } else if (e.kind == IoEvent::Kind::Wake) {
                // The tasks are swapped out under the lock and run outside it. A task may then
                // post again without deadlocking on postMutex, and the tasks it posts wait for the
                // next wake-up.
                std::vector<std::function<void()>> tasks;
                {
                    std::lock_guard<std::mutex> lock(postMutex);
                    tasks.swap(posted);
                }
                for (auto& t : tasks) t();
            } else {
                Connection* c = connection(e.connection);
                if (c && e.readable) onReadable(*c);
                // The connection is looked up again because onReadable may have closed and freed
                // it; `c` would then dangle.
                if ((c = connection(e.connection)) && e.writable) onWritable(*c);
            }
        }
        // Timers run after every wait, whether it ended with events or on the time-out.
        runTimers();
    }
}

Connection* Server::Impl::connection(uint32_t id) {
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second.get();
}

void Server::Impl::acceptConnections() {
    while (std::unique_ptr<Link> link = loop.accept(nextConnectionId)) attach(std::move(link));
}

uint32_t Server::Impl::attach(std::unique_ptr<Link> link) {
    // A refused link gets a single Error send, whose result is ignored. The link is then destroyed
    // when the parameter goes out of scope.
    if (!makeRoomFor(link->peerAddress())) {
        std::string err = encodeError({status::BadTcpServerTooBusy, "Too many connections"});
        link->send(err.data(), err.size());
        return 0;
    }
    auto c = std::make_unique<Connection>();
    c->link = std::move(link);
    c->id = nextConnectionId++;
    c->openedAt = monotonicMillis();
    c->lastReceived = c->openedAt;
    // A fresh policy is built with our certificate and key at each call. It is null without a PKI
    // or for a URI no endpoint offers.
    c->channel.policyFor = [this](const std::string& uri) -> std::unique_ptr<SecurityPolicy> {
        if (!pki || !offersPolicy(uri)) return nullptr;
        return makeSecurityPolicy(uri, pki->ownCertificate(), pki->ownPrivateKey(), false);
    };
    // The id is copied before `c` is moved into the table.
    const uint32_t id = c->id;
    connections.emplace(id, std::move(c));
    return id;
}

bool Server::Impl::makeRoomFor(const std::string& peer) {
    uint32_t fromPeer = 0;
    // Adding the bool counts 0 or 1 for each connection from the same address.
    for (const auto& [id, c] : connections) fromPeer += c->link->peerAddress() == peer;
    const bool tableFull = connections.size() >= config.limits.maxConnections;
    const bool peerFull = fromPeer >= config.limits.maxConnectionsPerAddress;
    if (!tableFull && !peerFull) return true;
    // The victim: of the connections without an activated session (of this peer when its
    // share is full: a peer never displaces others), the one silent the longest.
    std::vector<uint32_t> authenticated;
    // Connections that carry an activated session are never chosen. Sessions detached by
    // closeConnection have connectionId 0 and drop out of this list.
    for (const auto& [sid, s] : sessions)
        if (s->activated && s->connectionId) authenticated.push_back(s->connectionId);
    const Connection* victim = nullptr;
    for (const auto& [id, c] : connections) {
        if (peerFull && c->link->peerAddress() != peer) continue;
        if (std::find(authenticated.begin(), authenticated.end(), id) != authenticated.end()) continue;
        // The oldest lastReceived wins, and a tie goes to the lower id. For example, connections
        // with lastReceived 500 (id 7) and 500 (id 3) yield id 3.
        const bool older = victim && (c->lastReceived < victim->lastReceived ||
                                      (c->lastReceived == victim->lastReceived && c->id < victim->id));
        if (!victim || older) victim = c.get();
    }
    if (!victim) return false;
    const uint32_t gone = victim->id;
    // sendError may already close and erase the victim when its bytes go out at once;
    // closeConnection then finds the id gone and returns.
    sendError(*connections.at(gone), status::BadTcpServerTooBusy, "Closed to make room for a new connection");
    closeConnection(gone);  // at once, whatever it has not taken of the message
    return true;
}

void Server::Impl::onReadable(Connection& c) {
    // The id is kept because processInput may free `c`; connection(id) is checked before `c` is
    // touched again.
    uint32_t id = c.id;
    char buf[65536];
    // At most 1 MB per turn: a client that sends without pause must not keep the I/O thread
    // from the others (readiness is level-triggered: the rest is reported on the next turn).
    for (int reads = 0; reads < 16; ++reads) {
        ssize_t n = c.link->receive(buf, sizeof buf);
        if (n > 0) {
            c.lastReceived = monotonicMillis();
            c.in.append(buf, static_cast<size_t>(n));
            // Never hold more than one chunk and one read's worth of unparsed input.
            processInput(c);
            if (!connection(id) || c.closing) return;
            // A read that did not fill the buffer means the stream is drained. A full read may
            // leave more, so the loop reads again.
            if (static_cast<size_t>(n) < sizeof buf) return;  // drained; the loop tells of more
            continue;
        }
        // 0 means nothing waits, and the connection stays.
        if (n < 0) closeConnection(id);
        return;
    }
}

void Server::Impl::processInput(Connection& c) {
    uint32_t id = c.id;
    // Chunks are consumed by advancing `pos`. The consumed prefix is erased once at the end, not
    // once per chunk.
    size_t pos = 0;
    while (c.in.size() - pos >= kMessageHeaderSize) {
        MessageHeader h;
        parseHeader(std::string_view(c.in).substr(pos), h);
        // Before Hello only the minimum size is accepted. Once handleHello succeeds, later chunks
        // in the same buffer are checked against the negotiated receive size.
        uint32_t maxChunk = c.helloDone ? c.channel.ownLimits().receiveBufferSize : kMinBufferSize;
        if (h.size < 16 || h.size > maxChunk) {
            sendError(c, status::BadTcpMessageTooLarge, "Chunk size out of range");
            // Nothing is erased here: the connection is closing.
            return;
        }
        // A partial chunk stays buffered. For example, a header announcing 100 bytes with 60
        // present waits for the next read.
        if (c.in.size() - pos < h.size) break;
        std::string_view chunk(c.in.data() + pos, h.size);
        pos += h.size;
        if (!c.helloDone)
            handleHello(c, chunk);
        else
            handleSecureChunk(c, chunk);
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
    // The Hello body follows the 8-byte message type, chunk type and size fields of the header.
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
    // The peer receives what we send, so its receive size is our negotiated send size.
    peer.receiveBufferSize = ack.sendBufferSize;
    c.channel.setLimits(ack, peer);
    // helloDone is set before the Acknowledge is queued, so any chunk after the Hello goes to
    // handleSecureChunk.
    c.helloDone = true;
    c.out += encodeAcknowledge({0, ack});
    flush(c);
}

void Server::Impl::sendError(Connection& c, uint32_t code, const std::string& reason) {
    // `closing` makes flush close the connection once every queued byte is sent, possibly within
    // this call; callers must not use `c` afterwards without connection(id).
    c.out += encodeError({code, reason});
    c.closing = true;
    flush(c);
}

void Server::Impl::handleSecureChunk(Connection& c, std::string_view chunk) {
    ReceivedMessage m;
    bool complete = false;
    // Intermediate chunks only accumulate in the channel; `complete` is set on the final one.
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
        // A close request gets no reply; the connection goes at once.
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
    bool renew = req.requestType == SecurityTokenRequestType::Renew;
    // Issue is accepted only on a connection without a channel. Renew is accepted only on one with
    // a channel, and it must name the current channel id.
    if (renew != (c.channelExpires != 0) || (renew && m.channelId != c.channel.channelId)) {
        sendError(c, status::BadSecureChannelIdInvalid, "Invalid channel request");
        return;
    }
    SecurityPolicy& policy = c.channel.policy();
    const bool secured = policy.uri() != kSecurityPolicyNone;
    // A channel with policy None is always opened, for discovery; sessions need an endpoint.
    const bool modeFits = secured ? req.securityMode != MessageSecurityMode::None &&
                                        req.securityMode != MessageSecurityMode::Invalid &&
                                        (renew ? req.securityMode == policy.mode() : offers(policy.uri(), req.securityMode))
                                  : req.securityMode == MessageSecurityMode::None;
    if (!modeFits) {
        sendError(c, status::BadSecurityModeRejected, "Security mode not offered");
        return;
    }
    std::string serverNonce;
    uint32_t rc = status::Good;
    if (secured) {
        // Checked again at every renewal: the trust list may have changed since.
        rc = pki->validate(m.senderCertificate, "");
        if (rc != status::Good) {
            sendError(c, rc, status::name(rc) ? status::name(rc) : "Certificate refused");
            return;
        }
        policy.setMode(req.securityMode);
        serverNonce = crypto::randomBytes(policy.nonceLength());
        // Keys are derived for nextTokenId before it is incremented below, so they belong to the
        // token id this response hands out.
        rc = policy.deriveKeys(nextTokenId, req.clientNonce.data, serverNonce);
        if (rc != status::Good) {
            sendError(c, rc, "Invalid client nonce");
            return;
        }
    }
    if (!renew) c.channel.channelId = nextChannelId++;
    // The previous token is remembered only on renewal. Token ids come from one server-wide
    // counter, so no two channels share one.
    c.channel.previousTokenId = renew ? c.channel.tokenId : 0;
    c.channel.tokenId = nextTokenId++;
    // After a renewal the old token secures our messages until the client uses the new one.
    if (!renew) c.channel.sendTokenId = c.channel.tokenId;
    // For example, a granted lifetime of 60000 ms sets the expiry 75000 ms from now.
    uint32_t lifetime =
        std::clamp(req.requestedLifetime, config.limits.minChannelLifetimeMs, config.limits.maxChannelLifetimeMs);
    // A channel not renewed within 125 % of its lifetime is dropped.
    c.channelExpires = monotonicMillis() + lifetime + lifetime / 4;

    OpenSecureChannelResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.serverProtocolVersion = 0;
    resp.securityToken.channelId = c.channel.channelId;
    resp.securityToken.tokenId = c.channel.tokenId;
    resp.securityToken.createdAt = DateTime::now();
    resp.securityToken.revisedLifetime = lifetime;
    resp.serverNonce = ByteString{serverNonce};
    std::string body;
    Encoder e(body);
    encode(e, NodeId(0, OpenSecureChannelResponse::binaryEncodingId));
    encode(e, resp);
    // The response answers the request under its own requestId, on the Open message type.
    c.channel.sendMessage(MessageKind::Open, m.requestId, body, c.out);
    flush(c);
}

ResponseHeader Server::Impl::header(const RequestHeader& h, uint32_t code) const {
    ResponseHeader r;
    r.timestamp = DateTime::now();
    // The requestHandle is echoed so the client can match the response to its request.
    r.requestHandle = h.requestHandle;
    r.serviceResult = StatusCode{code};
    return r;
}

void Server::Impl::sendBody(const RequestContext& ctx, const std::string& body, uint32_t requestHandle) {
    Connection* c = ctx.connection;
    // There is nothing to do without a connection, for example after it closed, or when it is
    // closing.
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
        // The fault's own send result is not checked; flush runs either way.
        c->channel.sendMessage(MessageKind::Message, ctx.requestId, fb, c->out);
    }
    flush(*c);
}

void Server::Impl::serviceFault(const RequestContext& ctx, const RequestHeader& h, uint32_t code) {
    // Every fault counts as a rejected request. isSecurityRejection masks the low 16 bits, so
    // codes that carry info bits still match.
    ++diagnostics.rejectedRequests;
    if (isSecurityRejection(code)) ++diagnostics.securityRejectedRequests;
    ServiceFault f;
    f.responseHeader = header(h, code);
    respond(ctx, f);
}

void Server::Impl::flush(Connection& c) {
    uint32_t id = c.id;
    while (c.outSent < c.out.size()) {
        ssize_t n = c.link->send(c.out.data() + c.outSent, c.out.size() - c.outSent);
        // 0 means the stream takes nothing now. The rest waits for writability.
        if (n == 0) break;
        if (n < 0) {
            closeConnection(id);
            return;
        }
        c.outSent += static_cast<size_t>(n);
    }
    // The close requested by sendError happens only once everything queued is out.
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
    if (!c.link->watchWrite(wantWrite)) closeConnection(id);  // it could never be flushed
}

// flush also stops watching writability once `out` is empty.
void Server::Impl::onWritable(Connection& c) { flush(c); }

void Server::Impl::closeConnection(uint32_t id) {
    auto it = connections.find(id);
    // An unknown id is ignored, so closing a connection twice does no harm.
    if (it == connections.end()) return;
    // Activated sessions stay until they time out (a client may reconnect and reactivate);
    // their queued Publish requests die with the connection. One never activated cannot be
    // activated over another channel: it goes now.
    std::vector<uint32_t> unactivated;
    for (auto& [sid, s] : sessions) {
        if (s->connectionId != id) continue;
        // Detached sessions keep nothing pointing at the freed connection. makeRoomFor no longer
        // counts them as authenticated.
        s->connectionId = 0;
        s->publishQueue.clear();
        if (!s->activated) unactivated.push_back(sid);
    }
    // Erasing destroys the Connection and its link; a MemoryLink marks its wire serverClosed.
    connections.erase(it);
    diagnostics.sessionAborts += static_cast<uint32_t>(unactivated.size());
    for (uint32_t sid : unactivated) removeSession(sid, true);
}

Millis Server::Impl::nextTimer() const {
    Millis next = nextSubscriptionTimer();
    for (const auto& [id, c] : connections) {
        // Until a channel is open, the deadline is helloTimeoutMs after accept. The client must
        // open a channel in that time, not merely send Hello.
        if (c->channelExpires)
            next = std::min(next, c->channelExpires);
        else
            next = std::min<Millis>(next, c->openedAt + config.limits.helloTimeoutMs);
    }
    for (const auto& [id, s] : sessions) next = std::min(next, sessionDeadline(*s));
    return next;
}

void Server::Impl::runTimers() {
    Millis now = monotonicMillis();
    // Ids are collected first because closeConnection erases from the table being walked.
    // Connections go before the session and subscription timers run, so their sessions are already
    // detached.
    std::vector<uint32_t> stale;
    for (const auto& [id, c] : connections) {
        bool expired = c->channelExpires ? now >= c->channelExpires : now >= c->openedAt + config.limits.helloTimeoutMs;
        if (expired) stale.push_back(id);
    }
    for (uint32_t id : stale) closeConnection(id);
    expireSessions(now);
    sampleAndPublish(now);
}

// ---- public face ----

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Server::~Server() {
    // The I/O thread is stopped and joined before the application loses its host.
    impl_->stop(false, "");
    if (impl_->app) impl_->app->setHost(nullptr);
}
void Server::setAppNamespace(AppNamespace* app) {
    // The previous application is detached before the new one is attached; null only detaches.
    if (impl_->app) impl_->app->setHost(nullptr);
    impl_->app = app;
    if (app) app->setHost(this);
}
uint32_t Server::start() { return impl_->start(); }
// 0 until start() has bound a port.
uint16_t Server::port() const { return impl_->boundPort; }
std::string Server::endpointUrl() const {
    return "opc.tcp://" + impl_->config.hostName + ":" + std::to_string(impl_->boundPort);
}
bool Server::post(std::function<void()> task) { return impl_->post(std::move(task)); }
void Server::shutdown(const std::string& reason) { impl_->stop(true, reason); }
void Server::stop() { impl_->stop(false, ""); }

// The result lives in a shared_ptr, so a task that runs after a time-out still writes into live
// storage. The result is all zeros when the server does not run or does not answer within 10 s.
Server::Counters Server::counters() {
    auto out = std::make_shared<Counters>();
    Impl* impl = impl_.get();
    const bool done = impl->postAndWait(
        [impl, out] {
            out->connections = static_cast<uint32_t>(impl->connections.size());
            out->sessions = static_cast<uint32_t>(impl->sessions.size());
            out->subscriptions = static_cast<uint32_t>(impl->subscriptions.size());
            out->monitoredItems = impl->monitoredItemTotal;
            for (const auto& [id, session] : impl->sessions)
                out->queuedPublishes += static_cast<uint32_t>(session->publishQueue.size());
        },
        std::chrono::seconds(10));
    return done ? *out : Counters{};
}

uint32_t Server::addFolder(const NodeId& id, const std::string& name, const NodeId& parent) {
    return impl_->addFolder(id, name, parent);
}

uint32_t Server::addVariable(const NodeId& id, const std::string& name, const NodeId& parent, const DataValue& value,
                             uint8_t accessLevel) {
    Node n;
    n.id = id;
    n.nodeClass = NodeClass::Variable;
    n.browseName = QualifiedName{id.ns, name};
    n.displayName = LocalizedText{"", name};
    n.value = value;
    // The data type is set only for a non-empty scalar, from the variant's built-in type number,
    // taken as a namespace-0 node id. Arrays and empty values keep the Node's default.
    if (!value.value.isEmpty() && !value.value.isArray)
        n.dataType = NodeId(0, static_cast<uint32_t>(value.value.type()));
    n.accessLevel = accessLevel;
    // The node is linked under `parent` by Organizes, with BaseDataVariableType as its type
    // definition.
    return impl_->space.add(std::move(n), parent, ids::Organizes, ids::BaseDataVariableType);
}

namespace {
// `question` answered on the I/O thread; empty when the server does not run or is too busy to
// answer within the time.
template <class T, class F>
std::optional<T> askIoThread(Server::Impl& impl, F question) {
    auto out = std::make_shared<std::optional<T>>();
    // The answer is empty both when the server gives none within 5 s and when the question itself
    // finds nothing.
    if (!impl.postAndWait([&impl, out, question] { *out = question(impl); }, std::chrono::seconds(5))) return {};
    return *out;
}
}  // namespace

std::optional<SessionDetails> Server::sessionDetails(uint32_t sessionId) {
    // The session is looked up by its numeric id, not by its NodeId.
    return askIoThread<SessionDetails>(*impl_, [sessionId](Impl& impl) -> std::optional<SessionDetails> {
        auto it = impl.sessions.find(sessionId);
        if (it == impl.sessions.end()) return {};
        return SessionDetails{it->second->name, it->second->lastDataSent, impl.state};
    });
}

namespace {
Subscription* sessionSubscription(Server::Impl& impl, uint32_t sessionId, uint32_t subscriptionId) {
    auto it = impl.subscriptions.find(subscriptionId);
    // Null as well for a subscription of another session, so one session's id never reaches
    // another's data.
    return it != impl.subscriptions.end() && it->second->sessionId == sessionId ? it->second.get() : nullptr;
}
}  // namespace

std::optional<SubscriptionDetails> Server::subscriptionDetails(uint32_t sessionId, uint32_t subscriptionId) {
    return askIoThread<SubscriptionDetails>(
        *impl_, [=](Impl& impl) -> std::optional<SubscriptionDetails> {
            const Subscription* sub = sessionSubscription(impl, sessionId, subscriptionId);
            if (!sub) return {};
            return SubscriptionDetails{static_cast<double>(sub->publishingInterval), sub->publishingEnabled,
                                       sub->items.size()};
        });
}

std::optional<MonitoredItemDetails> Server::monitoredItemDetails(uint32_t sessionId, uint32_t subscriptionId,
                                                                 uint32_t monitoredItemId) {
    return askIoThread<MonitoredItemDetails>(
        *impl_, [=](Impl& impl) -> std::optional<MonitoredItemDetails> {
            Subscription* sub = sessionSubscription(impl, sessionId, subscriptionId);
            if (!sub) return {};
            auto it = sub->items.find(monitoredItemId);
            if (it == sub->items.end()) return {};
            const MonitoredItem& item = it->second;
            // BaseDataType and access level 0 remain when the item resolves neither through the
            // application nor through the address space.
            MonitoredItemDetails d{item.target.nodeId, item.clientHandle, item.mode, NodeId(0, ids::BaseDataType),
                                   0, item.lastSent};
            if (item.appItem) {
                ItemHandle handle = 0;
                if (impl.resolveApp(item.target.nodeId, handle, d.accessLevel) == status::Good)
                    d.dataType = impl.app->DataType(handle);
            } else if (const Node* n = impl.space.find(item.target.nodeId)) {
                d.dataType = n->dataType;
                d.accessLevel = n->accessLevel;
            }
            return d;
        });
}

bool Server::disconnectClients(const std::string& reason) {
    // False when the server does not run or the task has not finished within 10 s.
    return impl_->postAndWait([impl = impl_.get(), reason] { impl->disconnectClients(reason); },
                              std::chrono::seconds(10));
}

}  // namespace opcua
