// View services: Browse, BrowseNext, TranslateBrowsePathsToNodeIds, RegisterNodes,
// UnregisterNodes; and the application's browse tree, filled at the first Browse.
#include <algorithm>

#include "server_impl.h"

namespace opcua {

// Builds an Object node and attaches it under parent through an Organizes reference, with
// FolderType as its type definition. The browse name takes the namespace index of id, and the
// display name has an empty locale. The return value is whatever space.add gives back.
uint32_t Server::Impl::addFolder(const NodeId& id, const std::string& name, const NodeId& parent) {
    Node n;
    n.id = id;
    n.nodeClass = NodeClass::Object;
    n.browseName = QualifiedName{id.ns, name};
    n.displayName = LocalizedText{"", name};
    return space.add(std::move(n), parent, ids::Organizes, ids::FolderType, true);
}

// Works like addFolder, but the node comes from VariableNode and is flagged as an application
// item. Its type definition is BaseDataVariableType.
uint32_t Server::Impl::addItem(const NodeId& id, const std::string& name, const NodeId& parent,
                               const NodeId& dataType, uint8_t accessLevel) {
    Node n = VariableNode(id, name, dataType, accessLevel);
    n.appItem = true;
    return space.add(std::move(n), parent, ids::Organizes, ids::BaseDataVariableType, true);
}

void Server::Impl::fillBrowseTreeOnce() {
    if (browseTreeFilled) return;
    // The flag is set before the callback, so the application is asked at most once, even when no
    // app is present or FillBrowseTree calls back into this method.
    browseTreeFilled = true;
    if (app) app->FillBrowseTree(*this);
}

namespace {
// Each resultMask bit enables one field: 0x01 reference type, 0x02 direction, 0x04 node class,
// 0x08 browse name, 0x10 display name and 0x20 type definition. For example, mask 0x0C fills only
// the node class and browse name. The target node id is always filled.
ReferenceDescription describe(const AddressSpace& space, const Reference& r, const Node& target,
                              uint32_t resultMask) {
    ReferenceDescription d;
    if (resultMask & 0x01) d.referenceTypeId = r.type;
    if (resultMask & 0x02) d.isForward = r.forward;
    d.nodeId.nodeId = target.id;
    if (resultMask & 0x04) d.nodeClass = target.nodeClass;
    if (resultMask & 0x08) d.browseName = target.browseName;
    if (resultMask & 0x10) d.displayName = target.displayName;
    // Only Object and Variable targets get a type definition; for other classes it stays default
    // even when bit 0x20 is set.
    if ((resultMask & 0x20) &&
        (target.nodeClass == NodeClass::Object || target.nodeClass == NodeClass::Variable))
        d.typeDefinition.nodeId = space.typeDefinition(target);
    return d;
}
}  // namespace

BrowseResult Server::Impl::browseOne(Session& s, const BrowseDescription& bd, uint32_t maxRefs) {
    BrowseResult result;
    const Node* node = space.find(bd.nodeId);
    if (!node) {
        result.statusCode = StatusCode{status::BadNodeIdUnknown};
        return result;
    }
    // This range check relies on Forward being the lowest enum value and Both the highest. Both
    // passes both direction filters in the loop below.
    if (bd.browseDirection > BrowseDirection::Both || bd.browseDirection < BrowseDirection::Forward) {
        result.statusCode = StatusCode{status::BadBrowseDirectionInvalid};
        return result;
    }
    // A null reference type matches every reference. Otherwise the id must name a ReferenceType
    // node, or the whole result fails.
    bool anyType = bd.referenceTypeId.isNull();
    if (!anyType) {
        const Node* rt = space.find(bd.referenceTypeId);
        if (!rt || rt->nodeClass != NodeClass::ReferenceType) {
            result.statusCode = StatusCode{status::BadReferenceTypeIdInvalid};
            return result;
        }
    }
    std::vector<ReferenceDescription> all;
    for (const Reference& r : node->refs) {
        if (bd.browseDirection == BrowseDirection::Forward && !r.forward) continue;
        if (bd.browseDirection == BrowseDirection::Inverse && r.forward) continue;
        if (!anyType && !(r.type == bd.referenceTypeId ||
                          (bd.includeSubtypes && space.isSubtype(r.type, bd.referenceTypeId))))
            continue;
        const Node* target = space.find(r.target);
        // References whose target is not in the space are skipped, so they do not count toward
        // maxRefs.
        if (!target) continue;
        // A zero mask accepts every class. Otherwise the target's class value must share a bit
        // with the mask.
        if (bd.nodeClassMask && !(bd.nodeClassMask & static_cast<uint32_t>(target->nodeClass)))
            continue;
        all.push_back(describe(space, r, *target, bd.resultMask));
    }
    // maxRefs 0 means no limit. For example, with 25 matches and maxRefs 10, the first 10 are
    // returned and 15 are kept in cp.rest. When the session already holds its maximum of
    // continuation points, the result carries only the error and no references at all.
    if (maxRefs && all.size() > maxRefs) {
        if (s.continuationPoints.size() >= config.limits.maxBrowseContinuationPoints) {
            result.statusCode = StatusCode{status::BadNoContinuationPoints};
            return result;
        }
        Session::ContinuationPoint cp;
        // The counter rises with every continuation point created, so ids do not repeat until it
        // wraps.
        cp.id = "cp" + std::to_string(nextContinuationId++);
        cp.rest.assign(all.begin() + maxRefs, all.end());
        cp.maxRefs = maxRefs;
        all.resize(maxRefs);
        result.continuationPoint = ByteString{cp.id};
        s.continuationPoints.push_back(std::move(cp));
    }
    result.references = std::move(all);
    return result;
}

void Server::Impl::browse(const RequestContext& ctx, Decoder& d) {
    BrowseRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    if (req.nodesToBrowse.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    if (req.nodesToBrowse.size() > config.limits.maxNodesPerRequest)
        return serviceFault(ctx, req.requestHeader, status::BadTooManyOperations);
    // Only the default view, with a null view id, is accepted.
    if (!req.view.viewId.isNull()) return serviceFault(ctx, req.requestHeader, status::BadViewIdUnknown);
    // Filling must happen before any lookup, so that application nodes are visible on the first
    // Browse.
    fillBrowseTreeOnce();
    // For example, with a server limit of 100, a request of 0 gives 100, 20 gives 20 and 500 gives
    // 100.
    uint32_t maxRefs = config.limits.maxBrowseResultsPerCall;
    if (req.requestedMaxReferencesPerNode && req.requestedMaxReferencesPerNode < maxRefs)
        maxRefs = req.requestedMaxReferencesPerNode;
    BrowseResponse resp;
    resp.responseHeader = header(req.requestHeader);
    // This needs a session on the context, because it is dereferenced without a check.
    for (const auto& bd : req.nodesToBrowse) resp.results.push_back(browseOne(*ctx.session, bd, maxRefs));
    respond(ctx, resp);
}

void Server::Impl::browseNext(const RequestContext& ctx, Decoder& d) {
    BrowseNextRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    if (req.continuationPoints.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    Session& s = *ctx.session;
    BrowseNextResponse resp;
    resp.responseHeader = header(req.requestHeader);
    for (const auto& cpId : req.continuationPoints) {
        BrowseResult r;
        // The client's ByteString is compared by its data with the string id stored in the
        // session.
        auto it = std::find_if(s.continuationPoints.begin(), s.continuationPoints.end(),
                               [&](const auto& cp) { return cp.id == cpId.data; });
        if (it == s.continuationPoints.end()) {
            r.statusCode = StatusCode{status::BadContinuationPointInvalid};
        } else if (req.releaseContinuationPoints) {
            s.continuationPoints.erase(it);
        } else if (it->rest.size() > it->maxRefs) {
            const auto end = it->rest.begin() + it->maxRefs;
            r.references.assign(it->rest.begin(), end);
            it->rest.erase(it->rest.begin(), end);
            r.continuationPoint = cpId;
        } else {
            r.references = std::move(it->rest);
            s.continuationPoints.erase(it);
        }
        resp.results.push_back(std::move(r));
    }
    respond(ctx, resp);
}

// Each path is resolved breadth first. current holds every node reached so far, and each element
// replaces it with all targets whose browse name matches, so several targets or duplicates can
// result.
void Server::Impl::translateBrowsePaths(const RequestContext& ctx, Decoder& d) {
    TranslateBrowsePathsToNodeIdsRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    if (req.browsePaths.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    if (req.browsePaths.size() > config.limits.maxNodesPerRequest)
        return serviceFault(ctx, req.requestHeader, status::BadTooManyOperations);
    fillBrowseTreeOnce();
    TranslateBrowsePathsToNodeIdsResponse resp;
    resp.responseHeader = header(req.requestHeader);
    for (const auto& path : req.browsePaths) {
        BrowsePathResult r;
        std::vector<NodeId> current{path.startingNode};
        // When the start node is unknown or the path is empty, the status is set here, and the
        // first check in the loop stops the walk.
        if (!space.find(path.startingNode)) r.statusCode = StatusCode{status::BadNodeIdUnknown};
        else if (path.relativePath.elements.empty()) r.statusCode = StatusCode{status::BadNothingToDo};
        for (const auto& el : path.relativePath.elements) {
            if (r.statusCode.isBad()) break;
            if (el.targetName.name.empty()) {
                r.statusCode = StatusCode{status::BadBrowseNameInvalid};
                break;
            }
            std::vector<NodeId> next;
            for (const NodeId& id : current) {
                const Node* n = space.find(id);
                if (!n) continue;
                for (const Reference& ref : n->refs) {
                    // An element with isInverse follows only inverse references; otherwise it
                    // follows only forward ones.
                    if (ref.forward == el.isInverse) continue;
                    // A null type in the element accepts any reference type.
                    if (!el.referenceTypeId.isNull() && !(ref.type == el.referenceTypeId ||
                        (el.includeSubtypes && space.isSubtype(ref.type, el.referenceTypeId))))
                        continue;
                    const Node* t = space.find(ref.target);
                    if (t && t->browseName == el.targetName) next.push_back(t->id);
                }
            }
            current = std::move(next);
            // Once no node matches, the status becomes BadNoMatch and the next element breaks out.
            if (current.empty()) r.statusCode = StatusCode{status::BadNoMatch};
        }
        if (!r.statusCode.isBad())
            for (const NodeId& id : current)
                r.targets.push_back(BrowsePathTarget{ExpandedNodeId{id, "", 0}, 0xFFFFFFFFu});
        resp.results.push_back(std::move(r));
    }
    respond(ctx, resp);
}

void Server::Impl::registerNodes(const RequestContext& ctx, Decoder& d) {
    RegisterNodesRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    if (req.nodesToRegister.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    if (req.nodesToRegister.size() > config.limits.maxNodesPerRequest)
        return serviceFault(ctx, req.requestHeader, status::BadTooManyOperations);
    // Registering is a hint only: the ids stay as they are. Application items are resolved
    // once here so that an unknown one is seen early by the application.
    for (const NodeId& id : req.nodesToRegister) {
        ItemHandle h;
        uint8_t access;
        // Only namespace 1 ids that are not already in the space go to the application. Its
        // outputs are discarded.
        if (id.ns == 1 && !space.find(id)) resolveApp(id, h, access);
    }
    RegisterNodesResponse resp;
    resp.responseHeader = header(req.requestHeader);
    // The ids are echoed back unchanged, in request order.
    resp.registeredNodeIds = req.nodesToRegister;
    respond(ctx, resp);
}

void Server::Impl::unregisterNodes(const RequestContext& ctx, Decoder& d) {
    UnregisterNodesRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    if (req.nodesToUnregister.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    // Registration keeps no state, so after validation there is nothing to undo and the reply is
    // empty.
    UnregisterNodesResponse resp;
    resp.responseHeader = header(req.requestHeader);
    respond(ctx, resp);
}

}  // namespace opcua
