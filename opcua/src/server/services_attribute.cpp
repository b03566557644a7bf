// Attribute services: Read (every attribute), Write (Value); the Server object's variables.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "server_impl.h"

namespace opcua {

namespace {
// Wraps a value in a DataValue and leaves its status and timestamps at the DataValue defaults;
// bad() below is the counterpart that carries only a status code and no value.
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
// Lets a call pin the exact wire type in one place, so scalar<uint8_t>(255) yields a Byte variant
// rather than one of whatever type the literal would deduce to.
template <class T>
Variant scalar(T v) {
    return Variant::of<T>(std::move(v));
}

// When the running program was built: its executable's modification time (unset if unknown).
DateTime executableTime() {
    struct stat st {};
    // /proc/self/exe is the Linux link to the running executable and stat follows it to the file
    // itself; where it cannot be stat'ed the build date stays a default DateTime.
    if (stat("/proc/self/exe", &st) != 0) return DateTime{};
    // Seconds and nanoseconds are merged into milliseconds, e.g. tv_sec 12 and tv_nsec 345678901
    // give 12000 + 345 = 12345 ms, so sub-millisecond precision is dropped.
    return DateTime::fromUnixMillis(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// The Server object's variables whose values are made at each read.
bool isServerVariable(uint32_t id) {
    // Every id from ServerStatus through BuildInfo_BuildDate counts as one block, and likewise the
    // diagnostics summary through SubscriptionDiagnosticsArray; the other ids are matched one by
    // one. readValueOf sends each id accepted here to serverVariable instead of the stored node
    // value.
    return (id >= ids::Server_ServerStatus && id <= ids::Server_ServerStatus_BuildInfo_BuildDate) ||
           id == ids::Server_ServerStatus_SecondsTillShutdown || id == ids::Server_ServerStatus_ShutdownReason ||
           (id >= ids::Server_ServerDiagnostics_ServerDiagnosticsSummary &&
            id <= ids::Server_ServerDiagnostics_SubscriptionDiagnosticsArray) ||
           id == ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedSessionCount ||
           id == ids::Server_ServerDiagnostics_SessionsDiagnosticsSummary_SessionDiagnosticsArray ||
           id == ids::Server_ServerDiagnostics_SessionsDiagnosticsSummary_SessionSecurityDiagnosticsArray;
}

// One dimension of a NumericRange: "i" or "i:j" with i < j.
bool parseRange(std::string_view text, size_t& first, size_t& last) {
    // At most nine digits, so the largest number, 999999999, fits even a 32-bit size_t without
    // overflow; signs, spaces and empty parts are refused, and leading zeros are accepted ("007"
    // gives 7).
    auto number = [](std::string_view t, size_t& out) {
        if (t.empty() || t.size() > 9) return false;
        out = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<size_t>(c - '0');
        }
        return true;
    };
    // Only the first colon splits the text, so "1:2:3" fails because "2:3" is not a number; "3:5"
    // gives 3 and 5, while "5:5", "5:3" and "3:" are refused.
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
    // Each comma-separated part is still parsed so a malformed range reports BadIndexRangeInvalid
    // rather than NoData; well-formed ranges of several dimensions can never match here, because a
    // value is cut in one dimension at most.
    if (range.find(',') != std::string::npos) {  // more dimensions than our values have
        // The loop runs while start <= size so the part after the last comma is checked too:
        // "1,2:3" checks "1" and then "2:3", and "1," fails on its empty last part.
        for (size_t start = 0, comma; start <= range.size(); start = comma + 1) {
            comma = std::min(range.find(',', start), range.size());
            if (!parseRange(std::string_view(range).substr(start, comma - start), first, last))
                return status::BadIndexRangeInvalid;
        }
        return status::BadIndexRangeNoData;
    }
    if (!parseRange(range, first, last)) return status::BadIndexRangeInvalid;
    // A range starting past the end names no data; an end past the size is clipped, e.g. size 5
    // and "2:9" keep elements 2..4. The tail is erased before the head so the index of last still
    // refers to the original positions.
    auto cut = [&](auto& seq) {
        if (first >= seq.size()) return false;
        seq.erase(seq.begin() + static_cast<std::ptrdiff_t>(std::min(last + 1, seq.size())), seq.end());
        seq.erase(seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(first));
        return true;
    };
    bool ok = false;
    // Arrays with at most one dimension are cut and lose their dimensions, which no longer match
    // the new length; a String or ByteString is cut element by element, and any other scalar
    // yields BadIndexRangeNoData.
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

// Writes the Server object's fixed values once; `set` skips ids not in the address space. Values
// that change over time are not stored here but built on each read by serverVariable, which uses
// the buildDate recorded here.
void Server::Impl::initServerNodes() {
    auto set = [&](uint32_t id, Variant v) {
        if (Node* n = space.find(NodeId(0, id))) n->value = good(std::move(v));
    };
    const ServerLimits& l = config.limits;
    buildDate = executableTime();
    set(ids::Server_ServerArray, Variant::arrayOf<String>({config.applicationUri}));
    // Index 0 is the standard namespace and index 1 is config.namespaceUri, the index resolveApp
    // requires of application items; extra URIs follow from index 2.
    std::vector<String> namespaces = {"http://opcfoundation.org/UA/", config.namespaceUri};
    namespaces.insert(namespaces.end(), config.moreNamespaceUris.begin(), config.moreNamespaceUris.end());
    set(ids::Server_NamespaceArray, Variant::arrayOf<String>(std::move(namespaces)));
    set(ids::Server_ServiceLevel, scalar<uint8_t>(255));
    set(ids::Server_Auditing, scalar(false));
    // Core services, data-change subscriptions, security None: no Call, no secured policy yet.
    set(ids::Server_ServerCapabilities_ServerProfileArray,
        Variant::arrayOf<String>({"http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice2017"}));
    set(ids::Server_ServerCapabilities_LocaleIdArray, Variant::arrayOf<String>({"en"}));
    set(ids::Server_ServerCapabilities_MinSupportedSampleRate, scalar<double>(l.minSamplingIntervalMs));
    set(ids::Server_ServerCapabilities_MaxBrowseContinuationPoints,
        scalar<uint16_t>(static_cast<uint16_t>(l.maxBrowseContinuationPoints)));
    set(ids::Server_ServerCapabilities_MaxQueryContinuationPoints, scalar<uint16_t>(0));
    set(ids::Server_ServerCapabilities_MaxHistoryContinuationPoints, scalar<uint16_t>(0));
    set(ids::Server_ServerCapabilities_SoftwareCertificates, Variant::arrayOf<ExtensionObject>({}));
    for (uint32_t id : {ids::Server_ServerCapabilities_MaxArrayLength, ids::Server_ServerCapabilities_MaxStringLength,
                        ids::Server_ServerCapabilities_MaxByteStringLength})
        set(id, scalar<uint32_t>(0));  // bound by the message size only
    // Each per-call limit publishes the same maxNodesPerRequest that read() and write() enforce,
    // so clients see the bound the server actually applies.
    for (uint32_t id : {ids::Server_ServerCapabilities_OperationLimits_MaxNodesPerRead,
                        ids::Server_ServerCapabilities_OperationLimits_MaxNodesPerWrite,
                        ids::Server_ServerCapabilities_OperationLimits_MaxNodesPerBrowse,
                        ids::Server_ServerCapabilities_OperationLimits_MaxNodesPerRegisterNodes,
                        ids::Server_ServerCapabilities_OperationLimits_MaxNodesPerTranslateBrowsePathsToNodeIds,
                        ids::Server_ServerCapabilities_OperationLimits_MaxMonitoredItemsPerCall})
        set(id, scalar<uint32_t>(l.maxNodesPerRequest));
    set(ids::Server_ServerCapabilities_OperationLimits_MaxNodesPerMethodCall, scalar<uint32_t>(0));
    set(ids::Server_ServerCapabilities_OperationLimits_MaxNodesPerNodeManagement, scalar<uint32_t>(0));
    set(ids::Server_ServerDiagnostics_EnabledFlag, scalar(true));  // the summary is always kept
    // Read-only access keeps writeAttribute from changing the flag: a Write to it returns
    // BadNotWritable.
    if (Node* n = space.find(NodeId(0, ids::Server_ServerDiagnostics_EnabledFlag))) n->accessLevel = kAccessRead;
    set(ids::Server_ServerRedundancy_RedundancySupport, scalar<int32_t>(0));  // RedundancySupport None
    // The Server object notifies events (clients look at the bit); none are sent yet.
    if (Node* n = space.find(NodeId(0, ids::Server))) n->eventNotifier = 1;
}

// Built anew from the live session and subscription maps and the running counters on each call, so
// every read sees current numbers; serverViewCount keeps its default.
ServerDiagnosticsSummaryDataType Server::Impl::diagnosticsSummary() const {
    ServerDiagnosticsSummaryDataType d;
    d.currentSessionCount = static_cast<uint32_t>(sessions.size());
    // After three sessions have been created, nextSessionId is 4, so the cumulated count is 3
    // however many have since closed.
    d.cumulatedSessionCount = nextSessionId - 1;  // ids are handed out once each, from 1
    d.securityRejectedSessionCount = diagnostics.securityRejectedSessions;
    d.rejectedSessionCount = diagnostics.rejectedSessions;
    d.sessionTimeoutCount = diagnostics.sessionTimeouts;
    d.sessionAbortCount = diagnostics.sessionAborts;
    d.currentSubscriptionCount = static_cast<uint32_t>(subscriptions.size());
    d.cumulatedSubscriptionCount = nextSubscriptionId - 1;
    // A set counts distinct intervals: subscriptions at 100, 100 and 500 ms give a
    // PublishingIntervalCount of 2.
    std::set<Millis> intervals;
    for (const auto& [id, sub] : subscriptions) intervals.insert(sub->publishingInterval);
    d.publishingIntervalCount = static_cast<uint32_t>(intervals.size());
    d.securityRejectedRequestsCount = diagnostics.securityRejectedRequests;
    d.rejectedRequestsCount = diagnostics.rejectedRequests;
    return d;
}

// Status ids are answered from config, startTime, state and a single `now`, so ServerStatus and
// its CurrentTime child agree within one call. The diagnostics summary is built only for ids the
// first switch does not handle; an id that neither switch handles returns a default DataValue.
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
    case ids::Server_ServerStatus: {
        ServerStatusDataType st;
        st.startTime = startTime;
        st.currentTime = now;
        st.state = state;
        st.buildInfo = b;
        st.secondsTillShutdown = 0;
        // The reason is given with an empty locale; the same form is returned for the
        // ShutdownReason child below.
        st.shutdownReason = LocalizedText{"", shutdownReason};
        return good(scalar(wrap(st)));
    }
    case ids::Server_ServerStatus_StartTime: return good(scalar(startTime));
    case ids::Server_ServerStatus_CurrentTime: return good(scalar(now));
    case ids::Server_ServerStatus_State: return good(scalar<int32_t>(static_cast<int32_t>(state)));
    case ids::Server_ServerStatus_BuildInfo: return good(scalar(wrap(b)));
    case ids::Server_ServerStatus_BuildInfo_ProductName: return good(scalar<String>(b.productName));
    case ids::Server_ServerStatus_BuildInfo_ProductUri: return good(scalar<String>(b.productUri));
    case ids::Server_ServerStatus_BuildInfo_ManufacturerName: return good(scalar<String>(b.manufacturerName));
    case ids::Server_ServerStatus_BuildInfo_SoftwareVersion: return good(scalar<String>(b.softwareVersion));
    case ids::Server_ServerStatus_BuildInfo_BuildNumber: return good(scalar<String>(b.buildNumber));
    case ids::Server_ServerStatus_BuildInfo_BuildDate: return good(scalar(b.buildDate));
    case ids::Server_ServerStatus_SecondsTillShutdown: return good(scalar<uint32_t>(0));
    case ids::Server_ServerStatus_ShutdownReason: return good(scalar(LocalizedText{"", shutdownReason}));
    // Per session and per subscription: not for every anonymous client to see.
    case ids::Server_ServerDiagnostics_SubscriptionDiagnosticsArray:
    case ids::Server_ServerDiagnostics_SessionsDiagnosticsSummary_SessionDiagnosticsArray:
    case ids::Server_ServerDiagnostics_SessionsDiagnosticsSummary_SessionSecurityDiagnosticsArray:
        // These arrays are refused to every caller, whatever the session, rather than exposing any
        // other session's details.
        return bad(status::BadUserAccessDenied);
    default: break;
    }
    const ServerDiagnosticsSummaryDataType d = diagnosticsSummary();
    switch (id) {
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary: return good(scalar(wrap(d)));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_ServerViewCount: return good(scalar(d.serverViewCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSessionCount:
        return good(scalar(d.currentSessionCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_CumulatedSessionCount:
        return good(scalar(d.cumulatedSessionCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_SecurityRejectedSessionCount:
        return good(scalar(d.securityRejectedSessionCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedSessionCount:
        return good(scalar(d.rejectedSessionCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_SessionTimeoutCount:
        return good(scalar(d.sessionTimeoutCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_SessionAbortCount:
        return good(scalar(d.sessionAbortCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_PublishingIntervalCount:
        return good(scalar(d.publishingIntervalCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSubscriptionCount:
        return good(scalar(d.currentSubscriptionCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_CumulatedSubscriptionCount:
        return good(scalar(d.cumulatedSubscriptionCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_SecurityRejectedRequestsCount:
        return good(scalar(d.securityRejectedRequestsCount));
    case ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedRequestsCount:
        return good(scalar(d.rejectedRequestsCount));
    default: return DataValue();
    }
}

uint32_t Server::Impl::resolveApp(const NodeId& id, ItemHandle& handle, uint8_t& access) {
    // Only namespace 1 is passed to the application. Good and Bad codes from it pass through, and
    // any other code (such as an Uncertain one) becomes BadNodeIdUnknown, so callers need only
    // compare with Good.
    if (!app || id.ns != 1) return status::BadNodeIdUnknown;
    uint32_t rc = app->ResolveNodeId(id, handle, access);
    return rc == status::Good ? rc : (StatusCode{rc}.isBad() ? rc : status::BadNodeIdUnknown);
}

DataValue Server::Impl::readValue(const NodeId& id) { return readValueOf(space.find(id), id); }

// A local node that is not an application item answers from the server variables, then its source
// callback, then its stored value; a null node or an application item goes to the application,
// which must grant read access before Read is called.
DataValue Server::Impl::readValueOf(const Node* n, const NodeId& id) {
    if (n && !n->appItem) {
        if (n->nodeClass != NodeClass::Variable && n->nodeClass != NodeClass::VariableType)
            return bad(status::BadAttributeIdInvalid);
        // Server variables are checked before the source callback and the stored value, so any
        // value initServerNodes stored for such an id is never returned.
        if (id.ns == 0 && isServerVariable(id.numeric)) return serverVariable(id.numeric);
        if (n->source) return n->source();
        return n->value;
    }
    ItemHandle h = 0;
    uint8_t access = 0;
    uint32_t rc = resolveApp(id, h, access);
    if (rc != status::Good) return bad(rc);
    if (!(access & kAccessRead)) return bad(status::BadNotReadable);
    return app->Read(h);
}

DataValue Server::Impl::readAttribute(const ReadValueId& r, TimestampsToReturn ts, DateTime now,
                                      const Session* session) {
    // Resolution order: a local node that is not an application item is used as is; otherwise the
    // id must resolve in the application, and an id with no local node is given a synthetic
    // Variable node that lives in `synthetic` until this function returns.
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
            // The browse and display names come from the id's text, e.g. an id with text
            // "Pump1.Speed" gets BrowseName 1:"Pump1.Speed".
            synthetic->browseName = QualifiedName{1, r.nodeId.text};
            synthetic->displayName = LocalizedText{"", r.nodeId.text};
            synthetic->appItem = true;
            n = &*synthetic;
        }
    }
    // Index ranges apply only to the Value attribute; any other attribute with a range fails
    // before the attribute switch.
    if (!r.indexRange.empty() && r.attributeId != attribute::Value) return bad(status::BadIndexRangeNoData);
    bool variable = n->nodeClass == NodeClass::Variable || n->nodeClass == NodeClass::VariableType;
    bool type = n->nodeClass == NodeClass::ObjectType || n->nodeClass == NodeClass::VariableType ||
                n->nodeClass == NodeClass::ReferenceType || n->nodeClass == NodeClass::DataType;
    // Application items take their access from the application's resolution, not from the node's
    // stored accessLevel.
    uint8_t access = n->appItem ? appAccess : n->accessLevel;
    switch (r.attributeId) {
    case attribute::NodeId: return good(scalar(n->id));
    case attribute::NodeClass: return good(scalar<int32_t>(static_cast<int32_t>(n->nodeClass)));
    case attribute::BrowseName: return good(scalar(n->browseName));
    case attribute::DisplayName: return good(scalar(n->displayName));
    case attribute::Description: return good(scalar(LocalizedText{}));
    case attribute::WriteMask:
    case attribute::UserWriteMask: return good(scalar<uint32_t>(0));
    case attribute::IsAbstract: return type ? good(scalar(n->isAbstract)) : bad(status::BadAttributeIdInvalid);
    case attribute::Symmetric:
        return n->nodeClass == NodeClass::ReferenceType ? good(scalar(n->symmetric))
                                                        : bad(status::BadAttributeIdInvalid);
    case attribute::InverseName:
        return n->nodeClass == NodeClass::ReferenceType ? good(scalar(n->inverseName))
                                                        : bad(status::BadAttributeIdInvalid);
    case attribute::EventNotifier:
        return n->nodeClass == NodeClass::Object ? good(scalar(n->eventNotifier)) : bad(status::BadAttributeIdInvalid);
    case attribute::Value: {
        if (!variable) return bad(status::BadAttributeIdInvalid);
        if (!r.dataEncoding.name.empty() && r.dataEncoding.name != "Default Binary")
            return bad(status::BadDataEncodingUnsupported);
        // Passing null for the synthetic node sends readValueOf straight to application
        // resolution, since that node is not in the address space.
        DataValue dv = readValueOf(synthetic ? nullptr : n, n->id);
        // A range is applied only to a readable value; if cutting fails, the whole result is
        // replaced by that status with no value.
        if (!r.indexRange.empty() && !dv.status.isBad()) {
            const uint32_t rc = applyIndexRange(r.indexRange, dv.value);
            if (rc != status::Good) return bad(rc);
        }
        // Source keeps only the source stamp, Server swaps it for a server stamp, Both adds a
        // server stamp and fills a missing source stamp with it, and Neither clears the source
        // stamp.
        if (ts == TimestampsToReturn::Server || ts == TimestampsToReturn::Neither) {
            dv.sourceTimestamp = DateTime{};
            dv.sourcePicoseconds = 0;
        }
        if (ts == TimestampsToReturn::Server || ts == TimestampsToReturn::Both) {
            // read() passes one `now` for the whole request; a zero `now` falls back to the
            // current time.
            dv.serverTimestamp = now.ticks ? now : DateTime::now();
            if (dv.sourceTimestamp.ticks == 0 && ts == TimestampsToReturn::Both)
                dv.sourceTimestamp = dv.serverTimestamp;
        }
        return dv;
    }
    case attribute::DataType: {
        if (!variable) return bad(status::BadAttributeIdInvalid);
        // An item's type may follow the application's mode, so it is asked each time, the
        // same whether the item was browsed or not.
        return good(scalar(n->appItem ? app->DataType(appHandle) : n->dataType));
    }
    case attribute::ValueRank:
        return variable ? good(scalar<int32_t>(n->valueRank)) : bad(status::BadAttributeIdInvalid);
    case attribute::ArrayDimensions:
        if (!variable) return bad(status::BadAttributeIdInvalid);
        // A positive rank yields one zero per dimension, e.g. rank 2 gives [0, 0], zero meaning
        // the length of that dimension is not fixed.
        if (n->valueRank <= 0) return good(Variant{});  // scalar, or no fixed rank: null
        return good(Variant::arrayOf<uint32_t>(std::vector<uint32_t>(static_cast<size_t>(n->valueRank), 0u)));
    case attribute::AccessLevel:
        return n->nodeClass == NodeClass::Variable ? good(scalar<uint8_t>(access)) : bad(status::BadAttributeIdInvalid);
    case attribute::UserAccessLevel:
        if (n->nodeClass != NodeClass::Variable) return bad(status::BadAttributeIdInvalid);
        // For application items with a session, the access is narrowed by the application's
        // per-user level, e.g. 0x03 & 0x01 gives 0x01; local nodes and sessionless reads report
        // the node's level unchanged.
        if (n->appItem && session) access &= app->UserAccessLevel(session->info(), appHandle, appAccess);
        return good(scalar<uint8_t>(access));
    case attribute::MinimumSamplingInterval:
        return n->nodeClass == NodeClass::Variable ? good(scalar<double>(config.limits.minSamplingIntervalMs))
                                                   : bad(status::BadAttributeIdInvalid);
    case attribute::Historizing:
        return n->nodeClass == NodeClass::Variable ? good(scalar(false)) : bad(status::BadAttributeIdInvalid);
    case attribute::ContainsNoLoops:
        return n->nodeClass == NodeClass::View ? good(scalar(true)) : bad(status::BadAttributeIdInvalid);
    default: return bad(status::BadAttributeIdInvalid);
    }
}

// Checks run in order: decoding, empty list, too many nodes, negative maxAge, out-of-range
// TimestampsToReturn; any failure faults the whole request. Otherwise every item gets its own
// result, in request order.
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
    for (const auto& r : req.nodesToRead)
        resp.results.push_back(readAttribute(r, req.timestampsToReturn, now, ctx.session));
    respond(ctx, resp);
}

// Only the Value attribute is writable. For any other attribute an unknown id gives
// BadNodeIdUnknown, a defined attribute id gives BadNotWritable, and anything else gives
// BadAttributeIdInvalid.
uint32_t Server::Impl::writeAttribute(const WriteValue& w, const Session& session) {
    if (w.attributeId != attribute::Value) {
        const Node* n = space.find(w.nodeId);
        if (!n) {
            ItemHandle h;
            uint8_t a;
            // Every failure to resolve here, including Bad codes from the application, is reported
            // as BadNodeIdUnknown.
            if (resolveApp(w.nodeId, h, a) != status::Good) return status::BadNodeIdUnknown;
        }
        return w.attributeId >= attribute::NodeId && w.attributeId <= attribute::AccessLevelEx
                   ? status::BadNotWritable
                   : status::BadAttributeIdInvalid;
    }
    if (!w.indexRange.empty()) return status::BadWriteNotSupported;
    Node* n = space.find(w.nodeId);
    if (n && !n->appItem) {
        if (n->nodeClass != NodeClass::Variable) return status::BadAttributeIdInvalid;
        if (!(n->accessLevel & kAccessWrite)) return status::BadNotWritable;
        const Variant& v = w.value.value;
        // A node with an empty value accepts any type and its first write fixes it; after that, a
        // node holding a scalar Int32, for example, refuses a Double or an Int32 array.
        if (!n->value.value.isEmpty() && (v.type() != n->value.value.type() || v.isArray != n->value.value.isArray))
            return status::BadTypeMismatch;
        // The client's whole DataValue is stored, status and timestamps included; only a missing
        // source timestamp is filled with the current time.
        n->value = w.value;
        if (n->value.sourceTimestamp.ticks == 0) n->value.sourceTimestamp = DateTime::now();
        return status::Good;
    }
    ItemHandle h = 0;
    uint8_t access = 0;
    uint32_t rc = resolveApp(w.nodeId, h, access);
    if (rc != status::Good) return rc;
    if (!(access & kAccessWrite)) return status::BadNotWritable;
    const SessionInfo who = session.info();
    // The per-user level is checked after the item's own access level, and a refusal is reported
    // to the application through WriteRefused before BadUserAccessDenied is returned.
    if (!(app->UserAccessLevel(who, h, access) & kAccessWrite)) {
        app->WriteRefused(who, h, w.nodeId);
        return status::BadUserAccessDenied;
    }
    // The application's status from Write is returned to the client unchanged.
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
    // Unlike read, which passes ctx.session on as a pointer that may be null, write dereferences
    // it, so the request must arrive with a session; results keep the order of nodesToWrite.
    for (const auto& w : req.nodesToWrite) resp.results.push_back(StatusCode{writeAttribute(w, *ctx.session)});
    respond(ctx, resp);
}

}  // namespace opcua
