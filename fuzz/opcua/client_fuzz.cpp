// The client's handling of server answers. A scripted server on loopback answers Hello and
// OpenSecureChannel properly and each request, in the order they come, with the next record
// of the input ([length, 2 bytes LE][bytes]): the response type the request expects, a Good
// header for it, then the record's bytes as the rest of the response. An empty record answers
// GetEndpoints, CreateSession and ActivateSession properly, so that inputs reach the calls
// after connect; a record starting with 0xFF goes out raw (framing). When the records run out
// the server hangs up. The client connects, browses, reads, writes, subscribes (its Publish
// requests take records too: the order between them and the calls may vary from run to run)
// and disconnects. Any answer must end in a status: never a crash, a hang or a leak.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "opcua/client.h"
#include "opcua/secure_channel.h"

using namespace opcua;

namespace {

int listener(uint16_t& port) {
    static int fd = -1;
    static uint16_t bound = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            __builtin_trap();
        bound = ntohs(a.sin_port);
    }
    port = bound;
    return fd;
}

std::string properAnswer(uint32_t requestType, const ResponseHeader& h) {
    std::string body;
    Encoder e(body);
    if (requestType == GetEndpointsRequest::binaryEncodingId) {
        GetEndpointsResponse r;
        r.responseHeader = h;
        EndpointDescription ep;
        ep.securityMode = MessageSecurityMode::None;
        ep.securityPolicyUri = kSecurityPolicyNone;
        UserTokenPolicy anonymous, user;
        anonymous.policyId = "anonymous";
        anonymous.tokenType = UserTokenType::Anonymous;
        user.policyId = "username";
        user.tokenType = UserTokenType::UserName;
        ep.userIdentityTokens = {anonymous, user};
        r.endpoints = {ep};
        encode(e, NodeId(0, GetEndpointsResponse::binaryEncodingId));
        encode(e, r);
    } else if (requestType == CreateSessionRequest::binaryEncodingId) {
        CreateSessionResponse r;
        r.responseHeader = h;
        r.sessionId = NodeId(1, 7);
        r.authenticationToken = NodeId(1, "token");
        r.revisedSessionTimeout = 60000;
        encode(e, NodeId(0, CreateSessionResponse::binaryEncodingId));
        encode(e, r);
    } else {
        ActivateSessionResponse r;
        r.responseHeader = h;
        encode(e, NodeId(0, ActivateSessionResponse::binaryEncodingId));
        encode(e, r);
    }
    return body;
}

// Serves one connection from the script; returns when the records run out or the client leaves.
void serve(int listenFd, std::vector<std::string_view> records) {
    pollfd lp{listenFd, POLLIN, 0};
    if (poll(&lp, 1, 2000) != 1) return;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SecureChannel channel(makeSecurityPolicyNone());
    TransportLimits limits;
    channel.setLimits(limits, limits);
    size_t next = 0;
    std::string in, out;
    char buf[65536];
    bool done = false;
    while (!done) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        size_t pos = 0;
        while (!done && in.size() - pos >= kMessageHeaderSize) {
            MessageHeader h;
            parseHeader(std::string_view(in).substr(pos), h);
            if (h.size < kMessageHeaderSize || h.size > limits.receiveBufferSize) {
                done = true;
                break;
            }
            if (in.size() - pos < h.size) break;
            std::string_view chunk(in.data() + pos, h.size);
            pos += h.size;
            out.clear();
            if (h.is("HEL")) {
                out = encodeAcknowledge({0, limits});
            } else {
                ReceivedMessage m;
                bool complete = false;
                if (channel.receiveChunk(chunk, m, complete) != status::Good || m.kind == MessageKind::Close) {
                    done = true;
                    break;
                }
                if (!complete) continue;
                Decoder d(m.body);
                NodeId type;
                RequestHeader rh;
                decode(d, type);
                decode(d, rh);
                ResponseHeader header;
                header.requestHandle = rh.requestHandle;
                std::string body;
                if (m.kind == MessageKind::Open) {
                    OpenSecureChannelResponse r;
                    r.responseHeader = header;
                    r.securityToken.channelId = 1;
                    r.securityToken.tokenId = 1;
                    r.securityToken.revisedLifetime = 600000;
                    channel.channelId = 1;
                    channel.tokenId = channel.sendTokenId = 1;
                    Encoder e(body);
                    encode(e, NodeId(0, OpenSecureChannelResponse::binaryEncodingId));
                    encode(e, r);
                    channel.sendMessage(MessageKind::Open, m.requestId, body, out);
                } else if (next >= records.size()) {
                    done = true;
                    break;
                } else {
                    std::string_view record = records[next++];
                    const bool handshake = type == NodeId(0, GetEndpointsRequest::binaryEncodingId) ||
                                           type == NodeId(0, CreateSessionRequest::binaryEncodingId) ||
                                           type == NodeId(0, ActivateSessionRequest::binaryEncodingId);
                    if (!record.empty() && static_cast<uint8_t>(record[0]) == 0xFF) {
                        out.assign(record.substr(1));
                    } else if (record.empty() && handshake) {
                        channel.sendMessage(MessageKind::Message, m.requestId, properAnswer(type.numeric, header), out);
                    } else {
                        Encoder e(body);
                        encode(e, NodeId(0, type.numeric + 3));  // the response's encoding id
                        encode(e, header);
                        body.append(record);
                        channel.sendMessage(MessageKind::Message, m.requestId, body, out);
                    }
                }
            }
            if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) done = true;
        }
        in.erase(0, pos);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> records;
    for (size_t pos = 0; in.size() - pos >= 2;) {
        size_t len = static_cast<uint8_t>(in[pos]) | static_cast<size_t>(static_cast<uint8_t>(in[pos + 1])) << 8;
        pos += 2;
        len = std::min(len, in.size() - pos);
        records.push_back(in.substr(pos, len));
        pos += len;
    }
    uint16_t port = 0;
    int fd = listener(port);
    std::thread server(serve, fd, records);
    {
        ClientConfig cc;
        // Short: an answer cut off in the middle of a message leaves the call waiting this long.
        cc.requestTimeoutMs = 200;
        cc.connectTimeoutMs = 200;
        Client client(cc);
        if (client.connect("opc.tcp://127.0.0.1:" + std::to_string(port), "fuzz") == status::Good) {
            std::vector<ReferenceDescription> refs;
            client.browse(NodeId(0, 85), refs);
            DataValue dv;
            client.readValue(NodeId(0, 2258), dv);
            client.write(NodeId(1, "Stored"), Variant::of<double>(1));
            uint32_t sub = 0, item = 0;
            if (client.createSubscription(100, [](uint32_t, const DataValue&) {}, sub) == status::Good) {
                client.addMonitoredItem(sub, NodeId(1, "Stored"), 100, 1, item);
                client.deleteSubscription(sub);
            }
        }
        client.disconnect();
    }
    server.join();
    return 0;
}
