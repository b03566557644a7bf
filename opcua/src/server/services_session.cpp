// Session services: CreateSession, ActivateSession, CloseSession, and session time-outs.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>

#include "server_impl.h"

namespace opcua {

namespace {
// Authentication tokens and nonces must not be guessable from earlier ones: the kernel's
// generator, not a seeded sequence.
std::string randomBytes(size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(s.data() + got, n - got, 0);
        if (r > 0) got += static_cast<size_t>(r);
        else if (r < 0 && errno != EINTR) break;
    }
    if (got < n) {  // no kernel generator (never on Linux 3.17+): the library's device
        std::random_device rd;
        for (size_t i = got; i < n; ++i) s[i] = static_cast<char>(rd() & 0xFF);
    }
    return s;
}

NodeId randomToken() {
    NodeId id;
    id.type = NodeId::Type::Guid;
    std::string b = randomBytes(16);
    std::memcpy(&id.guid.data1, b.data(), 4);
    std::memcpy(&id.guid.data2, b.data() + 4, 2);
    std::memcpy(&id.guid.data3, b.data() + 6, 2);
    std::memcpy(id.guid.data4, b.data() + 8, 8);
    return id;
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
    unsigned diff = a.size() != b.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
}  // namespace

Session* Server::Impl::sessionByToken(const NodeId& token) {
    for (auto& [id, s] : sessions)
        if (s->authenticationToken == token) return s.get();
    return nullptr;
}

void Server::Impl::rejectSession(const RequestContext& ctx, const RequestHeader& h, uint32_t code) {
    ++diagnostics.rejectedSessions;
    if (isSecurityRejection(code)) ++diagnostics.securityRejectedSessions;
    serviceFault(ctx, h, code);
}

void Server::Impl::createSession(const RequestContext& ctx, Decoder& d) {
    CreateSessionRequest req;
    decode(d, req);
    if (!d.ok()) return rejectSession(ctx, req.requestHeader, status::BadDecodingError);
    if (state != ServerState::Running) return rejectSession(ctx, req.requestHeader, status::BadServerHalted);
    if (sessions.size() >= config.limits.maxSessions && !dropOldestUnactivatedSession())
        return rejectSession(ctx, req.requestHeader, status::BadTooManySessions);
    auto s = std::make_unique<Session>();
    s->id = nextSessionId++;
    s->sessionId = NodeId(1, 0x10000000u + s->id);
    s->authenticationToken = randomToken();
    s->name = req.sessionName.substr(0, 256);
    s->connectionId = ctx.connection->id;
    s->channelId = ctx.connection->channel.channelId;
    // NaN passes every comparison in clamp unchanged, and casting it is undefined.
    double requested = std::isnan(req.requestedSessionTimeout) ? config.limits.maxSessionTimeoutMs
                                                                : req.requestedSessionTimeout;
    double timeout = std::clamp(requested, config.limits.minSessionTimeoutMs, config.limits.maxSessionTimeoutMs);
    s->timeout = static_cast<Millis>(timeout);
    s->createdAt = monotonicMillis();
    s->lastActivity = s->createdAt;
    s->serverNonce = randomBytes(32);

    CreateSessionResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.sessionId = s->sessionId;
    resp.authenticationToken = s->authenticationToken;
    resp.revisedSessionTimeout = timeout;
    resp.serverNonce = ByteString{s->serverNonce};
    resp.serverEndpoints = endpoints(req.endpointUrl);
    resp.maxRequestMessageSize = config.limits.transport.maxMessageSize;
    sessions.emplace(s->id, std::move(s));
    respond(ctx, resp);
}

uint32_t Server::Impl::checkUser(const ExtensionObject& token, std::string& userName) const {
    AnonymousIdentityToken anon;
    UserNameIdentityToken user;
    if (token.encoding == ExtensionObject::Encoding::None || unwrap(token, anon))
        return config.allowAnonymous ? status::Good : status::BadIdentityTokenRejected;
    if (!unwrap(token, user)) return status::BadIdentityTokenInvalid;
    // With security policy None the password travels as it is; encrypted ones need a policy.
    if (!user.encryptionAlgorithm.empty()) return status::BadIdentityTokenInvalid;
    bool ok = false;
    if (config.checkPassword) {
        ok = config.checkPassword(user.userName, user.password.data);
    } else {
        for (const auto& u : config.users)
            ok |= u.userName == user.userName && constantTimeEqual(u.password, user.password.data);
    }
    if (!ok) return status::BadUserAccessDenied;
    userName = user.userName;
    return status::Good;
}

void Server::Impl::activateSession(const RequestContext& ctx, Decoder& d) {
    ActivateSessionRequest req;
    decode(d, req);
    if (!d.ok()) return rejectSession(ctx, req.requestHeader, status::BadDecodingError);
    Session* s = sessionByToken(req.requestHeader.authenticationToken);
    if (!s) return rejectSession(ctx, req.requestHeader, status::BadSessionIdInvalid);
    std::string userName;
    uint32_t rc = checkUser(req.userIdentityToken, userName);
    if (rc != status::Good) return rejectSession(ctx, req.requestHeader, rc);
    // The first activation comes over the channel that created the session; later a session
    // moves to another channel (a client reconnecting) only for the same user.
    bool otherChannel = s->channelId != ctx.connection->channel.channelId;
    if (!s->activated && otherChannel) return rejectSession(ctx, req.requestHeader, status::BadSessionIdInvalid);
    if (s->activated && otherChannel && userName != s->userName)
        return rejectSession(ctx, req.requestHeader, status::BadUserAccessDenied);
    bool first = !s->activated;
    s->activated = true;
    s->userName = userName;
    s->connectionId = ctx.connection->id;
    s->channelId = ctx.connection->channel.channelId;
    s->lastActivity = monotonicMillis();
    s->serverNonce = randomBytes(32);
    ActivateSessionResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.serverNonce = ByteString{s->serverNonce};
    respond(ctx, resp);
    if (first && app) app->SessionActivated(s->info());
}

void Server::Impl::closeSession(const RequestContext& ctx, Decoder& d) {
    CloseSessionRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Session* s = sessionByToken(req.requestHeader.authenticationToken);
    if (!s || s->channelId != ctx.connection->channel.channelId)
        return serviceFault(ctx, req.requestHeader, status::BadSessionIdInvalid);
    uint32_t id = s->id;
    CloseSessionResponse resp;
    resp.responseHeader = header(req.requestHeader);
    respond(ctx, resp);
    // The waiting Publish requests get their BadSessionClosed only after this response: a
    // client that reads one first takes its session for lost and opens a new one, and then
    // finds the CloseSession response unknown.
    removeSession(id, true);
}

void Server::Impl::removeSession(uint32_t id, bool) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    Session& s = *it->second;
    answerQueuedPublishes(s, status::BadSessionClosed);
    std::vector<uint32_t> subs = s.subscriptions;
    for (uint32_t sub : subs) deleteSubscription(s, sub);
    SessionInfo info = s.info();
    bool wasActive = s.activated;
    sessions.erase(it);
    if (wasActive && app) app->SessionClosed(info);
}

void Server::Impl::answerQueuedPublishes(Session& s, uint32_t code) {
    for (auto& p : s.publishQueue) {
        PublishResponse pr;
        pr.responseHeader = header(p.request.requestHeader, code);
        pr.results = std::move(p.ackResults);
        respond(RequestContext{connection(p.connectionId), p.requestId, nullptr}, pr);
    }
    s.publishQueue.clear();
}

Millis Server::Impl::sessionDeadline(const Session& s) const {
    Millis idle = s.lastActivity + s.timeout;
    return s.activated ? idle : std::min<Millis>(idle, s.createdAt + config.limits.activationTimeoutMs);
}

void Server::Impl::expireSessions(Millis now) {
    std::vector<uint32_t> expired;
    for (const auto& [id, s] : sessions)
        if (now >= sessionDeadline(*s)) expired.push_back(id);
    diagnostics.sessionTimeouts += static_cast<uint32_t>(expired.size());
    for (uint32_t id : expired) removeSession(id, true);
}

bool Server::Impl::dropOldestUnactivatedSession() {
    const Session* oldest = nullptr;
    for (const auto& [id, s] : sessions)
        if (!s->activated && (!oldest || s->createdAt < oldest->createdAt)) oldest = s.get();
    if (!oldest) return false;
    ++diagnostics.sessionAborts;
    removeSession(oldest->id, true);
    return true;
}

}  // namespace opcua
