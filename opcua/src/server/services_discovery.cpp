// Discovery services: GetEndpoints, FindServers.
#include "security/policy_algorithms.h"
#include "server_impl.h"

namespace opcua {

namespace {
// Answers the GetEndpoints and FindServers requests from the server's configuration.
// applicationDescription builds the server's identity and default discovery URL from config and
// boundPort. offersPolicy and offers decide which configured policy and mode pairs are usable, and
// a non-None policy counts only while pki is set. endpoints turns each usable pair into an
// EndpointDescription with its user token policies and a security level. CreateSession also calls
// endpoints, so what it lists is what sessions will accept.
constexpr const char* kTransportProfile = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
}

ApplicationDescription Server::Impl::applicationDescription() const {
    ApplicationDescription a;
    a.applicationUri = config.applicationUri;
    a.productUri = config.productUri;
    a.applicationName = LocalizedText{"en", config.applicationName};
    a.applicationType = ApplicationType::Server;
    a.discoveryUrls = {"opc.tcp://" + config.hostName + ":" + std::to_string(boundPort)};
    return a;
}

bool Server::Impl::offersPolicy(const std::string& policyUri) const {
    // Only the policy URI must match; any mode configured with it will do. A secure policy needs
    // pki because its endpoints and sessions use the server's certificate and private key.
    for (const auto& s : config.security)
        if (s.policyUri == policyUri && (policyUri == kSecurityPolicyNone || pki)) return true;
    return false;
}

bool Server::Impl::offers(const std::string& policyUri, MessageSecurityMode mode) const {
    // Like offersPolicy, but the configured mode must match as well; createSession checks the
    // channel's negotiated pair with this.
    for (const auto& s : config.security)
        if (s.policyUri == policyUri && s.mode == mode && (policyUri == kSecurityPolicyNone || pki)) return true;
    return false;
}

std::vector<EndpointDescription> Server::Impl::endpoints(const std::string& url) const {
    // The password goes encrypted with our key even where the channel does not encrypt: under
    // the endpoint's policy, or on None under the first secure policy offered.
    std::string passwordPolicy = kSecurityPolicyNone;
    // Without pki the password policy stays None, since there is no key to encrypt with. With pki
    // it starts as Basic256Sha256 and becomes the first configured policy for which findPolicy
    // returns algorithms.
    if (pki) {
        passwordPolicy = kSecurityPolicyBasic256Sha256;
        for (const auto& s : config.security)
            if (security::findPolicy(s.policyUri)) {
                passwordPolicy = s.policyUri;
                break;
            }
    }
    std::vector<EndpointDescription> out;
    for (const auto& s : config.security) {
        const bool secure = s.policyUri != kSecurityPolicyNone;
        // Pairs that offers rejects are left out, e.g. every secure policy when no pki is loaded.
        if (!offers(s.policyUri, s.mode)) continue;
        // A secure policy must come with a signing mode and the None policy with mode None;
        // mismatched pairs are skipped.
        if (secure != (s.mode != MessageSecurityMode::None)) continue;
        EndpointDescription e;
        // An empty requested URL gets the server's own address; otherwise the client's URL is
        // echoed back unchanged.
        e.endpointUrl = url.empty() ? "opc.tcp://" + config.hostName + ":" + std::to_string(boundPort) : url;
        e.server = applicationDescription();
        e.securityMode = s.mode;
        e.securityPolicyUri = s.policyUri;
        if (pki) e.serverCertificate = ByteString{pki->ownCertificate()};
        if (config.allowAnonymous) {
            UserTokenPolicy p;
            p.policyId = "anonymous";
            p.tokenType = UserTokenType::Anonymous;
            e.userIdentityTokens.push_back(p);
        }
        // A username token is offered when users are configured or a checkPassword callback is
        // set, matching the two ways checkUser verifies passwords.
        if (!config.users.empty() || config.checkPassword) {
            UserTokenPolicy p;
            p.policyId = "username";
            p.tokenType = UserTokenType::UserName;
            // A client on a None endpoint with pki still has to encrypt the password, under
            // passwordPolicy; checkUser rejects clear passwords whenever pki is set.
            p.securityPolicyUri = secure ? s.policyUri : passwordPolicy;
            e.userIdentityTokens.push_back(p);
        }
        e.transportProfileUri = kTransportProfile;
        // Stronger endpoints first for clients that pick by level.
        e.securityLevel = static_cast<uint8_t>(!secure ? 0
                                               : (s.mode == MessageSecurityMode::SignAndEncrypt ? 10 : 5) +
                                                     (s.policyUri == kSecurityPolicyAes256Sha256RsaPss ? 3
                                                      : s.policyUri == kSecurityPolicyBasic256Sha256   ? 2
                                                                                                       : 1));
        // Worked levels: SignAndEncrypt with Aes256Sha256RsaPss gives 10 + 3 = 13, Sign with
        // Basic256Sha256 gives 5 + 2 = 7, and any None endpoint gives 0.
        out.push_back(std::move(e));
    }
    return out;
}

void Server::Impl::getEndpoints(const RequestContext& ctx, Decoder& d) {
    GetEndpointsRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    GetEndpointsResponse resp;
    resp.responseHeader = header(req.requestHeader);
    // An empty profile list means no filter. Otherwise one entry equal to the uatcp profile is
    // enough; with none, the response is Good but lists no endpoints.
    bool tcp = req.profileUris.empty();
    for (const auto& p : req.profileUris) tcp = tcp || p == kTransportProfile;
    if (tcp) resp.endpoints = endpoints(req.endpointUrl);
    respond(ctx, resp);
}

void Server::Impl::findServers(const RequestContext& ctx, Decoder& d) {
    FindServersRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    FindServersResponse resp;
    resp.responseHeader = header(req.requestHeader);
    // Same rule as the profile filter: an empty list matches, otherwise one entry must equal this
    // server's applicationUri.
    bool match = req.serverUris.empty();
    for (const auto& u : req.serverUris) match = match || u == config.applicationUri;
    if (match) {
        ApplicationDescription a = applicationDescription();
        // The URL the client used replaces the default discovery URL, so a client behind address
        // translation gets back the address it can reach.
        if (!req.endpointUrl.empty()) a.discoveryUrls = {req.endpointUrl};
        resp.servers.push_back(a);
    }
    respond(ctx, resp);
}

}  // namespace opcua
