// The client: a blocking connect, one reader thread per connection, waiting and callback
// requests, and Publish kept going for subscriptions.
#include "opcua/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <random>
#include <mutex>
#include <thread>

#include "opcua/node_ids.h"
#include "opcua/pki.h"
#include "opcua/secure_channel.h"
#include "security/crypto.h"
#include "security/policy_algorithms.h"

namespace opcua {

namespace {

using Clock = std::chrono::steady_clock;

using crypto::randomBytes;

// Falls back to "localhost" when gethostname fails or gives an empty name. The buffer is zeroed
// and only sizeof buf - 1 bytes are offered, so the last byte stays zero and the result is
// terminated even if the name is truncated.
std::string localHostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
    return buf;
}

// "opc.tcp://host:port/path" -> host, port.
bool parseUrl(const std::string& url, std::string& host, std::string& port) {
    const std::string scheme = "opc.tcp://";
    if (url.rfind(scheme, 0) != 0) return false;
    std::string rest = url.substr(scheme.size());
    // Everything from the first '/' on is dropped, so a path never reaches host or port.
    rest = rest.substr(0, rest.find('/'));
    size_t colon = rest.rfind(':');
    host = rest.substr(0, colon);
    port = colon == std::string::npos ? "4840" : rest.substr(colon + 1);
    if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return !host.empty() && !port.empty();
}

// Tries every resolved address in turn and stops at the first that connects within timeoutMs.
// Returns that descriptor, or -1 if resolution or every attempt fails. The socket stays
// non-blocking afterwards, which is why sendRaw and readChunk poll before they wait.
int connectTcp(const std::string& host, const std::string& port, uint32_t timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect normally answers EINPROGRESS. The outcome is read from SO_ERROR
        // once poll reports the socket writable. A poll timeout (0) or error leaves rc nonzero, so
        // the socket is closed and the next address is tried.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            if (poll(&p, 1, static_cast<int>(timeoutMs)) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                rc = 0;
        }
        if (rc != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd >= 0) {
        // TCP_NODELAY sends small request chunks at once instead of holding them back to coalesce.
        // A failure of this option is ignored.
        int flags = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flags, sizeof flags);
    }
    return fd;
}

}  // namespace

// Holds all per-connection state. Client::connect builds a fresh Impl for every connection, so
// pending requests, the reader thread and the channel of an earlier connection never carry over.
class Client::Impl {
public:
    explicit Impl(ClientConfig c) : config(std::move(c)) {}
    ~Impl() { closeConnection(); }

    // One outstanding request. A waiting request (no callback) is completed by the reader, which
    // sets body and done under stateMutex and notifies `answered`. A callback request is taken out
    // of the map and its callback runs on the reader thread with no lock held. status changes from
    // Good only when connectionEnded sets BadConnectionClosed.
    struct Pending {
        bool done = false;
        uint32_t status = status::Good;
        std::string body;
        std::function<void(uint32_t, const std::string&)> callback;  // set: asynchronous
    };

    struct SubscriptionState {
        DataChangeCallback onChange;
    };

    ClientConfig config;
    int fd = -1;
    SecureChannel channel{makeSecurityPolicyNone()};
    // send() takes stateMutex while holding this one to drop a failed entry. Code that holds
    // stateMutex must therefore not wait for sendMutex.
    std::mutex sendMutex;   // socket writes and the channel's send side
    std::mutex stateMutex;  // pending requests, subscriptions, callbacks
    std::condition_variable answered;
    std::map<uint32_t, std::shared_ptr<Pending>> pending;
    std::map<uint32_t, SubscriptionState> subs;
    // Publish sequence numbers received but not yet acknowledged. The next Publish request takes
    // them all and leaves this empty.
    std::vector<SubscriptionAcknowledgement> acks;
    // Publish requests sent and not yet answered. keepPublishing keeps this at or below
    // config.publishRequests.
    uint32_t publishOutstanding = 0;
    // Supplies request handles, request ids and OpenSecureChannel handles alike. It is atomic
    // because the reader thread (renewals) and caller threads draw from it concurrently.
    std::atomic<uint32_t> nextRequestId{1};
    NodeId authenticationToken;
    std::thread reader;
    // Writing one byte to wakePipe[1] wakes the reader's poll at once, so closeConnection need not
    // wait out the up-to-1 s poll. Both ends are -1 when pipe2 failed, and then only the socket is
    // polled.
    int wakePipe[2] = {-1, -1};
    std::atomic<bool> open{false};
    // Set by closeConnection so that connectionEnded does not report a deliberate close through
    // lostCallback.
    std::atomic<bool> closingOnPurpose{false};
    bool sessionActive = false;
    // When the reader sends a Renew: three quarters into the token lifetime, set after each
    // OpenSecureChannel answer and again when a renewal is sent.
    Clock::time_point renewAt;
    uint32_t channelLifetime = 0;
    std::string clientNonce;  // of the OpenSecureChannel request in flight (under sendMutex)
    std::function<void(const std::string&)> shutdownCallback;
    std::function<void()> lostCallback;
    // Makes the shutdown callback fire at most once per connection.
    bool shutdownSeen = false;

    // ---- synchronous start-up on the caller's thread (before the reader starts) ----
    uint32_t readChunk(std::string& chunk, uint32_t timeoutMs) {
        // Reads exactly one chunk: first the 8-byte header, then up to the size the header
        // announces, all under one deadline. For example, a header announcing 120 bytes sets want
        // to 120 and the loop fetches the remaining 112.
        chunk.clear();
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t want = kMessageHeaderSize;
        while (chunk.size() < want) {
            int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1) return status::BadTimeout;
            char buf[65536];
            // recv asks only for the bytes still missing, so bytes of a following chunk stay in
            // the socket for the next call.
            ssize_t n = recv(fd, buf, std::min(sizeof buf, want - chunk.size()), 0);
            if (n <= 0) return status::BadConnectionClosed;
            chunk.append(buf, static_cast<size_t>(n));
            if (chunk.size() == kMessageHeaderSize) {
                MessageHeader h;
                // The result of parseHeader is not checked; the size test below refuses sizes
                // under 8 or over the limit.
                parseHeader(chunk, h);
                // The limit is the configured receive buffer but never less than 8192. For
                // example, a configured 4096 still accepts an answer of up to 8192 bytes.
                uint32_t max = std::max(config.limits.receiveBufferSize, kMinBufferSize);
                if (h.size < kMessageHeaderSize || h.size > max) return status::BadTcpMessageTooLarge;
                want = h.size;
            }
        }
        return status::Good;
    }

    // Writes the whole buffer, looping over partial sends. When the non-blocking socket is full
    // (EAGAIN), it waits for writability up to requestTimeoutMs per wait. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of SIGPIPE. Once the reader runs, callers hold
    // sendMutex so chunks of different messages do not interleave.
    uint32_t sendRaw(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, static_cast<int>(config.requestTimeoutMs)) != 1) return status::BadTimeout;
                continue;
            }
            return status::BadConnectionClosed;
        }
        return status::Good;
    }

    // Runs before the reader thread exists and reads the socket directly. The sequence is: resolve
    // and connect, send Hello, take one Acknowledge or Error chunk, fix the channel limits, then
    // Issue the secure channel and wait for its answer.
    uint32_t openTransport(const std::string& url) {
        std::string host, port;
        if (!parseUrl(url, host, port)) return status::BadTcpEndpointUrlInvalid;
        fd = connectTcp(host, port, config.connectTimeoutMs);
        if (fd < 0) return status::BadConnectionRejected;
        HelloMessage hello;
        hello.limits = config.limits;
        hello.endpointUrl = url;
        uint32_t rc = sendRaw(encodeHello(hello));
        std::string chunk;
        if (rc == status::Good) rc = readChunk(chunk, config.connectTimeoutMs);
        if (rc != status::Good) return rc;
        MessageHeader h;
        parseHeader(chunk, h);
        if (h.is("ERR")) {
            ErrorMessage e;
            // An ERR answer returns the server's code only if it is a Bad code. Anything else,
            // including an undecodable body, becomes BadConnectionRejected.
            return decodeError(std::string_view(chunk).substr(8), e) && StatusCode{e.error}.isBad()
                       ? e.error
                       : status::BadConnectionRejected;
        }
        AcknowledgeMessage ack;
        // Any answer other than a well-formed ACK, or one announcing a receive buffer under 8192,
        // is refused as BadTcpMessageTypeInvalid.
        if (!h.is("ACK") || !decodeAcknowledge(std::string_view(chunk).substr(8), ack) ||
            ack.limits.receiveBufferSize < kMinBufferSize)
            return status::BadTcpMessageTypeInvalid;
        TransportLimits own = config.limits;
        // Our receive size is cut to what the server says it sends. For example, ours 65535 and
        // the server's send size 16384 give 16384. readLoop later uses this value to refuse
        // oversized chunk headers.
        own.receiveBufferSize = std::min(own.receiveBufferSize, ack.limits.sendBufferSize);
        channel.setLimits(own, ack.limits);
        return openChannel(SecurityTokenRequestType::Issue, true);
    }

    // Issue (synchronous, during connect) or Renew (sent from the reader thread).
    uint32_t openChannel(SecurityTokenRequestType type, bool waitHere) {
        OpenSecureChannelRequest req;
        req.requestHeader.timestamp = DateTime::now();
        req.requestHeader.requestHandle = nextRequestId++;
        req.requestType = type;
        req.requestedLifetime = config.channelLifetimeMs;
        std::string body, out;
        {
            std::lock_guard<std::mutex> lock(sendMutex);
            req.securityMode = channel.policy().mode();
            // A new nonce is made for every request, under sendMutex, and stored in clientNonce.
            // handleOpenResponse, also under sendMutex, derives keys from the nonce of the request
            // in flight, and a later Renew overwrites it.
            clientNonce = randomBytes(channel.policy().nonceLength());
            req.clientNonce = ByteString{clientNonce};
            Encoder e(body);
            encode(e, NodeId(0, OpenSecureChannelRequest::binaryEncodingId));
            encode(e, req);
            uint32_t rc = channel.sendMessage(MessageKind::Open, req.requestHeader.requestHandle, body, out);
            if (rc == status::Good) rc = sendRaw(out);
            if (rc != status::Good || !waitHere) return rc;
        }
        std::string chunk;
        uint32_t rc = readChunk(chunk, config.requestTimeoutMs);
        if (rc != status::Good) return rc;
        return handleOpenResponse(chunk);
    }

    // Called by openChannel during connect and by onChunk on the reader thread for renewals.
    // Returns Good only after the channel id, token and renewal time are updated.
    uint32_t handleOpenResponse(std::string_view chunk) {
        ReceivedMessage m;
        bool complete = false;
        MessageHeader h;
        parseHeader(chunk, h);
        if (h.is("ERR")) {  // the server's reason (a refused certificate, policy, mode)
            ErrorMessage e;
            return decodeError(chunk.substr(8), e) && StatusCode{e.error}.isBad() ? e.error
                                                                                 : status::BadSecureChannelClosed;
        }
        uint32_t rc = channel.receiveChunk(chunk, m, complete);
        if (rc != status::Good) return rc;
        if (!complete || m.kind != MessageKind::Open) return status::BadTcpMessageTypeInvalid;
        Decoder d(m.body);
        NodeId type;
        OpenSecureChannelResponse resp;
        decode(d, type);
        decode(d, resp);
        // When decoding fails or the type is wrong, the server's serviceResult is still reported
        // if the header decoded as Bad. Otherwise the result is BadDecodingError.
        if (!d.ok() || type != NodeId(0, OpenSecureChannelResponse::binaryEncodingId))
            return resp.responseHeader.serviceResult.isBad() ? resp.responseHeader.serviceResult.code
                                                             : status::BadDecodingError;
        // From here on sendMutex is held, so the key derivation and token switch cannot interleave
        // with another thread encoding a message on the channel.
        std::lock_guard<std::mutex> lock(sendMutex);
        if (resp.responseHeader.serviceResult.isBad()) return resp.responseHeader.serviceResult.code;
        // Keys are derived only under a policy that uses nonces. With a nonce length of zero this
        // step is skipped.
        if (channel.policy().nonceLength()) {
            rc = channel.policy().deriveKeys(resp.securityToken.tokenId, clientNonce, resp.serverNonce.data);
            if (rc != status::Good) return rc;
        }
        channel.channelId = resp.securityToken.channelId;
        // The old token id is kept in previousTokenId, while sendTokenId moves to the new token
        // immediately.
        channel.previousTokenId = channel.tokenId;
        channel.tokenId = resp.securityToken.tokenId;
        channel.sendTokenId = channel.tokenId;  // the client moves to a new token at once
        // A revisedLifetime of 0 falls back to the requested lifetime. For example, 600000 ms sets
        // renewAt 450000 ms from now.
        channelLifetime =
            resp.securityToken.revisedLifetime ? resp.securityToken.revisedLifetime : config.channelLifetimeMs;
        renewAt = Clock::now() + std::chrono::milliseconds(channelLifetime * 3 / 4);
        return status::Good;
    }

    // ---- requests ----
    uint32_t send(uint32_t typeId, RequestHeader& header, const std::function<void(Encoder&)>& body,
                  const std::shared_ptr<Pending>& p) {
        uint32_t id = nextRequestId++;
        header.requestHandle = id;
        header.timestamp = DateTime::now();
        header.authenticationToken = authenticationToken;
        header.timeoutHint = config.requestTimeoutMs;
        std::string bytes, out;
        Encoder e(bytes);
        encode(e, NodeId(0, typeId));
        body(e);
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (!open) return status::BadNotConnected;
            pending[id] = p;
        }
        std::lock_guard<std::mutex> lock(sendMutex);
        uint32_t rc = channel.sendMessage(MessageKind::Message, id, bytes, out);
        // A message over the negotiated sizes is reported to the caller as BadRequestTooLarge, the
        // code for an outgoing request.
        if (rc == status::BadResponseTooLarge) rc = status::BadRequestTooLarge;
        if (rc == status::Good) rc = sendRaw(out);
        if (rc != status::Good) {
            std::lock_guard<std::mutex> l(stateMutex);
            pending.erase(id);
        }
        return rc;
    }

    // Blocks on `answered` until the reader marks the entry done or the wait ends. A timeoutMs of
    // 0 means config.requestTimeoutMs. On timeout the entry is removed, so a late answer is
    // dropped in onChunk. Otherwise it returns the entry's status: Good with the body, or
    // BadConnectionClosed from connectionEnded.
    uint32_t transact(uint32_t typeId, RequestHeader& header, const std::function<void(Encoder&)>& body,
                      std::string& out, uint32_t timeoutMs = 0) {
        auto p = std::make_shared<Pending>();
        uint32_t rc = send(typeId, header, body, p);
        if (rc != status::Good) return rc;
        std::unique_lock<std::mutex> lock(stateMutex);
        auto wait = std::chrono::milliseconds(timeoutMs ? timeoutMs : config.requestTimeoutMs);
        bool ok = answered.wait_for(lock, wait, [&] { return p->done; });
        if (!ok) {
            pending.erase(header.requestHandle);
            return status::BadTimeout;
        }
        out = std::move(p->body);
        return p->status;
    }

    // ---- the reader thread ----
    void startReader() {
        // A failed pipe2 is tolerated; the reader then relies on its 1 s poll limit to notice a
        // close.
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
        // `open` is set before the thread starts so readLoop does not exit at once and send()
        // accepts requests.
        open = true;
        reader = std::thread([this] { readLoop(); });
    }

    // Accumulates socket bytes in `in`, cuts off every complete chunk and keeps any partial tail
    // for the next recv. The loop ends on close, on EOF or a socket error, on an announced size
    // out of range, or when onChunk returns false. connectionEnded then runs on this thread.
    void readLoop() {
        std::string in;
        char buf[65536];
        while (open) {
            int wait =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(renewAt - Clock::now()).count());
            pollfd p[2] = {{fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            // The wait is clamped to 0..1000 ms. A renewal that is due polls for 0 ms, and
            // otherwise `open` and renewAt are rechecked at least once a second.
            int n = poll(p, wakePipe[0] >= 0 ? 2 : 1, std::clamp(wait, 0, 1000));
            if (!open) break;
            // renewAt is moved forward before the Renew is sent. Neither a failed send nor an
            // unanswered renewal is retried on every pass; the next attempt comes after another
            // three quarters of the lifetime.
            if (Clock::now() >= renewAt) {
                renewAt = Clock::now() + std::chrono::milliseconds(channelLifetime * 3 / 4);
                openChannel(SecurityTokenRequestType::Renew, false);
            }
            if (n <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0) {
                if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                break;
            }
            in.append(buf, static_cast<size_t>(r));
            size_t pos = 0;
            bool fatal = false;
            while (in.size() - pos >= kMessageHeaderSize && !fatal) {
                MessageHeader h;
                parseHeader(std::string_view(in).substr(pos), h);
                // A size outside 8..receive buffer ends the connection. For example, a header
                // announcing 70000 bytes against a 65535-byte buffer is fatal.
                if (h.size < kMessageHeaderSize || h.size > channel.ownLimits().receiveBufferSize) {
                    fatal = true;
                    break;
                }
                // The chunk is not complete yet; its bytes stay in `in` until more arrive.
                if (in.size() - pos < h.size) break;
                fatal = !onChunk(std::string_view(in).substr(pos, h.size));
                pos += h.size;
            }
            // Only the consumed prefix is erased, so a partial chunk stays at the front for the
            // next pass.
            in.erase(0, pos);
            if (fatal) break;
        }
        connectionEnded();
    }

    // Returns false only when the connection must end: on an ERR chunk, a renewal answer that
    // fails, or a chunk the channel refuses. Intermediate chunks of a message return true without
    // dispatching anything.
    bool onChunk(std::string_view chunk) {
        MessageHeader h;
        parseHeader(chunk, h);
        if (h.is("ERR")) return false;
        if (h.is("OPN")) return handleOpenResponse(chunk) == status::Good;
        ReceivedMessage m;
        bool complete = false;
        if (channel.receiveChunk(chunk, m, complete) != status::Good) return false;
        if (!complete) return true;
        std::shared_ptr<Pending> p;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            auto it = pending.find(m.requestId);
            // No entry means the waiter gave up and removed it; the late answer is dropped.
            if (it == pending.end()) return true;  // answered after its time-out
            p = it->second;
            pending.erase(it);
            if (!p->callback) {
                p->body = std::move(m.body);
                p->done = true;
                answered.notify_all();
                return true;
            }
        }
        // The callback runs outside stateMutex because onPublishResponse takes stateMutex again
        // and may send the next Publish.
        p->callback(status::Good, m.body);
        return true;
    }

    void connectionEnded() {
        // exchange reports whether this end is the first to clear `open`. lostCallback fires only
        // then, and only when closeConnection did not ask for the end.
        bool wasOpen = open.exchange(false);
        std::vector<std::shared_ptr<Pending>> callbacks;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            // Every waiter is woken with BadConnectionClosed. Callback entries are collected and
            // called after the lock is released, each with an empty body.
            for (auto& [id, p] : pending) {
                if (p->callback) callbacks.push_back(p);
                p->status = status::BadConnectionClosed;
                p->done = true;
            }
            pending.clear();
            answered.notify_all();
        }
        for (auto& p : callbacks) p->callback(status::BadConnectionClosed, "");
        if (wasOpen && !closingOnPurpose && lostCallback) lostCallback();
    }

    // The order matters: clear `open`, wake the reader, join it, then close the socket, so the
    // reader never polls or reads a descriptor already closed. The join is skipped when this runs
    // on the reader thread itself, for example from a callback. A second call finds fd and the
    // pipe ends at -1 and closes nothing again.
    void closeConnection() {
        closingOnPurpose = true;
        open = false;
        if (wakePipe[1] >= 0) {
            char c = 1;
            [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &c, 1);
        }
        if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
        if (fd >= 0) close(fd);
        fd = -1;
        for (int& p : wakePipe)
            if (p >= 0) {
                close(p);
                p = -1;
            }
    }

    // ---- publishing ----
    void keepPublishing() {
        // Sends at most one Publish. It does nothing when there are no subscriptions, when
        // publishRequests are already outstanding, or when the connection is closed. The counter
        // is raised under the lock before sending so that concurrent callers cannot pass the cap.
        // The pending acknowledgements are swapped out in the same step.
        std::vector<SubscriptionAcknowledgement> toAck;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (subs.empty() || publishOutstanding >= config.publishRequests || !open) return;
            ++publishOutstanding;
            toAck.swap(acks);
        }
        PublishRequest req;
        req.subscriptionAcknowledgements = std::move(toAck);
        auto p = std::make_shared<Pending>();
        p->callback = [this](uint32_t rc, const std::string& body) { onPublishResponse(rc, body); };
        RequestHeader& h = req.requestHeader;
        if (send(
                PublishRequest::binaryEncodingId, h,
                [&](Encoder& e) {
                    // send() writes requestTimeoutMs into timeoutHint before it calls this
                    // encoder. h refers to req.requestHeader, so setting 0 here overrides that
                    // value just before encoding.
                    req.requestHeader.timeoutHint = 0;  // a Publish waits as long as the server needs
                    encode(e, req);
                },
                p) != status::Good) {
            std::lock_guard<std::mutex> lock(stateMutex);
            --publishOutstanding;
        }
    }

    // Runs on the reader thread, or from connectionEnded with BadConnectionClosed, in which case
    // no new Publish is sent. An unexpected response type, such as a ServiceFault, only triggers
    // the next Publish. A decoding failure or a session or subscription result ends this chain of
    // requests.
    void onPublishResponse(uint32_t rc, const std::string& body) {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (publishOutstanding) --publishOutstanding;
        }
        if (rc != status::Good) return;
        Decoder d(body);
        NodeId type;
        PublishResponse resp;
        decode(d, type);
        if (type != NodeId(0, PublishResponse::binaryEncodingId)) return keepPublishing();
        decode(d, resp);
        if (!d.ok()) return;
        uint32_t result = resp.responseHeader.serviceResult.code;
        if (result == status::BadNoSubscription || result == status::BadSessionClosed ||
            result == status::BadSessionIdInvalid)
            return;
        DataChangeCallback cb;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            auto it = subs.find(resp.subscriptionId);
            if (it != subs.end()) cb = it->second.onChange;
            // Only messages that carry notifications are acknowledged; a keep-alive has no
            // notification data and no sequence number to acknowledge.
            if (!resp.notificationMessage.notificationData.empty())
                acks.push_back({resp.subscriptionId, resp.notificationMessage.sequenceNumber});
        }
        for (const auto& x : resp.notificationMessage.notificationData) {
            DataChangeNotification dcn;
            StatusChangeNotification scn;
            if (unwrap(x, dcn) && cb) {
                // Each changed monitored item reaches the subscription's callback with the
                // clientHandle given in addMonitoredItem.
                for (const auto& n : dcn.monitoredItems) cb(n.clientHandle, n.value);
            } else if (unwrap(x, scn) &&
                       (scn.status.code == status::BadShutdown || scn.status.code == status::BadServerHalted)) {
                notifyShutdown(status::name(scn.status.code));
            }
        }
        // After BadTooManyPublishRequests no new request is sent, so the number outstanding drops
        // to what the server accepts.
        if (result != status::BadTooManyPublishRequests) keepPublishing();
    }

    // Only the first shutdown notice calls the callback. The callback runs outside stateMutex.
    void notifyShutdown(const std::string& reason) {
        std::function<void(const std::string&)> cb;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (shutdownSeen) return;
            shutdownSeen = true;
            cb = shutdownCallback;
        }
        if (cb) cb(reason);
    }
};

// ---- public face ----

Client::Client(ClientConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
// Closes the session and the channel (see disconnect) before Impl is destroyed.
Client::~Client() { disconnect(); }

uint32_t Client::transact(uint32_t typeId, RequestHeader& header, const std::function<void(Encoder&)>& body,
                          std::string& responseBody) {
    return impl_->transact(typeId, header, body, responseBody);
}

// Reads the type id first. A ServiceFault yields its code when that code is Bad, otherwise
// BadUnknownResponse, and any other type but typeId is also BadUnknownResponse. The final result
// is header.serviceResult, which decodeBody must have filled, so header refers into the response
// being decoded.
uint32_t Client::decodeResponse(const std::string& body, uint32_t typeId,
                                const std::function<void(Decoder&)>& decodeBody, const ResponseHeader& header) {
    Decoder d(body);
    NodeId type;
    decode(d, type);
    if (type == NodeId(0, ServiceFault::binaryEncodingId)) {
        ServiceFault f;
        decode(d, f);
        return f.responseHeader.serviceResult.isBad() ? f.responseHeader.serviceResult.code
                                                      : status::BadUnknownResponse;
    }
    if (type != NodeId(0, typeId)) return status::BadUnknownResponse;
    decodeBody(d);
    if (!d.ok()) return status::BadDecodingError;
    return header.serviceResult.code;
}

bool Client::isConnected() const { return impl_->open; }

// Always starts over on a fresh Impl. For a secured policy it first fetches endpoints over a
// temporary None channel, loads or creates its own certificate, picks and validates the endpoint
// and builds the policy. Then it opens transport and channel, starts the reader, and runs
// CreateSession and ActivateSession. Every failure after the transport opens closes the connection
// and returns the code.
uint32_t Client::connect(const std::string& url, const std::string& sessionName, const std::string& userName,
                         const std::string& password) {
    disconnect();
    auto fresh = std::make_unique<Impl>(impl_->config);
    // Callbacks registered before connect move to the new Impl; the old one is discarded with its
    // closed connection.
    fresh->shutdownCallback = std::move(impl_->shutdownCallback);  // notices set before connect
    fresh->lostCallback = std::move(impl_->lostCallback);
    impl_ = std::move(fresh);
    Impl& c = *impl_;
    const ClientConfig& config = c.config;
    const bool secured = config.securityPolicyUri != kSecurityPolicyNone;
    std::vector<EndpointDescription> endpoints;
    uint32_t rc = status::Good;
    std::string ownCertificate, ownKey;
    if (secured) {
        // The endpoint's certificate is needed before the channel opens: ask over one of None.
        ClientConfig discovery = config;
        discovery.securityPolicyUri = kSecurityPolicyNone;
        discovery.securityMode = MessageSecurityMode::None;
        rc = getEndpoints(url, endpoints, discovery);
        if (rc != status::Good) return rc;
        if (config.pkiDir.empty()) return status::BadConfigurationError;
        CertificateStore store(config.pkiDir);
        std::string error;
        rc = store.loadOrCreateOwn(config.applicationUri, localHostName(), error);
        if (rc != status::Good) return rc;
        ownCertificate = store.ownCertificate();
        ownKey = store.ownPrivateKey();
    }
    const EndpointDescription* endpoint = nullptr;
    // The first endpoint whose policy and mode both match the configuration is chosen.
    for (const auto& e : endpoints)
        if (!endpoint && e.securityPolicyUri == config.securityPolicyUri && e.securityMode == config.securityMode)
            endpoint = &e;
    if (secured) {
        if (!endpoint) return status::BadSecurityPolicyRejected;
        // The server certificate is checked against the PKI directory and the application URI the
        // endpoint names before any secured channel opens.
        rc = CertificateStore(config.pkiDir).validate(endpoint->serverCertificate.data, endpoint->server.applicationUri);
        if (rc != status::Good) return rc;
        auto policy = makeSecurityPolicy(config.securityPolicyUri, ownCertificate, ownKey, true,
                                         endpoint->serverCertificate.data);
        if (!policy) return status::BadSecurityPolicyRejected;
        policy->setMode(config.securityMode);
        c.channel = SecureChannel(std::move(policy));
    }
    rc = c.openTransport(url);
    if (rc != status::Good) {
        c.closeConnection();
        return rc;
    }
    c.startReader();
    // Without security, the endpoint list is fetched over the just-opened channel and the first
    // endpoint with mode None is taken. If this call fails, rc keeps its code and the session
    // steps below are skipped.
    if (!secured) {
        GetEndpointsRequest ge;
        GetEndpointsResponse ger;
        ge.endpointUrl = url;
        rc = call(ge, ger);
        endpoints = std::move(ger.endpoints);
        for (const auto& e : endpoints)
            if (!endpoint && e.securityMode == MessageSecurityMode::None) endpoint = &e;
    }
    // Picks an Anonymous policy when no user name is given and a UserName policy otherwise. For
    // example, with userName "" and tokens [UserName, Anonymous] it returns the Anonymous one.
    auto findToken = [&](const EndpointDescription* e) -> const UserTokenPolicy* {
        if (!e) return nullptr;
        for (const auto& t : e->userIdentityTokens)
            if (userName.empty() ? t.tokenType == UserTokenType::Anonymous : t.tokenType == UserTokenType::UserName)
                return &t;
        return nullptr;
    };
    const UserTokenPolicy* tokenPolicy = findToken(endpoint);
    if (rc == status::Good && !tokenPolicy) rc = status::BadIdentityTokenRejected;
    // When findPolicy yields no algorithms for the channel's policy, the server signature is not
    // checked and no client signature is sent.
    const security::PolicyAlgorithms* channelAlg = security::findPolicy(config.securityPolicyUri);
    const std::string serverCertificate = endpoint ? endpoint->serverCertificate.data : std::string();
    CreateSessionRequest cs;
    CreateSessionResponse csr;
    if (rc == status::Good) {
        cs.clientCertificate = ByteString{ownCertificate};
        cs.clientDescription.applicationUri = c.config.applicationUri;
        cs.clientDescription.applicationName = LocalizedText{"en", c.config.applicationName};
        cs.clientDescription.applicationType = ApplicationType::Client;
        cs.endpointUrl = url;
        cs.sessionName = sessionName;
        // Fresh for every session: servers refuse a nonce that another session already used.
        cs.clientNonce = ByteString{randomBytes(32)};
        cs.requestedSessionTimeout = c.config.sessionTimeoutMs;
        cs.maxResponseMessageSize = c.config.limits.maxMessageSize;
        rc = call(cs, csr);
    }
    // The server proves it holds its certificate's key.
    if (rc == status::Good && channelAlg &&
        !security::verify(*channelAlg, serverCertificate, ownCertificate + cs.clientNonce.data,
                          csr.serverSignature.signature.data))
        rc = status::BadApplicationSignatureInvalid;
    // Some servers name their token policies anew per answer: the session's own list decides.
    for (const auto& e : csr.serverEndpoints)  // empty unless CreateSession succeeded
        if (e.securityPolicyUri == endpoint->securityPolicyUri && e.securityMode == endpoint->securityMode &&
            findToken(&e)) {
            tokenPolicy = findToken(&e);
            break;
        }
    if (rc == status::Good) {
        // The token is stored before ActivateSession so that send() puts it into that request's
        // header and every later one.
        c.authenticationToken = csr.authenticationToken;
        ActivateSessionRequest as;
        ActivateSessionResponse asr;
        // The client signature covers the server certificate followed by the server's nonce from
        // CreateSession.
        if (channelAlg) {
            as.clientSignature.algorithm = channelAlg->asymmetricSignatureUri;
            as.clientSignature.signature =
                ByteString{security::sign(*channelAlg, ownKey, serverCertificate + csr.serverNonce.data)};
        }
        if (userName.empty()) {
            AnonymousIdentityToken t;
            t.policyId = tokenPolicy->policyId;
            as.userIdentityToken = wrap(t);
        } else {
            UserNameIdentityToken t;
            t.policyId = tokenPolicy->policyId;
            t.userName = userName;
            // Encrypted for the server under the token's policy (the channel's when it names none).
            const std::string& tokenUri =
                tokenPolicy->securityPolicyUri.empty() ? config.securityPolicyUri : tokenPolicy->securityPolicyUri;
            // When no algorithms are found for the token's policy, the password is sent as plain
            // bytes. An empty encryption result rejects the identity before ActivateSession is
            // sent.
            if (const security::PolicyAlgorithms* alg = security::findPolicy(tokenUri)) {
                t.password =
                    ByteString{security::encryptSecret(*alg, serverCertificate, password, csr.serverNonce.data)};
                t.encryptionAlgorithm = alg->asymmetricEncryptionUri;
                if (t.password.data.empty()) rc = status::BadIdentityTokenRejected;
            } else {
                t.password = ByteString{password};
            }
            as.userIdentityToken = wrap(t);
        }
        as.localeIds = {"en"};
        if (rc == status::Good) rc = call(as, asr);
    }
    if (rc != status::Good) {
        c.closeConnection();
        return rc;
    }
    c.sessionActive = true;
    // closeConnection sets this during failed attempts; clearing it lets a later unrequested end
    // of the connection reach lostCallback.
    c.closingOnPurpose = false;
    return status::Good;
}

// Works on a never-connected or already closed Impl: with `open` false, only closeConnection runs.
// CloseSession also deletes the session's subscriptions.
void Client::disconnect() {
    Impl& c = *impl_;
    if (c.open && c.sessionActive) {
        CloseSessionRequest req;
        req.deleteSubscriptions = true;
        std::string ignored;  // a server that does not answer delays us 2 s at most
        c.transact(
            CloseSessionRequest::binaryEncodingId, req.requestHeader, [&](Encoder& e) { encode(e, req); }, ignored,
            std::min<uint32_t>(c.config.requestTimeoutMs, 2000));
    }
    if (c.open) {  // CloseSecureChannel has no answer
        std::string body, out;
        Encoder e(body);
        CloseSecureChannelRequest req;
        encode(e, NodeId(0, CloseSecureChannelRequest::binaryEncodingId));
        encode(e, req);
        std::lock_guard<std::mutex> lock(c.sendMutex);
        // No answer is awaited for CloseSecureChannel; closeConnection follows at once.
        if (c.channel.sendMessage(MessageKind::Close, c.nextRequestId++, body, out) == status::Good) c.sendRaw(out);
    }
    c.sessionActive = false;
    c.closeConnection();
}

// Uses a temporary Client without a session: transport, channel, reader and one discovery call.
// Its destructor then sends CloseSecureChannel and closes. The list is moved to out even when the
// call failed.
template <GeneratedStruct Req, GeneratedStruct Resp, class T>
uint32_t Client::discover(const std::string& url, const ClientConfig& config, std::vector<T> Resp::*list,
                          std::vector<T>& out) {
    Client c(config);
    uint32_t rc = c.impl_->openTransport(url);
    if (rc != status::Good) return rc;
    c.impl_->startReader();
    Req req;
    Resp resp;
    req.endpointUrl = url;
    rc = c.call(req, resp);
    out = std::move(resp.*list);
    return rc;
}

uint32_t Client::findServers(const std::string& url, std::vector<ApplicationDescription>& out,
                             const ClientConfig& config) {
    return discover<FindServersRequest>(url, config, &FindServersResponse::servers, out);
}

uint32_t Client::findServersOnHost(const std::string& host, std::vector<ApplicationDescription>& out,
                                   const ClientConfig& config) {
    // 4840 is the default port for the host's discovery server.
    return findServers("opc.tcp://" + host + ":4840", out, config);
}

uint32_t Client::getEndpoints(const std::string& url, std::vector<EndpointDescription>& out,
                              const ClientConfig& config) {
    return discover<GetEndpointsRequest>(url, config, &GetEndpointsResponse::endpoints, out);
}

// Follows hierarchical references forward, including their subtypes, and resultMask sets the six
// low bits to ask for every result field. Continuation points are followed with BrowseNext and
// each round's references are appended to out. A Bad result or a failed call returns with what was
// gathered so far, and more than 100000 rounds ends with BadUnexpectedError.
uint32_t Client::browse(const NodeId& node, std::vector<ReferenceDescription>& out) {
    out.clear();
    BrowseRequest req;
    BrowseResponse resp;
    BrowseDescription bd;
    bd.nodeId = node;
    bd.browseDirection = BrowseDirection::Forward;
    bd.referenceTypeId = NodeId(0, ids::HierarchicalReferences);
    bd.includeSubtypes = true;
    bd.resultMask = 0x3F;
    req.nodesToBrowse = {bd};
    uint32_t rc = call(req, resp);
    if (rc != status::Good) return rc;
    if (resp.results.size() != 1) return status::BadUnexpectedError;
    BrowseResult r = std::move(resp.results[0]);
    for (int rounds = 0; rounds < 100000; ++rounds) {
        if (r.statusCode.isBad()) return r.statusCode.code;
        out.insert(out.end(), r.references.begin(), r.references.end());
        if (r.continuationPoint.data.empty()) return status::Good;
        BrowseNextRequest next;
        BrowseNextResponse nextResp;
        next.continuationPoints = {r.continuationPoint};
        rc = call(next, nextResp);
        if (rc != status::Good) return rc;
        if (nextResp.results.size() != 1) return status::BadUnexpectedError;
        r = std::move(nextResp.results[0]);
    }
    return status::BadUnexpectedError;
}

// Both timestamps are requested. A result count that differs from the node count becomes
// BadUnexpectedError, and out receives whatever results came back either way.
uint32_t Client::read(const std::vector<ReadValueId>& nodes, std::vector<DataValue>& out) {
    ReadRequest req;
    ReadResponse resp;
    req.timestampsToReturn = TimestampsToReturn::Both;
    req.nodesToRead = nodes;
    uint32_t rc = call(req, resp);
    if (rc == status::Good && resp.results.size() != nodes.size()) rc = status::BadUnexpectedError;
    out = std::move(resp.results);
    return rc;
}

uint32_t Client::readValue(const NodeId& node, DataValue& out) {
    std::vector<DataValue> values;
    ReadValueId r;
    r.nodeId = node;
    r.attributeId = attribute::Value;
    uint32_t rc = read({r}, values);
    // values[0] exists here because read returns Good only when one result came back for the one
    // node.
    if (rc == status::Good) out = values[0];
    return rc;
}

namespace {
WriteRequest makeWrite(const NodeId& node, const Variant& value) {
    WriteRequest req;
    WriteValue w;
    w.nodeId = node;
    w.attributeId = attribute::Value;
    w.value.value = value;
    req.nodesToWrite = {w};
    return req;
}
// A call failure wins; otherwise the result is the per-node code of the single write, and any
// other count becomes BadUnexpectedError.
uint32_t writeResult(uint32_t rc, const WriteResponse& resp) {
    if (rc != status::Good) return rc;
    return resp.results.size() == 1 ? resp.results[0].code : status::BadUnexpectedError;
}
}  // namespace

uint32_t Client::write(const NodeId& node, const Variant& value) {
    WriteRequest req = makeWrite(node, value);
    WriteResponse resp;
    uint32_t rc = call(req, resp);
    return writeResult(rc, resp);
}

// Returns only whether the request was sent. done runs later on the reader thread with the decoded
// write result, or with BadConnectionClosed if the connection ends first. When sending fails, done
// is never called.
uint32_t Client::writeAsync(const NodeId& node, const Variant& value, std::function<void(uint32_t)> done) {
    WriteRequest req = makeWrite(node, value);
    auto p = std::make_shared<Impl::Pending>();
    p->callback = [done](uint32_t rc, const std::string& body) {
        WriteResponse resp;
        if (rc == status::Good)
            rc = decodeResponse(
                body, WriteResponse::binaryEncodingId, [&](Decoder& d) { decode(d, resp); }, resp.responseHeader);
        if (done) done(writeResult(rc, resp));
    };
    return impl_->send(
        WriteRequest::binaryEncodingId, req.requestHeader, [&](Encoder& e) { encode(e, req); }, p);
}

namespace {
// Keep-alive after 10 silent intervals; the server gives up after 60 without a Publish.
constexpr uint32_t kLifetimeCount = 60, kMaxKeepAliveCount = 10;
}  // namespace

uint32_t Client::createSubscription(double interval, DataChangeCallback onChange, uint32_t& id) {
    return createSubscription(interval, std::move(onChange), id, true);
}

// The callback is registered only after the server created the subscription. Publish requests then
// start up to the configured cap; earlier subscriptions may already have filled it, and a cap of 0
// sends none.
uint32_t Client::createSubscription(double interval, DataChangeCallback onChange, uint32_t& id, bool enabled) {
    CreateSubscriptionRequest req;
    CreateSubscriptionResponse resp;
    req.requestedPublishingInterval = interval;
    req.requestedLifetimeCount = kLifetimeCount;
    req.requestedMaxKeepAliveCount = kMaxKeepAliveCount;
    req.publishingEnabled = enabled;
    uint32_t rc = call(req, resp);
    if (rc != status::Good) return rc;
    id = resp.subscriptionId;
    {
        std::lock_guard<std::mutex> lock(impl_->stateMutex);
        impl_->subs[id].onChange = std::move(onChange);
    }
    for (uint32_t i = 0; i < impl_->config.publishRequests; ++i) impl_->keepPublishing();
    return status::Good;
}

uint32_t Client::modifySubscription(uint32_t id, double interval) {
    ModifySubscriptionRequest req;
    ModifySubscriptionResponse resp;
    req.subscriptionId = id;
    req.requestedPublishingInterval = interval;
    req.requestedLifetimeCount = kLifetimeCount;
    req.requestedMaxKeepAliveCount = kMaxKeepAliveCount;
    return call(req, resp);
}

uint32_t Client::setPublishingMode(uint32_t id, bool enabled) {
    SetPublishingModeRequest req;
    SetPublishingModeResponse resp;
    req.publishingEnabled = enabled;
    req.subscriptionIds = {id};
    uint32_t rc = call(req, resp);
    if (rc == status::Good) rc = resp.results.size() == 1 ? resp.results[0].code : status::BadUnexpectedError;
    return rc;
}

// Local state is removed even when the call fails, so the callback receives no further changes.
// The per-subscription code replaces Good only when exactly one result came back.
uint32_t Client::deleteSubscription(uint32_t id) {
    DeleteSubscriptionsRequest req;
    DeleteSubscriptionsResponse resp;
    req.subscriptionIds = {id};
    uint32_t rc = call(req, resp);
    {
        std::lock_guard<std::mutex> lock(impl_->stateMutex);
        impl_->subs.erase(id);
    }
    if (rc == status::Good && resp.results.size() == 1) rc = resp.results[0].code;
    return rc;
}

// queueSize 1 with discardOldest keeps only the newest value per sample. The result is the item's
// own status code, and monitoredItemId is set even if that code is Bad.
uint32_t Client::addMonitoredItem(uint32_t subscriptionId, const NodeId& node, double sampling, uint32_t clientHandle,
                                  uint32_t& monitoredItemId) {
    CreateMonitoredItemsRequest req;
    CreateMonitoredItemsResponse resp;
    req.subscriptionId = subscriptionId;
    req.timestampsToReturn = TimestampsToReturn::Both;
    MonitoredItemCreateRequest item;
    item.itemToMonitor.nodeId = node;
    item.itemToMonitor.attributeId = attribute::Value;
    item.monitoringMode = MonitoringMode::Reporting;
    item.requestedParameters.clientHandle = clientHandle;
    item.requestedParameters.samplingInterval = sampling;
    item.requestedParameters.queueSize = 1;
    item.requestedParameters.discardOldest = true;
    req.itemsToCreate = {item};
    uint32_t rc = call(req, resp);
    if (rc != status::Good) return rc;
    if (resp.results.size() != 1) return status::BadUnexpectedError;
    monitoredItemId = resp.results[0].monitoredItemId;
    return resp.results[0].statusCode.code;
}

uint32_t Client::removeMonitoredItem(uint32_t subscriptionId, uint32_t monitoredItemId) {
    DeleteMonitoredItemsRequest req;
    DeleteMonitoredItemsResponse resp;
    req.subscriptionId = subscriptionId;
    req.monitoredItemIds = {monitoredItemId};
    uint32_t rc = call(req, resp);
    // A result count other than one leaves the service-level code as the answer.
    if (rc == status::Good && resp.results.size() == 1) rc = resp.results[0].code;
    return rc;
}

// Set under stateMutex because notifyShutdown reads it on the reader thread. A callback set before
// connect moves to the new connection.
void Client::onServerShutdown(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->shutdownCallback = std::move(callback);
}

// lostCallback fires from the reader thread when the connection ends without disconnect having
// been called.
void Client::onConnectionLost(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->lostCallback = std::move(callback);
}

}  // namespace opcua
