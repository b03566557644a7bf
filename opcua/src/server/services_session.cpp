// Session services: CreateSession, ActivateSession, CloseSession, and session time-outs.
#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "security/crypto.h"
#include "security/policy_algorithms.h"
#include "server_impl.h"

namespace opcua {

namespace {
// Authentication tokens and nonces must not be guessable from earlier ones.
using crypto::randomBytes;

// Creates, activates, closes and expires client sessions kept in the sessions map under a numeric
// id, while clients name them by a random authenticationToken that sessionByToken finds by a
// linear search. CreateSession checks the channel's policy and, on a secure channel, the client
// certificate and nonce, then stores the session and signs the client's certificate and nonce.
// ActivateSession verifies the client's signature over the server certificate and the current
// server nonce, checks the identity token, binds the session to the channel and rotates the nonce.
// removeSession is the single teardown path, used by CloseSession, the expiry timer and the
// session limit.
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
    // Sizes are compared first, which reveals only the length. CRYPTO_memcmp takes the same time
    // wherever the bytes differ, so timing does not show how much of a password was right.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The algorithms of the channel's policy; null for None.
const security::PolicyAlgorithms* channelAlgorithms(const RequestContext& ctx) {
    return security::findPolicy(ctx.connection->channel.policy().uri());
}
}  // namespace

// Linear in the number of sessions; returns null when no session holds the token, and each caller
// turns that into a fault.
Session* Server::Impl::sessionByToken(const NodeId& token) {
    for (auto& [id, s] : sessions)
        if (s->authenticationToken == token) return s.get();
    return nullptr;
}

void Server::Impl::rejectSession(const RequestContext& ctx, const RequestHeader& h, uint32_t code) {
    // Every rejection is counted; security-related codes are counted a second time in their own
    // counter.
    ++diagnostics.rejectedSessions;
    if (isSecurityRejection(code)) ++diagnostics.securityRejectedSessions;
    serviceFault(ctx, h, code);
}

void Server::Impl::createSession(const RequestContext& ctx, Decoder& d) {
    CreateSessionRequest req;
    decode(d, req);
    if (!d.ok()) return rejectSession(ctx, req.requestHeader, status::BadDecodingError);
    // While announceShutdown has set the state to Shutdown, new sessions are refused.
    if (state != ServerState::Running) return rejectSession(ctx, req.requestHeader, status::BadServerHalted);
    SecurityPolicy& policy = ctx.connection->channel.policy();
    // The channel's negotiated policy and mode must be one of the configured pairs that offers
    // accepts; without pki only None passes.
    if (!offers(policy.uri(), policy.mode()))
        return rejectSession(ctx, req.requestHeader, status::BadSecurityPolicyRejected);
    const security::PolicyAlgorithms* alg = channelAlgorithms(ctx);
    if (alg) {
        // The session's certificate is the channel's, and names the application it describes.
        if (req.clientCertificate.data != policy.remoteCertificate())
            return rejectSession(ctx, req.requestHeader, status::BadCertificateInvalid);
        // Any non-Good result of the certificate check is returned to the client as is.
        uint32_t rc = pki->validate(req.clientCertificate.data, req.clientDescription.applicationUri);
        if (rc != status::Good) return rejectSession(ctx, req.requestHeader, rc);
        // At least 32 bytes, so the nonce signed in the response cannot be short or empty.
        if (req.clientNonce.data.size() < 32) return rejectSession(ctx, req.requestHeader, status::BadNonceInvalid);
    }
    // At the limit the oldest session that was never activated is dropped to make room; only when
    // every session is activated is the request refused.
    if (sessions.size() >= config.limits.maxSessions && !dropOldestUnactivatedSession())
        return rejectSession(ctx, req.requestHeader, status::BadTooManySessions);
    auto s = std::make_unique<Session>();
    s->id = nextSessionId++;
    // The public id is derived from the internal one, e.g. internal id 5 gives numeric id
    // 0x10000005 in namespace 1.
    s->sessionId = NodeId(1, 0x10000000u + s->id);
    s->authenticationToken = randomToken();
    // Names are cut to 256 characters so a client cannot store an arbitrarily long string.
    s->name = req.sessionName.substr(0, 256);
    s->connectionId = ctx.connection->id;
    s->channelId = ctx.connection->channel.channelId;
    // NaN passes every comparison in clamp unchanged, and casting it is undefined.
    double requested = std::isnan(req.requestedSessionTimeout) ? config.limits.maxSessionTimeoutMs
                                                                : req.requestedSessionTimeout;
    // Example with a minimum of 10,000 ms and a maximum of 3,600,000 ms: a request of 500 becomes
    // 10,000, one of 7,200,000 becomes 3,600,000, and NaN becomes 3,600,000 through the line
    // above.
    double timeout = std::clamp(requested, config.limits.minSessionTimeoutMs, config.limits.maxSessionTimeoutMs);
    s->timeout = static_cast<Millis>(timeout);
    s->createdAt = monotonicMillis();
    s->lastActivity = s->createdAt;
    // The client signs the server certificate followed by this nonce in ActivateSession, and
    // encrypted passwords are checked against it.
    s->serverNonce = randomBytes(32);

    CreateSessionResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.sessionId = s->sessionId;
    resp.authenticationToken = s->authenticationToken;
    // The clamped double is reported, while the session keeps it truncated to whole milliseconds.
    resp.revisedSessionTimeout = timeout;
    resp.serverNonce = ByteString{s->serverNonce};
    resp.serverEndpoints = endpoints(req.endpointUrl);
    if (pki) resp.serverCertificate = ByteString{pki->ownCertificate()};
    if (alg) {  // proof that we hold our certificate's key
        resp.serverSignature.algorithm = alg->asymmetricSignatureUri;
        // The data signed is the client certificate followed by the client nonce, under the
        // channel policy's asymmetric signature algorithm, with the server's private key.
        resp.serverSignature.signature =
            ByteString{security::sign(*alg, pki->ownPrivateKey(), req.clientCertificate.data + req.clientNonce.data)};
    }
    resp.maxRequestMessageSize = config.limits.transport.maxMessageSize;
    // The session is stored only after every check has passed; s is moved out here, so all its
    // fields were copied into the response above.
    sessions.emplace(s->id, std::move(s));
    respond(ctx, resp);
}

// Returns Good or the rejection code. userName is written only for an accepted username token; for
// an anonymous token it keeps the caller's value.
uint32_t Server::Impl::checkUser(const ExtensionObject& token, const std::string& serverNonce,
                                 std::string& userName) const {
    AnonymousIdentityToken anon;
    UserNameIdentityToken user;
    // A missing token (encoding None) counts as anonymous, and so does an explicit anonymous
    // token.
    if (token.encoding == ExtensionObject::Encoding::None || unwrap(token, anon))
        return config.allowAnonymous ? status::Good : status::BadIdentityTokenRejected;
    // Any token that is neither anonymous nor username, such as a certificate token, is refused
    // here.
    if (!unwrap(token, user)) return status::BadIdentityTokenInvalid;
    std::string password;
    if (!user.encryptionAlgorithm.empty()) {
        // Any policy whose asymmetric encryption the algorithm names will do: they share it.
        const security::PolicyAlgorithms* alg = nullptr;
        // The last policy whose asymmetric encryption URI equals the named algorithm is kept; an
        // unknown algorithm leaves alg null.
        for (const char* uri : {kSecurityPolicyBasic256Sha256, kSecurityPolicyAes256Sha256RsaPss})
            if (user.encryptionAlgorithm == security::findPolicy(uri)->asymmetricEncryptionUri)
                alg = security::findPolicy(uri);
        // An encrypted token is unusable without the server's private key, so a missing pki also
        // rejects it.
        if (!alg || !pki) return status::BadIdentityTokenInvalid;
        // Decrypts with the server's private key and is given the session's current server nonce;
        // any failure gives BadIdentityTokenInvalid.
        if (!security::decryptSecret(*alg, pki->ownPrivateKey(), user.password.data, serverNonce, password))
            return status::BadIdentityTokenInvalid;
    } else if (pki) {
        // We offered to take the password encrypted: in clear it may have been read on the way.
        return status::BadIdentityTokenInvalid;
    } else {
        // Without pki no encryption was offered, so the password is taken as sent.
        password = user.password.data;
    }
    bool ok = false;
    // A checkPassword callback replaces the configured users list completely; the list is
    // consulted only when no callback is set.
    if (config.checkPassword) {
        ok = config.checkPassword(user.userName, password);
    } else {
        // The loop goes over every entry without stopping at a match; the password is compared
        // only for an entry whose user name matches.
        for (const auto& u : config.users)
            ok |= u.userName == user.userName && constantTimeEqual(u.password, password);
    }
    if (!ok) return status::BadUserAccessDenied;
    userName = user.userName;
    return status::Good;
}

void Server::Impl::activateSession(const RequestContext& ctx, Decoder& d) {
    ActivateSessionRequest req;
    decode(d, req);
    if (!d.ok()) return rejectSession(ctx, req.requestHeader, status::BadDecodingError);
    // Sessions are found by the token in the request header, not by sessionId.
    Session* s = sessionByToken(req.requestHeader.authenticationToken);
    if (!s) return rejectSession(ctx, req.requestHeader, status::BadSessionIdInvalid);
    // On a secure channel the client proves it holds its key by signing the server certificate
    // followed by the nonce last sent, from CreateSession or from the previous activation.
    if (const security::PolicyAlgorithms* alg = channelAlgorithms(ctx)) {
        const std::string& clientCertificate = ctx.connection->channel.policy().remoteCertificate();
        if (!security::verify(*alg, clientCertificate, pki->ownCertificate() + s->serverNonce,
                              req.clientSignature.signature.data))
            return rejectSession(ctx, req.requestHeader, status::BadApplicationSignatureInvalid);
    }
    std::string userName;
    // Checked against the current server nonce before it is replaced below.
    uint32_t rc = checkUser(req.userIdentityToken, s->serverNonce, userName);
    if (rc != status::Good) return rejectSession(ctx, req.requestHeader, rc);
    // The first activation comes over the channel that created the session; later a session
    // moves to another channel (a client reconnecting) only for the same user.
    bool otherChannel = s->channelId != ctx.connection->channel.channelId;
    // A session that was never activated may only be activated over the channel that created it.
    if (!s->activated && otherChannel) return rejectSession(ctx, req.requestHeader, status::BadSessionIdInvalid);
    // An activated session may move to another channel only for the same user; on its own channel
    // the user may change.
    if (s->activated && otherChannel && userName != s->userName)
        return rejectSession(ctx, req.requestHeader, status::BadUserAccessDenied);
    // Taken before activated is set, so SessionActivated fires only on the first activation.
    bool first = !s->activated;
    s->activated = true;
    s->userName = userName;
    s->connectionId = ctx.connection->id;
    s->channelId = ctx.connection->channel.channelId;
    s->lastActivity = monotonicMillis();
    // A fresh nonce on every activation, so the signature and the encrypted password of this
    // request cannot be replayed in the next one.
    s->serverNonce = randomBytes(32);
    ActivateSessionResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.serverNonce = ByteString{s->serverNonce};
    respond(ctx, resp);
    // Sent after the response, so the application sees the session only once the client has been
    // answered.
    if (first && app) app->SessionActivated(s->info());
}

void Server::Impl::closeSession(const RequestContext& ctx, Decoder& d) {
    CloseSessionRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Session* s = sessionByToken(req.requestHeader.authenticationToken);
    // The token must name a session and that session must be bound to the calling channel;
    // otherwise the result is BadSessionIdInvalid.
    if (!s || s->channelId != ctx.connection->channel.channelId)
        return serviceFault(ctx, req.requestHeader, status::BadSessionIdInvalid);
    // Copied because s points into the map entry that removeSession destroys.
    uint32_t id = s->id;
    CloseSessionResponse resp;
    resp.responseHeader = header(req.requestHeader);
    respond(ctx, resp);
    // The waiting Publish requests get their BadSessionClosed only after this response: a
    // client that reads one first takes its session for lost and opens a new one, and then
    // finds the CloseSession response unknown.
    removeSession(id, true);
}

// The bool argument is unnamed and has no effect. A missing id is a no-op, so expiry and close may
// meet the same session without harm.
void Server::Impl::removeSession(uint32_t id, bool) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    Session& s = *it->second;
    // Queued Publish requests are answered before their subscriptions go, so none is left waiting
    // on a dead session.
    answerQueuedPublishes(s, status::BadSessionClosed);
    // Copied because deleteSubscription removes each id from s.subscriptions while this loop runs.
    std::vector<uint32_t> subs = s.subscriptions;
    for (uint32_t sub : subs) deleteSubscription(s, sub);
    // info and activated are read before erase destroys the Session; only sessions that were
    // activated report SessionClosed.
    SessionInfo info = s.info();
    bool wasActive = s.activated;
    sessions.erase(it);
    if (wasActive && app) app->SessionClosed(info);
}

void Server::Impl::answerQueuedPublishes(Session& s, uint32_t code) {
    // Each waiting request gets the given code together with its acknowledgement results; the
    // context carries no session.
    for (auto& p : s.publishQueue) {
        PublishResponse pr;
        pr.responseHeader = header(p.request.requestHeader, code);
        pr.results = std::move(p.ackResults);
        respond(RequestContext{connection(p.connectionId), p.requestId, nullptr}, pr);
    }
    s.publishQueue.clear();
}

Millis Server::Impl::sessionDeadline(const Session& s) const {
    // Example: timeout 60,000 ms, activation timeout 10,000 ms, created at 1,000 and not yet
    // active, so the deadline is min(61,000, 11,000) = 11,000.
    Millis idle = s.lastActivity + s.timeout;
    return s.activated ? idle : std::min<Millis>(idle, s.createdAt + config.limits.activationTimeoutMs);
}

void Server::Impl::expireSessions(Millis now) {
    std::vector<uint32_t> expired;
    // Ids are collected first because removeSession erases from the map that this loop walks.
    for (const auto& [id, s] : sessions)
        if (now >= sessionDeadline(*s)) expired.push_back(id);
    // Each expired session adds one to the timeout counter, activated or not.
    diagnostics.sessionTimeouts += static_cast<uint32_t>(expired.size());
    for (uint32_t id : expired) removeSession(id, true);
}

bool Server::Impl::dropOldestUnactivatedSession() {
    const Session* oldest = nullptr;
    for (const auto& [id, s] : sessions)
        if (!s->activated && (!oldest || s->createdAt < oldest->createdAt)) oldest = s.get();
    if (!oldest) return false;
    // Counted as an abort rather than a timeout.
    ++diagnostics.sessionAborts;
    removeSession(oldest->id, true);
    return true;
}

}  // namespace opcua
