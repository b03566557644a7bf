// Attribute services: Read (every attribute), Write (Value); the Server object's variables.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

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

// When the running program was built: its executable's modification time (unset if unknown).
DateTime executableTime() {
    struct stat st {};
    if (stat("/proc/self/exe", &st) != 0) return DateTime{};
    return DateTime::fromUnixMillis(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// The Server object's variables whose values are made at each read.
bool isServerVariable(uint32_t id) {
    return (id >= 2256 && id <= 2266) || id == 2992 || id == 2993 ||
           (id >= 2275 && id <= 2290) || id == 3705 || id == 3707 || id == 3708;
}

// One dimension of a NumericRange: "i" or "i:j" with i < j.
bool parseRange(std::string_view text, size_t& first, size_t& last) {
    auto number = [](std::string_view t, size_t& out) {
        if (t.empty() || t.size() > 9) return false;
        out = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<size_t>(c - '0');
        }
        return true;
    };
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (!number(text, first)) return false;
        last = first;
        return true;
    }
    return number(text.substr(0, colon), first) && number(text.substr(colon + 1), last) && first < last;
}

// The part of a one-dimensional array (or of a String or ByteString) that `range` names.
uint32_t applyIndexRange(const std::string& range, Variant& v) {
    size_t first = 0, last = 0;
    if (range.find(',') != std::string::npos) {  // more dimensions than our values have
        for (size_t start = 0, comma; start <= range.size(); start = comma + 1) {
            comma = std::min(range.find(',', start), range.size());
            if (!parseRange(std::string_view(range).substr(start, comma - start), first, last))
                return status::BadIndexRangeInvalid;
        }
        return status::BadIndexRangeNoData;
    }
    if (!parseRange(range, first, last)) return status::BadIndexRangeInvalid;
    auto cut = [&](auto& seq) {
        if (first >= seq.size()) return false;
        seq.erase(seq.begin() + static_cast<std::ptrdiff_t>(std::min(last + 1, seq.size())), seq.end());
        seq.erase(seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(first));
        return true;
    };
    bool ok = false;
    if (v.isArray && v.dimensions.size() <= 1) {
        ok = cut(v.array);
        v.dimensions.clear();
    } else if (auto* text = std::get_if<String>(&v.scalar)) {
        ok = cut(*text);
    } else if (auto* bytes = std::get_if<ByteString>(&v.scalar)) {
        ok = cut(bytes->data);
    }
    return ok ? status::Good : status::BadIndexRangeNoData;
}
}  // namespace

void Server::Impl::initServerNodes() {
    auto set = [&](uint32_t id, Variant v) {
        if (Node* n = space.find(NodeId(0, id))) n->value = good(std::move(v));
    };
    const ServerLimits& l = config.limits;
    buildDate = executableTime();
    set(2254, Variant::arrayOf<String>({config.applicationUri}));
    set(2255, Variant::arrayOf<String>({"http://opcfoundation.org/UA/", config.namespaceUri}));
    set(2267, scalar<uint8_t>(255));
    set(2994, scalar(false));
    // Core services, data-change subscriptions, security None: no Call, no secured policy yet.
    set(2269, Variant::arrayOf<String>({"http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice2017"}));
    set(2271, Variant::arrayOf<String>({"en"}));
    set(2272, scalar<double>(l.minSamplingIntervalMs));
    set(2735, scalar<uint16_t>(static_cast<uint16_t>(l.maxBrowseContinuationPoints)));
    set(2736, scalar<uint16_t>(0));
    set(2737, scalar<uint16_t>(0));
    set(3704, Variant::arrayOf<ExtensionObject>({}));
    for (uint32_t id : {11702u, 11703u, 12911u}) set(id, scalar<uint32_t>(0));  // bound by the message size only
    for (uint32_t id : {11705u, 11707u, 11710u, 11711u, 11712u, 11714u})
        set(id, scalar<uint32_t>(l.maxNodesPerRequest));
    set(11709, scalar<uint32_t>(0));
    set(11713, scalar<uint32_t>(0));
    set(2294, scalar(true));  // the summary is always kept
    if (Node* n = space.find(NodeId(0, 2294))) n->accessLevel = kAccessRead;
    set(3709, scalar<int32_t>(0));  // RedundancySupport None
    // The Server object notifies events (clients look at the bit); none are sent yet.
    if (Node* n = space.find(NodeId(0, 2253))) n->eventNotifier = 1;
}

ServerDiagnosticsSummaryDataType Server::Impl::diagnosticsSummary() const {
    ServerDiagnosticsSummaryDataType d;
    d.currentSessionCount = static_cast<uint32_t>(sessions.size());
    d.cumulatedSessionCount = nextSessionId - 1;  // ids are handed out once each, from 1
    d.securityRejectedSessionCount = diagnostics.securityRejectedSessions;
    d.rejectedSessionCount = diagnostics.rejectedSessions;
    d.sessionTimeoutCount = diagnostics.sessionTimeouts;
    d.sessionAbortCount = diagnostics.sessionAborts;
    d.currentSubscriptionCount = static_cast<uint32_t>(subscriptions.size());
    d.cumulatedSubscriptionCount = nextSubscriptionId - 1;
    std::set<Millis> intervals;
    for (const auto& [id, sub] : subscriptions) intervals.insert(sub->publishingInterval);
    d.publishingIntervalCount = static_cast<uint32_t>(intervals.size());
    d.securityRejectedRequestsCount = diagnostics.securityRejectedRequests;
    d.rejectedRequestsCount = diagnostics.rejectedRequests;
    return d;
}

DataValue Server::Impl::serverVariable(uint32_t id) const {
    BuildInfo b;
    b.productUri = config.productUri;
    b.manufacturerName = config.manufacturerName;
    b.productName = config.productName;
    b.softwareVersion = config.softwareVersion;
    b.buildNumber = config.buildNumber;
    b.buildDate = buildDate;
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
    // Per session and per subscription: not for every anonymous client to see.
    case 2290:
    case 3707:
    case 3708: return bad(status::BadUserAccessDenied);
    default: break;
    }
    const ServerDiagnosticsSummaryDataType d = diagnosticsSummary();
    switch (id) {
    case 2275: return good(scalar(wrap(d)));
    case 2276: return good(scalar(d.serverViewCount));
    case 2277: return good(scalar(d.currentSessionCount));
    case 2278: return good(scalar(d.cumulatedSessionCount));
    case 2279: return good(scalar(d.securityRejectedSessionCount));
    case 3705: return good(scalar(d.rejectedSessionCount));
    case 2281: return good(scalar(d.sessionTimeoutCount));
    case 2282: return good(scalar(d.sessionAbortCount));
    case 2284: return good(scalar(d.publishingIntervalCount));
    case 2285: return good(scalar(d.currentSubscriptionCount));
    case 2286: return good(scalar(d.cumulatedSubscriptionCount));
    case 2287: return good(scalar(d.securityRejectedRequestsCount));
    case 2288: return good(scalar(d.rejectedRequestsCount));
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
        if (id.ns == 0 && isServerVariable(id.numeric)) return serverVariable(id.numeric);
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
        if (!r.dataEncoding.name.empty() && r.dataEncoding.name != "Default Binary")
            return bad(status::BadDataEncodingUnsupported);
        DataValue dv = readValueOf(synthetic ? nullptr : n, n->id);
        if (!r.indexRange.empty() && !dv.status.isBad()) {
            const uint32_t rc = applyIndexRange(r.indexRange, dv.value);
            if (rc != status::Good) return bad(rc);
        }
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
        if (!variable) return bad(status::BadAttributeIdInvalid);
        if (n->valueRank <= 0) return good(Variant{});  // scalar, or no fixed rank: null
        return good(Variant::arrayOf<uint32_t>(std::vector<uint32_t>(static_cast<size_t>(n->valueRank), 0u)));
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
