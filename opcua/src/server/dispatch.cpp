// Routes a decoded request to its service by the encoding id of its type.
#include "server_impl.h"

namespace opcua {

namespace {
using Handler = void (Server::Impl::*)(const RequestContext&, Decoder&);
// One service: its request encoding id, the Impl method that handles it, and whether an activated
// session on this channel is required.
struct Route {
    uint32_t encodingId;
    Handler handler;
    bool needsSession;
};
const Route kRoutes[] = {
    {GetEndpointsRequest::binaryEncodingId, &Server::Impl::getEndpoints, false},
    {FindServersRequest::binaryEncodingId, &Server::Impl::findServers, false},
    {CreateSessionRequest::binaryEncodingId, &Server::Impl::createSession, false},
    {ActivateSessionRequest::binaryEncodingId, &Server::Impl::activateSession, false},
    {CloseSessionRequest::binaryEncodingId, &Server::Impl::closeSession, false},
    {BrowseRequest::binaryEncodingId, &Server::Impl::browse, true},
    {BrowseNextRequest::binaryEncodingId, &Server::Impl::browseNext, true},
    {TranslateBrowsePathsToNodeIdsRequest::binaryEncodingId, &Server::Impl::translateBrowsePaths, true},
    {RegisterNodesRequest::binaryEncodingId, &Server::Impl::registerNodes, true},
    {UnregisterNodesRequest::binaryEncodingId, &Server::Impl::unregisterNodes, true},
    {ReadRequest::binaryEncodingId, &Server::Impl::read, true},
    {WriteRequest::binaryEncodingId, &Server::Impl::write, true},
    {CreateSubscriptionRequest::binaryEncodingId, &Server::Impl::createSubscription, true},
    {ModifySubscriptionRequest::binaryEncodingId, &Server::Impl::modifySubscription, true},
    {DeleteSubscriptionsRequest::binaryEncodingId, &Server::Impl::deleteSubscriptions, true},
    {SetPublishingModeRequest::binaryEncodingId, &Server::Impl::setPublishingMode, true},
    {PublishRequest::binaryEncodingId, &Server::Impl::publish, true},
    {RepublishRequest::binaryEncodingId, &Server::Impl::republish, true},
    {CreateMonitoredItemsRequest::binaryEncodingId, &Server::Impl::createMonitoredItems, true},
    {ModifyMonitoredItemsRequest::binaryEncodingId, &Server::Impl::modifyMonitoredItems, true},
    {DeleteMonitoredItemsRequest::binaryEncodingId, &Server::Impl::deleteMonitoredItems, true},
    {SetMonitoringModeRequest::binaryEncodingId, &Server::Impl::setMonitoringMode, true},
};
}  // namespace

// Decodes the type id and the request header, then finds the route and checks the session if the
// route needs one. The handler gets a decoder starting at the header, so each handler decodes its
// whole request, header included.
void Server::Impl::dispatch(Connection& c, const ReceivedMessage& m) {
    Decoder d(m.body);
    NodeId type;
    decode(d, type);
    RequestContext ctx{&c, m.requestId, nullptr};
    // Every request starts with its header; peek it to answer faults with the right handle.
    size_t headerAt = d.position();
    RequestHeader h;
    decode(d, h);
    // A bad type id or header leaves no request handle for a service fault, so sendError answers
    // instead.
    if (!d.ok()) {
        sendError(c, status::BadDecodingError, "Undecodable request");
        return;
    }
    const Route* route = nullptr;
    // Linear scan over the table; an unknown type becomes BadServiceUnsupported.
    for (const Route& r : kRoutes)
        if (type == NodeId(0, r.encodingId)) route = &r;
    if (!route) {
        serviceFault(ctx, h, status::BadServiceUnsupported);
        return;
    }
    if (route->needsSession) {
        // The authentication token in the header selects the session.
        Session* s = sessionByToken(h.authenticationToken);
        if (!s) {
            serviceFault(ctx, h, status::BadSessionIdInvalid);
            return;
        }
        // The session must be activated and bound to the channel this request arrived on.
        if (!s->activated || s->channelId != c.channel.channelId) {
            serviceFault(ctx, h, status::BadSessionNotActivated);
            return;
        }
        // Each accepted request refreshes the session's activity time and records the connection
        // it came on.
        s->lastActivity = monotonicMillis();
        s->connectionId = c.id;
        ctx.session = s;
    }
    // Starts again at headerAt, because the header was already read from d.
    Decoder body(m.body.data() + headerAt, m.body.size() - headerAt);
    (this->*route->handler)(ctx, body);
}

}  // namespace opcua
