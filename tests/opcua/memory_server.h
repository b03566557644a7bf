// The server's services over in-memory connections, driven from the calling thread, which
// stands for the I/O thread: no socket, no thread, and timers run only when asked. Used by
// tests that need to see the exact order of what the server sends, and by the fuzz targets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "event_loop.h"
#include "opcua/secure_channel.h"
#include "server_impl.h"

namespace opcua_test {

class MemoryServer {
public:
    explicit MemoryServer(opcua::ServerConfig config, opcua::AppNamespace* app = nullptr)
        : impl(std::move(config)) {
        impl.app = app;
    }

    // A client end: its link (owned by the server's connection) and its side of the channel.
    struct Peer {
        uint32_t connection = 0;
        std::shared_ptr<opcua::MemoryWire> wire = std::make_shared<opcua::MemoryWire>();
        opcua::SecureChannel channel{opcua::makeSecurityPolicyNone()};
        opcua::NodeId authenticationToken;
        uint32_t nextRequestId = 1;
    };

    // Attaches a connection; null when the server refused it.
    std::unique_ptr<Peer> attach(const std::string& peerAddress = "memory") {
        auto p = std::make_unique<Peer>();
        p->connection = impl.attach(std::make_unique<opcua::MemoryLink>(p->wire, peerAddress));
        if (!p->connection) return nullptr;
        return p;
    }

    // Raw bytes from the client; false when the server closed the connection.
    bool feed(Peer& p, const std::string& bytes) {
        opcua::Connection* c = impl.connection(p.connection);
        if (!c) return false;
        p.wire->input += bytes;
        impl.onReadable(*c);
        return impl.connection(p.connection) != nullptr;
    }

    // Hello, Acknowledge and OpenSecureChannel; false when any step failed.
    bool open(Peer& p) {
        opcua::HelloMessage hello;
        hello.endpointUrl = "opc.tcp://memory";
        if (!feed(p, opcua::encodeHello(hello))) return false;
        opcua::TransportLimits limits;
        p.channel.setLimits(limits, limits);
        p.wire->sent.clear();
        opcua::OpenSecureChannelRequest req;
        req.securityMode = opcua::MessageSecurityMode::None;
        req.requestedLifetime = 600000;
        std::string body, out;
        opcua::Encoder e(body);
        encode(e, opcua::NodeId(0, opcua::OpenSecureChannelRequest::binaryEncodingId));
        encode(e, req);
        p.channel.sendMessage(opcua::MessageKind::Open, p.nextRequestId++, body, out);
        if (!feed(p, out)) return false;
        opcua::OpenSecureChannelResponse resp;
        if (!answer(p, resp)) return false;
        p.channel.channelId = resp.securityToken.channelId;
        p.channel.tokenId = p.channel.sendTokenId = resp.securityToken.tokenId;
        return true;
    }

    // Sends a request on the peer's channel (its session's token in the header); the request id.
    template <opcua::GeneratedStruct Req>
    uint32_t send(Peer& p, Req& req) {
        req.requestHeader.authenticationToken = p.authenticationToken;
        const uint32_t id = p.nextRequestId++;
        req.requestHeader.requestHandle = id;
        std::string body, out;
        opcua::Encoder e(body);
        encode(e, opcua::NodeId(0, Req::binaryEncodingId));
        encode(e, req);
        p.channel.sendMessage(opcua::MessageKind::Message, id, body, out);
        feed(p, out);
        return id;
    }

    // Session created and activated anonymously; false when refused.
    bool openSession(Peer& p) {
        opcua::CreateSessionRequest cs;
        cs.requestedSessionTimeout = 60000;
        send(p, cs);
        opcua::CreateSessionResponse csr;
        if (!answer(p, csr)) return false;
        p.authenticationToken = csr.authenticationToken;
        opcua::ActivateSessionRequest as;
        send(p, as);
        opcua::ActivateSessionResponse asr;
        return answer(p, asr) && asr.responseHeader.serviceResult.code == opcua::status::Good;
    }

    // Complete messages the server sent since the last call, in order.
    std::vector<opcua::ReceivedMessage> received(Peer& p) {
        std::vector<opcua::ReceivedMessage> out;
        std::string& in = p.wire->sent;
        size_t pos = 0;
        while (in.size() - pos >= opcua::kMessageHeaderSize) {
            opcua::MessageHeader h;
            opcua::parseHeader(std::string_view(in).substr(pos), h);
            if (h.size < opcua::kMessageHeaderSize || in.size() - pos < h.size) break;
            std::string_view chunk(in.data() + pos, h.size);
            pos += h.size;
            if (!h.is("MSG") && !h.is("OPN")) continue;  // ACK, ERR
            opcua::ReceivedMessage m;
            bool complete = false;
            if (p.channel.receiveChunk(chunk, m, complete) != opcua::status::Good) break;
            if (complete) out.push_back(std::move(m));
        }
        in.erase(0, pos);
        return out;
    }

    // The one message waiting, decoded as `Resp`; false when there is not exactly one of that type.
    template <opcua::GeneratedStruct Resp>
    bool answer(Peer& p, Resp& resp) {
        auto messages = received(p);
        return messages.size() == 1 && decodeAs(messages[0], resp);
    }

    template <opcua::GeneratedStruct Resp>
    static bool decodeAs(const opcua::ReceivedMessage& m, Resp& resp) {
        opcua::Decoder d(m.body);
        opcua::NodeId type;
        decode(d, type);
        if (type != opcua::NodeId(0, Resp::binaryEncodingId)) return false;
        decode(d, resp);
        return d.ok();
    }

    // The encoding id of a message's body (which response it is).
    static uint32_t typeOf(const opcua::ReceivedMessage& m) {
        opcua::Decoder d(m.body);
        opcua::NodeId type;
        decode(d, type);
        return type.type == opcua::NodeId::Type::Numeric ? type.numeric : 0;
    }

    opcua::Server::Impl impl;
};

}  // namespace opcua_test
