// Discovery services: GetEndpoints, FindServers.
#include "server_impl.h"

namespace opcua {

namespace {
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

std::vector<EndpointDescription> Server::Impl::endpoints(const std::string& url) const {
    EndpointDescription e;
    e.endpointUrl = url.empty() ? "opc.tcp://" + config.hostName + ":" + std::to_string(boundPort) : url;
    e.server = applicationDescription();
    e.securityMode = MessageSecurityMode::None;
    e.securityPolicyUri = kSecurityPolicyNone;
    if (config.allowAnonymous) {
        UserTokenPolicy p;
        p.policyId = "anonymous";
        p.tokenType = UserTokenType::Anonymous;
        e.userIdentityTokens.push_back(p);
    }
    if (!config.users.empty() || config.checkPassword) {
        UserTokenPolicy p;
        p.policyId = "username";
        p.tokenType = UserTokenType::UserName;
        p.securityPolicyUri = kSecurityPolicyNone;
        e.userIdentityTokens.push_back(p);
    }
    e.transportProfileUri = kTransportProfile;
    e.securityLevel = 0;
    return {e};
}

void Server::Impl::getEndpoints(const RequestContext& ctx, Decoder& d) {
    GetEndpointsRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    GetEndpointsResponse resp;
    resp.responseHeader = header(req.requestHeader);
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
    bool match = req.serverUris.empty();
    for (const auto& u : req.serverUris) match = match || u == config.applicationUri;
    if (match) {
        ApplicationDescription a = applicationDescription();
        if (!req.endpointUrl.empty()) a.discoveryUrls = {req.endpointUrl};
        resp.servers.push_back(a);
    }
    respond(ctx, resp);
}

}  // namespace opcua
