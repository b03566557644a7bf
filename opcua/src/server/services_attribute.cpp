// Attribute services: Read (every attribute), Write (Value); the Server object's variables.
#include <optional>

#include "server_impl.h"

namespace opcua {

namespace attr {
enum : uint32_t {
    NodeId = 1, NodeClass, BrowseName, DisplayName, Description, WriteMask, UserWriteMask,
    IsAbstract, Symmetric, InverseName, ContainsNoLoops, EventNotifier, Value, DataType,
    ValueRank, ArrayDimensions, AccessLevel, UserAccessLevel, MinimumSamplingInterval,
    Historizing, Executable, UserExecutable
};
}

namespace {
DataValue good(Variant v) {
    DataValue dv;
    dv.value = std::move(v);
    return dv;
}
DataValue bad(uint32_t code) {
    DataValue dv;
    dv.status = StatusCode{code};
    return dv;
}
template <class T>
Variant scalar(T v) {
    return Variant::of<T>(std::move(v));
}
}  // namespace

void Server::Impl::initServerNodes() {
    auto set = [&](uint32_t id, Variant v) {
        if (Node* n = space.find(NodeId(0, id))) n->value = good(std::move(v));
    };
    const ServerLimits& l = config.limits;
    set(2254, Variant::arrayOf<String>({config.applicationUri}));
    set(2255, Variant::arrayOf<String>({"http://opcfoundation.org/UA/", config.namespaceUri}));
    set(2267, scalar<uint8_t>(255));
    set(2994, scalar(false));
    set(2269, Variant::arrayOf<String>({"http://opcfoundation.org/UA-Profile/Server/StandardUA2017"}));
    set(2271, Variant::arrayOf<String>({"en"}));
    set(2272, scalar<double>(l.minSamplingIntervalMs));
    set(2735, scalar<uint16_t>(static_cast<uint16_t>(l.maxBrowseContinuationPoints)));
    set(2736, scalar<uint16_t>(0));
    set(2737, scalar<uint16_t>(0));
    set(3704, Variant::arrayOf<ExtensionObject>({}));
    set(11702, scalar<uint32_t>(0));
    set(11703, scalar<uint32_t>(0));
    for (uint32_t id : {11705u, 11707u, 11710u, 11711u, 11712u, 11714u})
        set(id, scalar<uint32_t>(l.maxNodesPerRequest));
    set(11709, scalar<uint32_t>(0));
    set(11713, scalar<uint32_t>(0));
    // The Server object notifies events (clients look at the bit); none are sent yet.
    if (Node* n = space.find(NodeId(0, 2253))) n->eventNotifier = 1;
}

DataValue Server::Impl::serverVariable(uint32_t id) const {
    BuildInfo b;
    b.productUri = config.productUri;
    b.manufacturerName = config.manufacturerName;
    b.productName = config.productName;
    b.softwareVersion = config.softwareVersion;
    b.buildNumber = config.buildNumber;
    b.buildDate = startTime;
    DateTime now = DateTime::now();
    switch (id) {
    case 2256: {
        ServerStatusDataType st;
        st.startTime = startTime;
        st.currentTime = now;
        st.state = state;
        st.buildInfo = b;
        st.secondsTillShutdown = 0;
        st.shutdownReason = LocalizedText{"", shutdownReason};
        return good(scalar(wrap(st)));
    }
    case 2257: return good(scalar(startTime));
    case 2258: return good(scalar(now));
    case 2259: return good(scalar<int32_t>(static_cast<int32_t>(state)));
    case 2260: return good(scalar(wrap(b)));
    case 2261: return good(scalar<String>(b.productName));
    case 2262: return good(scalar<String>(b.productUri));
    case 2263: return good(scalar<String>(b.manufacturerName));
    case 2264: return good(scalar<String>(b.softwareVersion));
    case 2265: return good(scalar<String>(b.buildNumber));
    case 2266: return good(scalar(b.buildDate));
    case 2992: return good(scalar<uint32_t>(0));
    case 2993: return good(scalar(LocalizedText{"", shutdownReason}));
    default: return DataValue();
    }
}

uint32_t Server::Impl::resolveApp(const NodeId& id, ItemHandle& handle, uint8_t& access) {
    if (!app || id.ns != 1) return status::BadNodeIdUnknown;
    uint32_t rc = app->ResolveNodeId(id, handle, access);
    return rc == status::Good ? rc : (StatusCode{rc}.isBad() ? rc : status::BadNodeIdUnknown);
}

DataValue Server::Impl::readValue(const NodeId& id) { return readValueOf(space.find(id), id); }

DataValue Server::Impl::readValueOf(const Node* n, const NodeId& id) {
    if (n && !n->appItem) {
        if (n->nodeClass != NodeClass::Variable && n->nodeClass != NodeClass::VariableType)
            return bad(status::BadAttributeIdInvalid);
        if (id.ns == 0 && ((id.numeric >= 2256 && id.numeric <= 2266) || id.numeric == 2992 ||
                           id.numeric == 2993))
            return serverVariable(id.numeric);
        return n->value;
    }
    ItemHandle h = 0;
    uint8_t access = 0;
    uint32_t rc = resolveApp(id, h, access);
    if (rc != status::Good) return bad(rc);
    if (!(access & kAccessRead)) return bad(status::BadNotReadable);
    return app->Read(h);
}

DataValue Server::Impl::readAttribute(const ReadValueId& r, TimestampsToReturn ts, DateTime now) {
    const Node* n = space.find(r.nodeId);
    std::optional<Node> synthetic;
    uint8_t appAccess = 0;
    ItemHandle appHandle = 0;
    if (!n || n->appItem) {
        uint32_t rc = resolveApp(r.nodeId, appHandle, appAccess);
        if (rc != status::Good) return bad(rc);
        if (!n) {  // an item the browse tree does not show: described from its id
            synthetic.emplace();
            synthetic->id = r.nodeId;
            synthetic->nodeClass = NodeClass::Variable;
            synthetic->browseName = QualifiedName{1, r.nodeId.text};
            synthetic->displayName = LocalizedText{"", r.nodeId.text};
            synthetic->appItem = true;
            n = &*synthetic;
        }
    }
    if (!r.indexRange.empty() && r.attributeId != attr::Value) return bad(status::BadIndexRangeNoData);
    bool variable = n->nodeClass == NodeClass::Variable || n->nodeClass == NodeClass::VariableType;
    bool type = n->nodeClass == NodeClass::ObjectType || n->nodeClass == NodeClass::VariableType ||
                n->nodeClass == NodeClass::ReferenceType || n->nodeClass == NodeClass::DataType;
    uint8_t access = n->appItem ? appAccess : n->accessLevel;
    switch (r.attributeId) {
    case attr::NodeId: return good(scalar(n->id));
    case attr::NodeClass: return good(scalar<int32_t>(static_cast<int32_t>(n->nodeClass)));
    case attr::BrowseName: return good(scalar(n->browseName));
    case attr::DisplayName: return good(scalar(n->displayName));
    case attr::Description: return good(scalar(LocalizedText{}));
    case attr::WriteMask:
    case attr::UserWriteMask: return good(scalar<uint32_t>(0));
    case attr::IsAbstract:
        return type ? good(scalar(n->isAbstract)) : bad(status::BadAttributeIdInvalid);
    case attr::Symmetric:
        return n->nodeClass == NodeClass::ReferenceType ? good(scalar(n->symmetric))
                                                        : bad(status::BadAttributeIdInvalid);
    case attr::InverseName:
        return n->nodeClass == NodeClass::ReferenceType ? good(scalar(n->inverseName))
                                                        : bad(status::BadAttributeIdInvalid);
    case attr::EventNotifier:
        return n->nodeClass == NodeClass::Object ? good(scalar(n->eventNotifier))
                                                 : bad(status::BadAttributeIdInvalid);
    case attr::Value: {
        if (!variable) return bad(status::BadAttributeIdInvalid);
        if (!r.indexRange.empty()) return bad(status::BadIndexRangeInvalid);
        if (!r.dataEncoding.name.empty() && r.dataEncoding.name != "Default Binary")
            return bad(status::BadDataEncodingUnsupported);
        DataValue dv = readValueOf(synthetic ? nullptr : n, n->id);
        if (ts == TimestampsToReturn::Server || ts == TimestampsToReturn::Neither) {
            dv.sourceTimestamp = DateTime{};
            dv.sourcePicoseconds = 0;
        }
        if (ts == TimestampsToReturn::Server || ts == TimestampsToReturn::Both) {
            dv.serverTimestamp = now.ticks ? now : DateTime::now();
            if (dv.sourceTimestamp.ticks == 0 && ts == TimestampsToReturn::Both)
                dv.sourceTimestamp = dv.serverTimestamp;
        }
        return dv;
    }
    case attr::DataType: {
        if (!variable) return bad(status::BadAttributeIdInvalid);
        // An item's type may follow the application's mode, so it is asked each time, the
        // same whether the item was browsed or not.
        return good(scalar(n->appItem ? app->DataType(appHandle) : n->dataType));
    }
    case attr::ValueRank:
        return variable ? good(scalar<int32_t>(n->valueRank)) : bad(status::BadAttributeIdInvalid);
    case attr::ArrayDimensions:
        return variable ? good(Variant::arrayOf<uint32_t>({})) : bad(status::BadAttributeIdInvalid);
    case attr::AccessLevel:
    case attr::UserAccessLevel:
        return n->nodeClass == NodeClass::Variable ? good(scalar<uint8_t>(access))
                                                   : bad(status::BadAttributeIdInvalid);
    case attr::MinimumSamplingInterval:
        return n->nodeClass == NodeClass::Variable ? good(scalar<double>(config.limits.minSamplingIntervalMs))
                                                   : bad(status::BadAttributeIdInvalid);
    case attr::Historizing:
        return n->nodeClass == NodeClass::Variable ? good(scalar(false)) : bad(status::BadAttributeIdInvalid);
    case attr::ContainsNoLoops:
        return n->nodeClass == NodeClass::View ? good(scalar(true)) : bad(status::BadAttributeIdInvalid);
    default: return bad(status::BadAttributeIdInvalid);
    }
}

void Server::Impl::read(const RequestContext& ctx, Decoder& d) {
    ReadRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    if (req.nodesToRead.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    if (req.nodesToRead.size() > config.limits.maxNodesPerRequest)
        return serviceFault(ctx, req.requestHeader, status::BadTooManyOperations);
    if (req.maxAge < 0) return serviceFault(ctx, req.requestHeader, status::BadMaxAgeInvalid);
    if (req.timestampsToReturn > TimestampsToReturn::Neither || req.timestampsToReturn < TimestampsToReturn::Source)
        return serviceFault(ctx, req.requestHeader, status::BadTimestampsToReturnInvalid);
    ReadResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.results.reserve(req.nodesToRead.size());
    const DateTime now = DateTime::now();  // one server time stamp for the whole request
    for (const auto& r : req.nodesToRead) resp.results.push_back(readAttribute(r, req.timestampsToReturn, now));
    respond(ctx, resp);
}

uint32_t Server::Impl::writeAttribute(const WriteValue& w) {
    if (w.attributeId != attr::Value) {
        const Node* n = space.find(w.nodeId);
        if (!n) {
            ItemHandle h;
            uint8_t a;
            if (resolveApp(w.nodeId, h, a) != status::Good) return status::BadNodeIdUnknown;
        }
        return w.attributeId >= 1 && w.attributeId <= 27 ? status::BadNotWritable
                                                          : status::BadAttributeIdInvalid;
    }
    if (!w.indexRange.empty()) return status::BadWriteNotSupported;
    Node* n = space.find(w.nodeId);
    if (n && !n->appItem) {
        if (n->nodeClass != NodeClass::Variable) return status::BadAttributeIdInvalid;
        if (!(n->accessLevel & kAccessWrite)) return status::BadNotWritable;
        const Variant& v = w.value.value;
        if (!n->value.value.isEmpty() &&
            (v.type() != n->value.value.type() || v.isArray != n->value.value.isArray))
            return status::BadTypeMismatch;
        n->value = w.value;
        if (n->value.sourceTimestamp.ticks == 0) n->value.sourceTimestamp = DateTime::now();
        return status::Good;
    }
    ItemHandle h = 0;
    uint8_t access = 0;
    uint32_t rc = resolveApp(w.nodeId, h, access);
    if (rc != status::Good) return rc;
    if (!(access & kAccessWrite)) return status::BadNotWritable;
    return app->Write(h, w.value.value);
}

void Server::Impl::write(const RequestContext& ctx, Decoder& d) {
    WriteRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    if (req.nodesToWrite.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    if (req.nodesToWrite.size() > config.limits.maxNodesPerRequest)
        return serviceFault(ctx, req.requestHeader, status::BadTooManyOperations);
    WriteResponse resp;
    resp.responseHeader = header(req.requestHeader);
    for (const auto& w : req.nodesToWrite) resp.results.push_back(StatusCode{writeAttribute(w)});
    respond(ctx, resp);
}

}  // namespace opcua
