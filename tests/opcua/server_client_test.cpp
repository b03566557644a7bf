// Our client against our server on loopback: services, subscriptions, users, limits and
// what a misbehaving peer gets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "opcua/client.h"
#include "process_stats.h"
#include "opcua/node_ids.h"
#include "opcua/server.h"
#include "server_object_reference.h"
#include "test_app.h"

using namespace opcua;
using namespace std::chrono_literals;

namespace {

// Waits (bounded) until `pred` holds; the predicate is checked under the lock.
class Waiter {
public:
    // Runs f while holding the mutex and then wakes every waiter, so a predicate checked in
    // waitFor under the same lock sees what f changed. Client callbacks on other threads store
    // their results only through here.
    template <class F>
    void update(F&& f) {
        std::lock_guard<std::mutex> lock(m_);
        f();
        cv_.notify_all();
    }
    // Returns true as soon as the predicate holds, or false once the timeout passes (10 s unless
    // another is given). The predicate form of wait_for checks it again after every wake-up,
    // spurious ones included, and once more at the timeout.
    template <class P>
    bool waitFor(P&& pred, std::chrono::seconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, pred);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
};

// A reporting item on the Value of `node`, sampled every 50 ms with a queue of one.
MonitoredItemCreateRequest valueItem(const NodeId& node, uint32_t clientHandle = 0) {
    // The client handle comes back in every notification for this item, which is how a test tells
    // its items apart. For example, the publish tests give item i the handle i and then count the
    // distinct handles they receive.
    MonitoredItemCreateRequest m;
    m.itemToMonitor.nodeId = node;
    m.itemToMonitor.attributeId = attribute::Value;
    m.monitoringMode = MonitoringMode::Reporting;
    m.requestedParameters.clientHandle = clientHandle;
    m.requestedParameters.samplingInterval = 50;
    m.requestedParameters.queueSize = 1;
    return m;
}

// Each test either calls startServer or builds its own Server into the same member. TearDown
// handles both cases, and it also handles a test that made no server at all.
class ServerClient : public ::testing::Test {
protected:
    // Builds a new Server that replaces any earlier one and hands it the test app's namespace. It
    // then adds 30 read-write variables, Stored.0 to Stored.29, each starting at its own index as
    // a double. Later tests rely on these starting values: Stored.2 reads 2.0, Stored.3 reads 3.0
    // and Stored.5 reads 5.0.
    void startServer(ServerConfig c = opcua_test::testServerConfig()) {
        server = std::make_unique<Server>(c);
        server->setAppNamespace(&app);
        for (int i = 0; i < 30; ++i)
            server->addVariable(NodeId(1, "Stored." + std::to_string(i)), "Stored" + std::to_string(i),
                                NodeId(0, ids::ObjectsFolder), DataValue{Variant::of<double>(i), {}, {}, {}, 0, 0},
                                kAccessRead | kAccessWrite);
        // The url depends on the port of the running server, so it is built only after start
        // succeeds.
        ASSERT_EQ(server->start(), status::Good);
        url = "opc.tcp://127.0.0.1:" + std::to_string(server->port());
    }
    // The client disconnects before the server stops. The null check covers tests that failed
    // before any server was made.
    void TearDown() override {
        client.disconnect();
        if (server) server->stop();
    }
    // Declared before server, so it is destroyed after it. The server is handed a pointer to it in
    // startServer.
    opcua_test::TestApp app;
    std::unique_ptr<Server> server;
    Client client;
    std::string url;
};

TEST_F(ServerClient, connectsAndBrowsesTheStandardAndApplicationNodes) {
    // The first Browse of Objects fills the application tree. The second Browse of Objects checks
    // through app.fills that no second fill takes place.
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    std::vector<ReferenceDescription> refs;
    ASSERT_EQ(client.browse(NodeId(0, ids::RootFolder), refs), status::Good);
    std::vector<std::string> names;
    for (auto& r : refs) names.push_back(r.browseName.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Objects"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Types"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Views"), names.end());
    ASSERT_EQ(client.browse(NodeId(0, ids::ObjectsFolder), refs), status::Good);
    names.clear();
    for (auto& r : refs) names.push_back(r.browseName.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Server"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "COM1"), names.end());
    ASSERT_EQ(client.browse(NodeId(0, ids::ObjectsFolder), refs), status::Good);
    EXPECT_EQ(app.fills, 1) << "the tree is filled at the first Browse only";
    // The device branch has exactly two children. The first one listed is the one whose name sorts
    // first.
    ASSERT_EQ(client.browse(NodeId(1, "COM1.Dev[1]"), refs), status::Good);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].nodeClass, NodeClass::Variable);
    EXPECT_EQ(refs[0].browseName.name, "Command") << "a branch lists its names sorted";
    server->stop();  // the tree's results are read once the server thread has ended
    EXPECT_EQ(app.duplicates,
              (std::vector<uint32_t>{status::BadBrowseNameDuplicated, status::BadBrowseNameDuplicated}));
    // A fresh server on a new port replaces the stopped one, so the client connects again to the
    // rebuilt url.
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    EXPECT_EQ(client.browse(NodeId(1, "nowhere"), refs), status::BadNodeIdUnknown);
    // The reference type hierarchy is browsable from its root.
    ASSERT_EQ(client.browse(NodeId(0, ids::References), refs), status::Good);
    EXPECT_FALSE(refs.empty());
}

// One instrument of 30,000 channels added in shuffled order: the first Browse fills the
// branch at once (it took minutes when every add compared every sibling) and lists it in
// name order, letter case ignored, with each name once.
class LargeBranchApp : public opcua_test::TestApp {
public:
    // Adds the Big folder, then kChannels items in a permuted order. Even indices get a Latin "k"
    // prefix and odd ones a Cyrillic capital "К". Three more adds follow, and their statuses are
    // kept in duplicates.
    void FillBrowseTree(opcua::BrowseTreeBuilder& tree) override {
        tree.addFolder(NodeId(1, "Big"), "Big", NodeId(0, ids::ObjectsFolder));
        std::vector<int> order(kChannels);
        // Worked values: i=1 gives 7919, i=2 gives 15838, and i=4 gives 31676 mod 30000 = 1676.
        // Because 7919 shares no factor with 30000, each index from 0 to 29999 appears exactly
        // once.
        for (int i = 0; i < kChannels; ++i) order[i] = (i * 7919) % kChannels;  // 7919 is prime
        for (int i : order) {
            const std::string name = (i % 2 ? "К" : "k") + std::to_string(i);
            tree.addItem(NodeId(1, "Big." + name), name, NodeId(1, "Big"), NodeId(0, ids::String), kAccessRead);
        }
        // The Cyrillic lowercase "к1" differs from the existing "К1" (1 is odd) only in letter
        // case. The case-blind comparison therefore reports a duplicate.
        duplicates.push_back(tree.addItem(NodeId(1, "Big.к1"), "к1", NodeId(1, "Big"), NodeId(0, ids::String), 1));
        // The Latin capital "K2" matches the existing "k2" (2 is even) once case is ignored, so
        // this add is also refused.
        duplicates.push_back(tree.addItem(NodeId(1, "Big.K2"), "K2", NodeId(1, "Big"), NodeId(0, ids::String), 1));
        // A bare "k" matches no existing name, so this add succeeds. That is why the branch ends
        // with kChannels + 1 items.
        duplicates.push_back(tree.addItem(NodeId(1, "Big.k"), "k", NodeId(1, "Big"), NodeId(0, ids::String), 1));
    }
    static constexpr int kChannels = 30000;
};

TEST_F(ServerClient, aLargeBranchFillsAtOnceAndListsItsNamesInOrderOnce) {
    // The namespace is a local of the test body, so this test builds its own server instead of
    // calling startServer.
    LargeBranchApp big;
    server = std::make_unique<Server>(opcua_test::testServerConfig());
    server->setAppNamespace(&big);
    ASSERT_EQ(server->start(), status::Good);
    ASSERT_EQ(client.connect("opc.tcp://127.0.0.1:" + std::to_string(server->port()), "probe"), status::Good);
    std::vector<ReferenceDescription> refs;
    // This first Browse triggers the fill of all 30,000 items, so the time it takes is bounded
    // only by the test's own run time.
    ASSERT_EQ(client.browse(NodeId(1, "Big"), refs), status::Good);
    // The kChannels generated names plus the one "k" that was accepted; the two refused adds do
    // not appear.
    ASSERT_EQ(refs.size(), static_cast<size_t>(LargeBranchApp::kChannels + 1));
    // Expected: Latin "k..." before Cyrillic "к..." (by their bytes), each group by its digits.
    std::vector<std::string> names{"k"}, listed;
    for (int i = 0; i < LargeBranchApp::kChannels; ++i) names.push_back((i % 2 ? "К" : "k") + std::to_string(i));
    // The key turns a leading Cyrillic capital into its lowercase form. That capital takes two
    // bytes in UTF-8, hence substr(2), so "К1" keys as "к1". A Latin 'k' is a single byte below
    // any Cyrillic lead byte, so all Latin names sort first. Within each group the comparison goes
    // character by character, so "k10" comes before "k2", and "k" comes before both as their
    // prefix.
    const auto key = [](const std::string& n) { return n.rfind("К", 0) == 0 ? "к" + n.substr(2) : n; };
    std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    for (const auto& r : refs) listed.push_back(r.browseName.name);
    EXPECT_TRUE(listed == names) << "a branch lists its names in order";
    // The namespace must outlive the server, which lets go of it as it ends.
    server.reset();
    EXPECT_EQ(big.duplicates,
              (std::vector<uint32_t>{status::BadBrowseNameDuplicated, status::BadBrowseNameDuplicated, status::Good}));
}

TEST_F(ServerClient, browseFollowsContinuationPointsWhenResultsAreLimited) {
    ServerConfig c = opcua_test::testServerConfig();
    // With at most 4 references per call, the 32 or more children of Objects need at least 8
    // calls. client.browse has to gather them through BrowseNext.
    c.limits.maxBrowseResultsPerCall = 4;
    startServer(c);
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    std::vector<ReferenceDescription> refs;
    ASSERT_EQ(client.browse(NodeId(0, ids::ObjectsFolder), refs), status::Good);
    EXPECT_GE(refs.size(), 32u);  // 30 stored variables, Server, COM1
    BrowseNextRequest bad;
    BrowseNextResponse badResp;
    // An unknown continuation point fails only its own result. The service call as a whole still
    // returns Good, as the next line checks.
    bad.continuationPoints = {ByteString{"bogus"}};
    ASSERT_EQ(client.call(bad, badResp), status::Good);
    EXPECT_EQ(badResp.results[0].statusCode.code, status::BadContinuationPointInvalid);

    // A client's own limit, below the server's, holds for every BrowseNext of that Browse.
    BrowseRequest one;
    // A client limit of 1 is below the server's limit. Each BrowseNext below must also return
    // exactly one reference, showing that the limit stays with the continuation point.
    one.requestedMaxReferencesPerNode = 1;
    one.nodesToBrowse.resize(1);
    one.nodesToBrowse[0].nodeId = NodeId(0, ids::ObjectsFolder);
    one.nodesToBrowse[0].browseDirection = BrowseDirection::Forward;
    // (no comment)
    one.nodesToBrowse[0].resultMask = 0x3F;
    BrowseResponse first;
    ASSERT_EQ(client.call(one, first), status::Good);
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_EQ(first.results[0].references.size(), 1u);
    ByteString cp = first.results[0].continuationPoint;
    // Three rounds, each requiring a non-empty continuation point first. Objects has more than
    // four children, so the chain must not end early.
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(cp.data.empty());
        BrowseNextRequest next;
        next.continuationPoints = {cp};
        BrowseNextResponse nextResp;
        ASSERT_EQ(client.call(next, nextResp), status::Good);
        ASSERT_EQ(nextResp.results.size(), 1u);
        EXPECT_EQ(nextResp.results[0].references.size(), 1u) << "BrowseNext " << i;
        cp = nextResp.results[0].continuationPoint;
    }
}

TEST_F(ServerClient, oneBrowseOfManyLargeBranchesGetsAContinuationPointForEach) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    BrowseRequest req;
    req.requestedMaxReferencesPerNode = 1;  // Root has three children: each branch is "large"
    BrowseDescription root;
    root.nodeId = NodeId(0, ids::RootFolder);
    root.browseDirection = BrowseDirection::Forward;
    root.referenceTypeId = NodeId(0, ids::HierarchicalReferences);
    root.includeSubtypes = true;
    root.resultMask = 0x3F;
    // Sixty copies of the same Root browse, each limited to one of Root's three children. Every
    // result must therefore come back Good and carry its own continuation point, so the server has
    // to hold 60 of them at once.
    req.nodesToBrowse.assign(60, root);
    BrowseResponse resp;
    ASSERT_EQ(client.call(req, resp), status::Good);
    ASSERT_EQ(resp.results.size(), 60u);
    for (const auto& r : resp.results) {
        EXPECT_EQ(r.statusCode.code, status::Good);
        EXPECT_FALSE(r.continuationPoint.data.empty());
    }
}

TEST_F(ServerClient, readsServerStatusAndAttributesOfEveryNodeClass) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    DataValue dv;
    // ServerStatus comes back as an ExtensionObject. unwrap decodes it into the structure and
    // fails if the body does not match.
    ASSERT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus), dv), status::Good);
    ServerStatusDataType st;
    ASSERT_TRUE(dv.value.get<ExtensionObject>());
    ASSERT_TRUE(unwrap(*dv.value.get<ExtensionObject>(), st));
    EXPECT_EQ(st.state, ServerState::Running);
    EXPECT_EQ(st.buildInfo.manufacturerName, "Varnex`s production Ltd.");
    EXPECT_EQ(st.buildInfo.softwareVersion, "1.0.11");

    struct Case {
        NodeId node;
        uint32_t attribute;
        uint32_t status;
    } cases[] = {
        {NodeId(0, ids::ObjectsFolder), 1, status::Good},                    // NodeId of an object
        {NodeId(0, ids::ObjectsFolder), 13, status::BadAttributeIdInvalid},  // objects have no value
        {NodeId(0, ids::ObjectsFolder), 12, status::Good},                   // EventNotifier
        {NodeId(0, ids::HierarchicalReferences), 10, status::Good},          // InverseName of a reference type
        {NodeId(0, ids::HierarchicalReferences), 8, status::Good},           // IsAbstract
        {NodeId(0, ids::Double), 8, status::Good},                           // IsAbstract of a data type
        {NodeId(0, ids::Server_NamespaceArray), 14, status::Good},           // DataType
        {NodeId(0, ids::Server_NamespaceArray), 17, status::Good},           // AccessLevel
        {NodeId(1, "COM1.Dev[1].Value"), 13, status::Good},
        {NodeId(1, "COM1.Dev[1].Value"), 14, status::Good},
        {NodeId(1, "COM1.Dev[1].Value"), 99, status::BadAttributeIdInvalid},
        {NodeId(1, "unknown"), 13, status::BadNodeIdUnknown},
        {NodeId(7, 1), 1, status::BadNodeIdUnknown},
        {NodeId(1, "COM1.Dev[1].Value"), 16, status::Good},  // ArrayDimensions of a scalar
        {NodeId(0, ids::Server_ServerStatus), 16, status::Good},
        {NodeId(0, ids::Server_NamespaceArray), 16, status::Good},  // of a one-dimensional array
    };
    // Built in case order, so out[i] answers cases[i] and the checks by index below line up with
    // the table.
    std::vector<ReadValueId> nodes;
    for (auto& c : cases) {
        ReadValueId r;
        r.nodeId = c.node;
        r.attributeId = c.attribute;
        nodes.push_back(r);
    }
    std::vector<DataValue> out;
    ASSERT_EQ(client.read(nodes, out), status::Good);
    // (no comment)
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].status.code, cases[i].status)
            << cases[i].node.toString() << " attribute " << cases[i].attribute;
    // Index 6 is the DataType read of NamespaceArray.
    EXPECT_EQ(*out[6].value.get<NodeId>(), NodeId(0, ids::String));  // NamespaceArray holds Strings
    // Index 9 is the DataType read of the device's Value item.
    EXPECT_EQ(*out[9].value.get<NodeId>(), NodeId(0, ids::Double));  // the item's declared type
    EXPECT_TRUE(out[13].value.isEmpty()) << "scalars have null ArrayDimensions";
    // Index 14 is the ArrayDimensions read of ServerStatus, which is expected to be empty.
    EXPECT_TRUE(out[14].value.isEmpty());
    // Index 15 is the ArrayDimensions read of NamespaceArray: an array that holds one dimension.
    ASSERT_TRUE(out[15].value.isArray);
    EXPECT_EQ(out[15].value.array.size(), 1u);
}

// Every node of the standard Server object: what we serve matches the reference node set in
// class, name, place, type and value type; what we leave out is optional.
TEST_F(ServerClient, serverObjectMatchesTheReferenceNodeSet) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    const auto& reference = opcua_test::kReferenceServerNodes;
    // Reads a single attribute of every reference node in one request. The resize pads the result
    // if the server answered fewer values, so indexing by reference position stays in range and
    // any gap shows up as a failed check, not a crash.
    auto readAll = [&](uint32_t attribute) {
        std::vector<ReadValueId> nodes;
        for (const auto& r : reference) {
            ReadValueId v;
            v.nodeId = NodeId(0, r.id);
            v.attributeId = attribute;
            nodes.push_back(v);
        }
        std::vector<DataValue> out;
        EXPECT_EQ(client.read(nodes, out), status::Good);
        out.resize(std::size(reference));
        return out;
    };
    const auto nodeClass = readAll(2), browseName = readAll(3), value = readAll(13), dataType = readAll(14),
               valueRank = readAll(15);
    std::map<uint32_t, std::vector<ReferenceDescription>> children;
    size_t served = 0;
    for (size_t i = 0; i < std::size(reference); ++i) {
        const auto& r = reference[i];
        SCOPED_TRACE(std::string(r.browseName) + " i=" + std::to_string(r.id));
        // A node the server does not know must be one the reference set marks as optional. It is
        // skipped from every further check.
        if (nodeClass[i].status.code == status::BadNodeIdUnknown) {
            EXPECT_FALSE(r.mandatory) << "a mandatory node is missing";
            continue;
        }
        ++served;
        ASSERT_TRUE(nodeClass[i].value.get<int32_t>());
        EXPECT_EQ(*nodeClass[i].value.get<int32_t>(), r.nodeClass);
        ASSERT_TRUE(browseName[i].value.get<QualifiedName>());
        EXPECT_EQ(browseName[i].value.get<QualifiedName>()->name, r.browseName);
        // Each parent is browsed only once; the results are cached in children by parent id for
        // its other children.
        if (!children.count(r.parent)) {
            EXPECT_EQ(client.browse(NodeId(0, r.parent), children[r.parent]), status::Good);
        }
        const auto& siblings = children[r.parent];
        auto found = std::find_if(siblings.begin(), siblings.end(),
                                  [&](const ReferenceDescription& d) { return d.nodeId.nodeId == NodeId(0, r.id); });
        ASSERT_NE(found, siblings.end()) << "not below its parent";
        EXPECT_EQ(found->referenceTypeId, NodeId(0, r.referenceType));
        EXPECT_EQ(found->typeDefinition.nodeId, NodeId(0, r.typeDefinition));
        // Only nodes whose class is 2 go on to have their data type, value rank and value checked.
        if (r.nodeClass != 2) continue;
        EXPECT_EQ(*dataType[i].value.get<NodeId>(), NodeId(0, r.dataType));
        EXPECT_EQ(*valueRank[i].value.get<int32_t>(), r.valueRank);
        const DataValue& v = value[i];
        // A value refused to this session is accepted, and the rest of the checks for that node
        // are skipped.
        if (v.status.code == status::BadUserAccessDenied) continue;  // per-session diagnostics
        ASSERT_EQ(v.status.code, status::Good);
        EXPECT_FALSE(v.value.isEmpty()) << "no value";
        // valueRank 1 or more must come with an array value, and anything lower with a scalar.
        EXPECT_EQ(v.value.isArray, r.valueRank >= 1);
        // A builtinType of 0 in the reference entry means its variant type is not compared.
        if (r.builtinType) {
            EXPECT_EQ(static_cast<int>(v.value.type()), r.builtinType);
        }
    }
    const auto mandatory =
        std::count_if(std::begin(reference), std::end(reference), [](const auto& r) { return r.mandatory; });
    // served counts every node that was found. Exceeding the mandatory count shows that optional
    // nodes were walked too, not just the required ones.
    EXPECT_GT(served, static_cast<size_t>(mandatory)) << "the walk saw what we serve";
}

TEST_F(ServerClient, diagnosticsCountAndBuildDateIsTheBuildsTime) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    uint32_t sub = 0;
    // One subscription, so the subscription and publishing-interval counters below each read 1.
    ASSERT_EQ(client.createSubscription(
                  500, [](uint32_t, const DataValue&) {}, sub),
              status::Good);
    Client intruder;  // its session is created, then refused at activation
    // This connection creates a session that is then refused. That one refusal feeds the
    // session-abort, rejected-session and security-rejected counters, and it counts once among the
    // rejected requests.
    EXPECT_EQ(intruder.connect(url, "intruder", "operator", "wrong"), status::BadUserAccessDenied);
    std::vector<DataValue> none;
    // An empty Read is a rejected request. Together with the refused activation it makes the
    // expected count of 2.
    EXPECT_EQ(client.read({}, none), status::BadNothingToDo);
    DataValue dv;
    ServerDiagnosticsSummaryDataType d;
    // The intruder's session was never activated: it goes with the intruder's connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls for up to 5 s, because the refused session is removed only when its connection goes,
    // and that happens asynchronously to this client.
    do {
        ASSERT_EQ(client.readValue(NodeId(0, ids::Server_ServerDiagnostics_ServerDiagnosticsSummary), dv),
                  status::Good);
        ASSERT_TRUE(dv.value.get<ExtensionObject>());
        ASSERT_TRUE(unwrap(*dv.value.get<ExtensionObject>(), d));
    } while (d.currentSessionCount != 1u && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(d.currentSessionCount, 1u);
    EXPECT_EQ(d.sessionAbortCount, 1u);
    // Two sessions were ever created: the probe's and the refused one.
    EXPECT_EQ(d.cumulatedSessionCount, 2u);
    EXPECT_EQ(d.rejectedSessionCount, 1u);
    EXPECT_EQ(d.securityRejectedSessionCount, 1u);
    EXPECT_EQ(d.currentSubscriptionCount, 1u);
    EXPECT_EQ(d.cumulatedSubscriptionCount, 1u);
    EXPECT_EQ(d.publishingIntervalCount, 1u);
    EXPECT_EQ(d.rejectedRequestsCount, 2u);  // the refused activation and the empty Read
    EXPECT_EQ(d.securityRejectedRequestsCount, 1u);
    ASSERT_EQ(
        client.readValue(NodeId(0, ids::Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedSessionCount), dv),
        status::Good);  // the same as a variable
    EXPECT_EQ(*dv.value.get<uint32_t>(), 1u);

    // Reads the modification time of the running test executable.
    struct stat st {};
    ASSERT_EQ(stat("/proc/self/exe", &st), 0);
    DataValue built, started;
    ASSERT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus_BuildInfo_BuildDate), built), status::Good);
    ASSERT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus_StartTime), started), status::Good);
    // The build date, in whole seconds, must equal that modification time, and it must lie before
    // the server's start time.
    EXPECT_EQ(built.value.get<DateTime>()->toUnixMillis() / 1000, st.st_mtim.tv_sec);
    EXPECT_LT(built.value.get<DateTime>()->ticks, started.value.get<DateTime>()->ticks);
}

TEST_F(ServerClient, indexRangeReadsPartsOfArrays) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    struct Case {
        NodeId node;
        const char* range;
        uint32_t status;
        size_t elements;
    } cases[] = {
        {NodeId(0, ids::Server_NamespaceArray), "1", status::Good, 1},  // NamespaceArray: our namespace alone
        {NodeId(0, ids::Server_NamespaceArray), "0:1", status::Good, 2},
        {NodeId(0, ids::Server_NamespaceArray), "1:9", status::Good, 1},  // the end is cut to the array
        {NodeId(0, ids::Server_ServerArray), "0", status::Good, 1},       // ServerArray
        {NodeId(0, ids::Server_NamespaceArray), "2", status::BadIndexRangeNoData, 0},
        {NodeId(0, ids::Server_NamespaceArray), "0,0", status::BadIndexRangeNoData, 0},
        {NodeId(0, ids::Server_NamespaceArray), "1:1", status::BadIndexRangeInvalid, 0},
        {NodeId(0, ids::Server_NamespaceArray), "1:0", status::BadIndexRangeInvalid, 0},
        {NodeId(0, ids::Server_NamespaceArray), "-1", status::BadIndexRangeInvalid, 0},
        {NodeId(0, ids::Server_NamespaceArray), "a", status::BadIndexRangeInvalid, 0},
        {NodeId(1, "COM1.Dev[1].Value"), "0", status::BadIndexRangeNoData, 0},  // a scalar
    };
    // Each case reads the Value attribute with its own index range string. The outcome of each
    // range is reported per result, not for the whole call.
    std::vector<ReadValueId> nodes;
    for (const auto& c : cases) {
        ReadValueId r;
        r.nodeId = c.node;
        r.attributeId = attribute::Value;
        r.indexRange = c.range;
        nodes.push_back(r);
    }
    std::vector<DataValue> out;
    ASSERT_EQ(client.read(nodes, out), status::Good);
    // One result per case; the loop below relies on this to index cases.
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].range) + " of " + cases[i].node.toString());
        // Worked case: NamespaceArray holds two entries, so "1:9" is cut down to index 1 alone and
        // yields 1 element, while "2" lies past the end and has no data. "1:1" and "1:0" are
        // refused because the start must lie below the end.
        EXPECT_EQ(out[i].status.code, cases[i].status);
        if (cases[i].status == status::Good) {
            EXPECT_EQ(out[i].value.array.size(), cases[i].elements);
        }
    }
    // Index 1 of NamespaceArray is the configured namespace URI.
    EXPECT_EQ(std::get<String>(out[0].value.array[0]), opcua_test::testServerConfig().namespaceUri);
}

TEST_F(ServerClient, writesStoredAndApplicationValuesWaitingAndWithoutWaiting) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    // Stored.1 starts at 1.0. The Good write followed by a read shows that the new value was kept.
    EXPECT_EQ(client.write(NodeId(1, "Stored.1"), Variant::of<double>(2.5)), status::Good);
    DataValue dv;
    ASSERT_EQ(client.readValue(NodeId(1, "Stored.1"), dv), status::Good);
    EXPECT_EQ(*dv.value.get<double>(), 2.5);
    // A stored double refuses a String value.
    EXPECT_EQ(client.write(NodeId(1, "Stored.1"), Variant::of<String>("x")), status::BadTypeMismatch);
    // The device's Value node is readable only.
    EXPECT_EQ(client.write(NodeId(1, "COM1.Dev[1].Value"), Variant::of<double>(1)), status::BadNotWritable);
    // Command refuses an Int32, although it takes a String further down.
    EXPECT_EQ(client.write(NodeId(1, "COM1.Dev[1].Command"), Variant::of<int32_t>(1)), status::BadTypeMismatch);
    EXPECT_EQ(client.write(NodeId(1, "nothing"), Variant::of<int32_t>(1)), status::BadNodeIdUnknown);
    // Standard nodes such as NamespaceArray are not writable.
    EXPECT_EQ(client.write(NodeId(0, ids::Server_NamespaceArray), Variant::of<int32_t>(1)), status::BadNotWritable);

    Waiter w;
    // 1 is only a marker meaning the callback has not run yet. The callback replaces it with the
    // write's status under the Waiter lock.
    uint32_t result = 1;
    ASSERT_EQ(client.writeAsync(NodeId(1, "COM1.Dev[1].Command"), Variant::of<String>("1;7"),
                                [&](uint32_t rc) { w.update([&] { result = rc; }); }),
              status::Good);
    ASSERT_TRUE(w.waitFor([&] { return result != 1; }));
    EXPECT_EQ(result, status::Good);
    // The asynchronous write's value is read back, which shows it was stored before its completion
    // was reported.
    ASSERT_EQ(client.readValue(NodeId(1, "COM1.Dev[1].Command"), dv), status::Good);
    EXPECT_EQ(*dv.value.get<String>(), "1;7");
}

TEST_F(ServerClient, subscriptionDeliversChangesAndTheApplicationSeesTheLifeEvents) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    Waiter w;
    std::vector<double> values;
    std::vector<double> stored;
    uint32_t sub = 0, item = 0, item2 = 0;
    // Notifications are routed by client handle: handle 1 for the device value and any other
    // handle for Stored.2. A value that is not a double is recorded as -1.
    ASSERT_EQ(
        client.createSubscription(
            50,
            [&](uint32_t handle, const DataValue& v) {
                w.update([&] {
                    (handle == 1 ? values : stored).push_back(v.value.get<double>() ? *v.value.get<double>() : -1);
                });
            },
            sub),
        status::Good);
    ASSERT_EQ(client.addMonitoredItem(sub, NodeId(1, "COM1.Dev[1].Value"), 50, 1, item), status::Good);
    ASSERT_EQ(client.addMonitoredItem(sub, NodeId(1, "Stored.2"), 50, 2, item2), status::Good);
    // At least three device values and one stored value must arrive. The device values must
    // differ, so the application's value changes between samples.
    ASSERT_TRUE(w.waitFor([&] { return values.size() >= 3 && stored.size() >= 1; }));
    EXPECT_NE(values[0], values[1]);
    // Stored.2's initial value.
    EXPECT_EQ(stored[0], 2.0);
    // An unchanged stored value is not sent again; a written one is.
    ASSERT_EQ(client.write(NodeId(1, "Stored.2"), Variant::of<double>(9)), status::Good);
    ASSERT_TRUE(w.waitFor([&] { return stored.size() >= 2; }));
    // Exactly two entries: the initial 2.0 and the written 9. Samples of the unchanged value in
    // between sent nothing.
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1], 9.0);
    uint32_t bad = 0;
    EXPECT_EQ(client.addMonitoredItem(sub, NodeId(1, "missing"), 50, 3, bad), status::BadNodeIdUnknown);
    EXPECT_EQ(client.removeMonitoredItem(sub, item), status::Good);
    // Removing the same id a second time fails, because the first removal took it away.
    EXPECT_EQ(client.removeMonitoredItem(sub, item), status::BadMonitoredItemIdInvalid);
    EXPECT_EQ(client.deleteSubscription(sub), status::Good);
    // The disconnect and stop come first, so that the application has seen every life event before
    // the list is compared.
    client.disconnect();
    server->stop();
    auto events = app.events();
    std::vector<std::string> expected = {"session+ probe",
                                         "subscription+",
                                         "item+ ns=1;s=COM1.Dev[1].Value",
                                         "item+ ns=1;s=Stored.2",
                                         "item- ns=1;s=COM1.Dev[1].Value",
                                         "subscription-",
                                         "session- probe"};
    // Stored.2 is a stored node, still announced as a monitored item.
    EXPECT_EQ(events, expected);
}

TEST_F(ServerClient, deadbandFilterAndTriggerDecideWhatIsReported) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    Waiter w;
    std::vector<double> got;
    uint32_t sub = 0;
    ASSERT_EQ(
        client.createSubscription(
            50, [&](uint32_t, const DataValue& v) { w.update([&] { got.push_back(*v.value.get<double>()); }); }, sub),
        status::Good);
    // A raw CreateMonitoredItems call is used to get one status per item.
    CreateMonitoredItemsRequest req;
    CreateMonitoredItemsResponse resp;
    req.subscriptionId = sub;
    MonitoredItemCreateRequest m = valueItem(NodeId(1, "Stored.3"));
    DataChangeFilter f;
    f.trigger = DataChangeTrigger::StatusValue;
    f.deadbandType = 1;
    f.deadbandValue = 1.0;
    m.requestedParameters.filter = wrap(f);
    // percent is a copy of m that differs only in deadbandType.
    MonitoredItemCreateRequest percent = m;
    f.deadbandType = 2;
    percent.requestedParameters.filter = wrap(f);
    // onAttribute is a copy of m with the same filter, but on attribute 3.
    MonitoredItemCreateRequest onAttribute = m;
    onAttribute.itemToMonitor.attributeId = 3;
    req.itemsToCreate = {m, percent, onAttribute};
    ASSERT_EQ(client.call(req, resp), status::Good);
    ASSERT_EQ(resp.results.size(), 3u);
    EXPECT_EQ(resp.results[0].statusCode.code, status::Good);
    EXPECT_EQ(resp.results[1].statusCode.code, status::BadMonitoredItemFilterUnsupported);
    EXPECT_EQ(resp.results[2].statusCode.code, status::BadFilterNotAllowed);
    // Exactly one notification, the initial 3.0 of Stored.3, before any write is made.
    ASSERT_TRUE(w.waitFor([&] { return got.size() == 1; }));
    // 3.5 and 3.9 each lie within 1.0 of the reported 3.0, so neither is sent. 5.0 lies 2.0 away,
    // so it becomes the second report.
    ASSERT_EQ(client.write(NodeId(1, "Stored.3"), Variant::of<double>(3.5)), status::Good);  // within 1.0
    ASSERT_EQ(client.write(NodeId(1, "Stored.3"), Variant::of<double>(3.9)), status::Good);
    ASSERT_EQ(client.write(NodeId(1, "Stored.3"), Variant::of<double>(5.0)), status::Good);  // beyond
    ASSERT_TRUE(w.waitFor([&] { return got.size() >= 2; }));
    EXPECT_EQ(got[0], 3.0);
    EXPECT_EQ(got[1], 5.0);
}

// A subscription made with publishing disabled sends nothing, while a publishing one on the
// same node shows the server has sampled it; enabling it brings the value.
TEST_F(ServerClient, publishingModeAndIntervalAreSetAtCreationAndLater) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    Waiter w;
    std::map<uint32_t, std::vector<double>> got;  // by subscription
    // Returns a callback that files each value under the given key. Key 2 belongs to the witness
    // subscription and key 1 to the quiet one. The same item variable is reused for both monitored
    // items.
    auto collect = [&](uint32_t sub) {
        return [&, sub](uint32_t, const DataValue& v) {
            w.update([&] { got[sub].push_back(*v.value.get<double>()); });
        };
    };
    uint32_t quiet = 0, witness = 0, item = 0;
    ASSERT_EQ(client.createSubscription(50, collect(2), witness, true), status::Good);
    ASSERT_EQ(client.createSubscription(50, collect(1), quiet, false), status::Good);
    ASSERT_EQ(client.addMonitoredItem(quiet, NodeId(1, "Stored.4"), 50, 1, item), status::Good);
    ASSERT_EQ(client.addMonitoredItem(witness, NodeId(1, "Stored.4"), 50, 1, item), status::Good);
    auto witnessHas = [&](double v) { return !got[2].empty() && got[2].back() == v; };
    ASSERT_EQ(client.write(NodeId(1, "Stored.4"), Variant::of<double>(8)), status::Good);
    // The witness receiving 8 and then 9 shows that the server sampled the node twice while the
    // quiet subscription was disabled.
    ASSERT_TRUE(w.waitFor([&] { return witnessHas(8); }));
    ASSERT_EQ(client.write(NodeId(1, "Stored.4"), Variant::of<double>(9)), status::Good);
    ASSERT_TRUE(w.waitFor([&] { return witnessHas(9); }));
    // got[1] is read under the Waiter lock because callbacks may still be arriving on the client's
    // thread.
    w.update([&] { EXPECT_TRUE(got[1].empty()); });

    EXPECT_EQ(client.modifySubscription(quiet, 100), status::Good);
    EXPECT_EQ(client.setPublishingMode(quiet, true), status::Good);
    // Once publishing is enabled, the quiet subscription reports the node's current value, which
    // is the last written 9.
    ASSERT_TRUE(w.waitFor([&] { return !got[1].empty(); }));
    w.update([&] { EXPECT_EQ(got[1].back(), 9.0); });
    // 9999 is an id that no subscription here was given.
    EXPECT_EQ(client.modifySubscription(9999, 100), status::BadSubscriptionIdInvalid);
    EXPECT_EQ(client.setPublishingMode(9999, false), status::BadSubscriptionIdInvalid);
}

TEST_F(ServerClient, userNamesArePasswordCheckedAndAnonymousCanBeRefused) {
    ServerConfig c = opcua_test::testServerConfig();
    c.allowAnonymous = false;
    startServer(c);
    // With anonymous access turned off, an anonymous connection fails on its identity token.
    EXPECT_EQ(client.connect(url, "anon"), status::BadIdentityTokenRejected);
    EXPECT_EQ(client.connect(url, "user", "operator", "wrong"), status::BadUserAccessDenied);
    // An unknown user is refused just like a wrong password.
    EXPECT_EQ(client.connect(url, "user", "nobody", "secret"), status::BadUserAccessDenied);
    ASSERT_EQ(client.connect(url, "user", "operator", "secret"), status::Good);
    DataValue dv;
    EXPECT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus_State), dv), status::Good);
}

TEST_F(ServerClient, whatASessionMayWriteIsItsUserAccessLevelAndARefusalIsReported) {
    startServer();
    const NodeId command(1, "COM1.Dev[1].Command");
    struct Case {
        bool anonymousWrites;
        const char* user;  // empty: anonymous
        uint32_t write;
        uint8_t userAccess;
    };
    // Only the anonymous session with anonymousWrites off loses the write bit of its
    // UserAccessLevel. The AccessLevel attribute keeps both bits in every case.
    const Case cases[] = {
        {true, "", status::Good, kAccessRead | kAccessWrite},
        {true, "operator", status::Good, kAccessRead | kAccessWrite},
        {false, "", status::BadUserAccessDenied, kAccessRead},
        {false, "operator", status::Good, kAccessRead | kAccessWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.anonymousWrites ? " anonymous writes" : ""));
        // Set before connect, so the new session sees the current setting.
        app.anonymousWrites = c.anonymousWrites;
        // An empty user name means an anonymous connection, and "secret" is sent only with a user
        // name.
        ASSERT_EQ(client.connect(url, "who", c.user, *c.user ? "secret" : ""), status::Good);
        std::vector<ReadValueId> ids(2);
        ids[0].nodeId = ids[1].nodeId = command;
        ids[0].attributeId = attribute::AccessLevel;
        ids[1].attributeId = attribute::UserAccessLevel;
        std::vector<DataValue> got;
        ASSERT_EQ(client.read(ids, got), status::Good);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(*got[0].value.get<uint8_t>(), kAccessRead | kAccessWrite);
        EXPECT_EQ(*got[1].value.get<uint8_t>(), c.userAccess);
        EXPECT_EQ(client.write(command, Variant::of<String>("1;7")), c.write);
        DataValue dv;
        ASSERT_EQ(client.readValue(command, dv), status::Good);
        // The read-back shows "1;7" only when the write was accepted.
        EXPECT_EQ(*dv.value.get<String>() == "1;7", c.write == status::Good);
        // Writing a different string resets Command, so the read in the next case is not fooled by
        // an earlier value.
        ASSERT_EQ(client.write(command, Variant::of<String>("Set command...")), c.write);
        client.disconnect();
    }
    const auto events = app.events();
    // Only the refused case writes twice, and both writes are refused, which accounts for the two
    // refusal events.
    EXPECT_EQ(std::count(events.begin(), events.end(), "refused who ns=1;s=COM1.Dev[1].Command"), 2);
}

TEST_F(ServerClient, aPasswordCheckerReplacesTheUserList) {
    ServerConfig c = opcua_test::testServerConfig();
    // With the user list emptied, the checker alone decides. The operator password that other
    // tests accept fails here.
    c.users.clear();
    c.checkPassword = [](const std::string& user, const std::string& password) {
        return user == "keeper" && password == "from-file";
    };
    startServer(c);
    EXPECT_EQ(client.connect(url, "user", "keeper", "wrong"), status::BadUserAccessDenied);
    EXPECT_EQ(client.connect(url, "user", "operator", "secret"), status::BadUserAccessDenied);
    EXPECT_EQ(client.connect(url, "user", "keeper", "from-file"), status::Good);
}

TEST_F(ServerClient, discoveryListsTheServerAndItsEndpoint) {
    startServer();
    std::vector<ApplicationDescription> servers;
    ASSERT_EQ(Client::findServers(url, servers), status::Good);
    // Discovery returns one server with one endpoint. That endpoint uses security policy None and
    // offers two user identity token types.
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].applicationName.text, "OPCKorvel.TOPCVarnexServer.2");
    EXPECT_EQ(servers[0].applicationUri, "urn:127.0.0.1:OPCKorvel.TOPCVarnexServer.2");
    std::vector<EndpointDescription> eps;
    ASSERT_EQ(Client::getEndpoints(url, eps), status::Good);
    ASSERT_EQ(eps.size(), 1u);
    EXPECT_EQ(eps[0].securityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_EQ(eps[0].userIdentityTokens.size(), 2u);
}

TEST_F(ServerClient, clientHearsOfShutdownAndOfTheLostConnection) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    Waiter w;
    std::string reason;
    bool lost = false;
    client.onServerShutdown([&](const std::string& r) { w.update([&] { reason = r; }); });
    client.onConnectionLost([&] { w.update([&] { lost = true; }); });
    uint32_t sub = 0, item = 0;
    std::vector<int32_t> states;
    ASSERT_EQ(client.createSubscription(
                  50,
                  [&](uint32_t, const DataValue& v) {
                      // A value that is not an Int32 is recorded as -1.
                      w.update([&] { states.push_back(v.value.get<int32_t>() ? *v.value.get<int32_t>() : -1); });
                  },
                  sub),
              status::Good);
    // Watching the server's State node lets the test see the last state sent before the connection
    // goes.
    ASSERT_EQ(client.addMonitoredItem(sub, NodeId(0, ids::Server_ServerStatus_State), 50, 1, item), status::Good);
    ASSERT_TRUE(w.waitFor([&] { return !states.empty(); }));
    server->shutdown("VarnexOPCServer request shutdown");
    // Waits for both the shutdown callback and the loss of the connection. The reason the client
    // reports is a status name, not the text passed to shutdown.
    ASSERT_TRUE(w.waitFor([&] { return !reason.empty() && lost; }));
    EXPECT_EQ(reason, "BadShutdown");
    // The last State received must be Shutdown, so the server published the state change before it
    // closed.
    EXPECT_EQ(states.back(), static_cast<int32_t>(ServerState::Shutdown));
    EXPECT_FALSE(client.isConnected());
    auto events = app.events();
    EXPECT_EQ(events.back(), "session- probe");
}

TEST_F(ServerClient, largeResponsesTravelInManyChunksWithinTheNegotiatedSizes) {
    startServer();
    ClientConfig cc;
    // 8 KB buffers force a response of about 70 KB into many chunks.
    cc.limits.receiveBufferSize = 8192;
    cc.limits.sendBufferSize = 8192;
    Client small(cc);
    ASSERT_EQ(small.connect(url, "small"), status::Good);
    std::vector<ReadValueId> nodes(3000);
    for (auto& n : nodes) {
        n.nodeId = NodeId(1, "Stored.5");
        n.attributeId = attribute::Value;
    }
    std::vector<DataValue> out;
    ASSERT_EQ(small.read(nodes, out), status::Good);  // ~70 KB each way, 9+ chunks
    ASSERT_EQ(out.size(), nodes.size());
    // Stored.5 starts at 5.0, and the final result decoded from the last chunk still carries that
    // value.
    EXPECT_EQ(*out.back().value.get<double>(), 5.0);
    small.disconnect();

    ClientConfig tiny;
    tiny.limits.maxMessageSize = 10000;  // the answer would not fit
    Client limited(tiny);
    ASSERT_EQ(limited.connect(url, "tiny"), status::Good);
    // A maxMessageSize of 10000 is far below the 3000-result answer, so the server refuses it with
    // a status instead of closing the channel.
    EXPECT_EQ(limited.read(nodes, out), status::BadResponseTooLarge);
    DataValue dv;
    EXPECT_EQ(limited.readValue(NodeId(1, "Stored.5"), dv), status::Good) << "the channel stays usable";
}

TEST_F(ServerClient, channelIsRenewedBeforeItsLifetimeEnds) {
    ServerConfig c = opcua_test::testServerConfig();
    c.limits.minChannelLifetimeMs = 1000;
    startServer(c);
    ClientConfig cc;
    cc.channelLifetimeMs = 1000;  // renewed after 750 ms; the server drops it after 1250 ms
    Client renewing(cc);
    ASSERT_EQ(renewing.connect(url, "renew"), status::Good);
    DataValue dv;
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(500ms);
        // Six reads over about 3 s go well past the 1250 ms after which an unrenewed channel would
        // be dropped. They succeed only if the client renews in time.
        ASSERT_EQ(renewing.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good)
            << "after " << (i + 1) * 500 << " ms";
    }
    EXPECT_TRUE(renewing.isConnected());
}

TEST_F(ServerClient, remainingServicesAnswerPerOperation) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    TranslateBrowsePathsToNodeIdsRequest tr;
    TranslateBrowsePathsToNodeIdsResponse trr;
    // Builds a path from Root that follows hierarchical references, subtypes included, by the
    // given names in namespace 0.
    auto path = [](std::vector<std::string> names) {
        BrowsePath p;
        p.startingNode = NodeId(0, ids::RootFolder);
        for (auto& n : names) {
            RelativePathElement e;
            e.referenceTypeId = NodeId(0, ids::HierarchicalReferences);
            e.includeSubtypes = true;
            e.targetName = QualifiedName{0, n};
            p.relativePath.elements.push_back(e);
        }
        return p;
    };
    tr.browsePaths = {path({"Objects", "Server", "ServerStatus", "State"}), path({"Objects", "Nothing"})};
    ASSERT_EQ(client.call(tr, trr), status::Good);
    ASSERT_EQ(trr.results.size(), 2u);
    ASSERT_EQ(trr.results[0].targets.size(), 1u);
    EXPECT_EQ(trr.results[0].targets[0].targetId.nodeId, NodeId(0, ids::Server_ServerStatus_State));
    EXPECT_EQ(trr.results[1].statusCode.code, status::BadNoMatch);

    RegisterNodesRequest reg;
    RegisterNodesResponse regr;
    reg.nodesToRegister = {NodeId(1, "COM1.Dev[1].Value"), NodeId(0, ids::Server_ServerStatus_CurrentTime)};
    ASSERT_EQ(client.call(reg, regr), status::Good);
    // RegisterNodes returns the same ids it was given.
    EXPECT_EQ(regr.registeredNodeIds, reg.nodesToRegister);
    RegisterNodesRequest none;
    EXPECT_EQ(client.call(none, regr), status::BadNothingToDo);

    uint32_t sub = 0, item = 0;
    ASSERT_EQ(client.createSubscription(
                  100, [](uint32_t, const DataValue&) {}, sub),
              status::Good);
    ASSERT_EQ(client.addMonitoredItem(sub, NodeId(1, "Stored.4"), 100, 1, item), status::Good);
    ModifyMonitoredItemsRequest mod;
    ModifyMonitoredItemsResponse modr;
    mod.subscriptionId = sub;
    MonitoredItemModifyRequest m;
    m.monitoredItemId = item;
    // Worked revision: the 1 ms sampling interval is raised to the 50 ms minimum, and the queue
    // size of 100000 is lowered to 100.
    m.requestedParameters.samplingInterval = 1;  // below the minimum: revised up
    m.requestedParameters.queueSize = 100000;    // above the maximum: revised down
    MonitoredItemModifyRequest missing = m;
    // 999999 is an id that no monitored item was given, so only this entry fails.
    missing.monitoredItemId = 999999;
    mod.itemsToModify = {m, missing};
    ASSERT_EQ(client.call(mod, modr), status::Good);
    EXPECT_EQ(modr.results[0].revisedSamplingInterval, 50.0);
    EXPECT_EQ(modr.results[0].revisedQueueSize, 100u);
    EXPECT_EQ(modr.results[1].statusCode.code, status::BadMonitoredItemIdInvalid);

    SetMonitoringModeRequest mode;
    SetMonitoringModeResponse moder;
    mode.subscriptionId = sub;
    mode.monitoringMode = MonitoringMode::Disabled;
    // 424242 is an id that no item was given; each id gets its own status.
    mode.monitoredItemIds = {item, 424242};
    ASSERT_EQ(client.call(mode, moder), status::Good);
    EXPECT_EQ(moder.results[0].code, status::Good);
    EXPECT_EQ(moder.results[1].code, status::BadMonitoredItemIdInvalid);

    SetPublishingModeRequest pm;
    SetPublishingModeResponse pmr;
    pm.subscriptionIds = {sub, sub + 1000};
    ASSERT_EQ(client.call(pm, pmr), status::Good);
    EXPECT_EQ(pmr.results[0].code, status::Good);
    EXPECT_EQ(pmr.results[1].code, status::BadSubscriptionIdInvalid);

    ModifySubscriptionRequest ms;
    ModifySubscriptionResponse msr;
    ms.subscriptionId = sub;
    // Worked revision: interval 0 is raised to 50. A lifetime of 1 with a keep-alive count of 5
    // becomes 3 × 5 = 15.
    ms.requestedPublishingInterval = 0;
    ms.requestedMaxKeepAliveCount = 5;
    ms.requestedLifetimeCount = 1;
    ASSERT_EQ(client.call(ms, msr), status::Good);
    EXPECT_EQ(msr.revisedPublishingInterval, 50.0);
    EXPECT_EQ(msr.revisedLifetimeCount, 15u) << "at least three keep-alive counts";

    RepublishRequest rp;
    RepublishResponse rpr;
    rp.subscriptionId = sub;
    rp.retransmitSequenceNumber = 12345;
    // No message with this sequence number was ever sent on the subscription.
    EXPECT_EQ(client.call(rp, rpr), status::BadMessageNotAvailable);
    Client other;
    ASSERT_EQ(other.connect(url, "other"), status::Good);
    // A second session cannot delete a subscription that belongs to the first.
    EXPECT_EQ(other.deleteSubscription(sub), status::BadSubscriptionIdInvalid) << "not another session's";
}

TEST_F(ServerClient, publishSplitsAtTheNotificationLimitAndRepublishResendsAcknowledgesFree) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    CreateSubscriptionRequest cs;  // raw calls: the client keeps no Publish going for this one
    CreateSubscriptionResponse csr;
    cs.requestedPublishingInterval = 50;
    cs.requestedMaxKeepAliveCount = 100;
    cs.requestedLifetimeCount = 1000;
    // With two notifications per Publish, the five items of initial values need three Publish
    // responses: 2 + 2 + 1.
    cs.maxNotificationsPerPublish = 2;
    cs.publishingEnabled = true;
    ASSERT_EQ(client.call(cs, csr), status::Good);
    CreateMonitoredItemsRequest cm;
    CreateMonitoredItemsResponse cmr;
    cm.subscriptionId = csr.subscriptionId;
    // Each item's client handle is its index, from 0 to 4.
    for (uint32_t i = 0; i < 5; ++i) cm.itemsToCreate.push_back(valueItem(NodeId(1, "Stored." + std::to_string(i)), i));
    ASSERT_EQ(client.call(cm, cmr), status::Good);
    // Counts the data change notifications in a response. It returns 0 when no
    // DataChangeNotification is present.
    auto notifications = [](const PublishResponse& r) {
        DataChangeNotification d;
        for (const auto& x : r.notificationMessage.notificationData)
            if (unwrap(x, d)) return d.monitoredItems.size();
        return size_t{0};
    };
    PublishRequest p1;
    PublishResponse r1;
    ASSERT_EQ(client.call(p1, r1), status::Good);
    EXPECT_EQ(notifications(r1), 2u);
    EXPECT_TRUE(r1.moreNotifications);
    PublishRequest p2;
    PublishResponse r2;
    // This request acknowledges r1's message and also a sequence number that was never sent, so
    // there are two results, one for each acknowledgement.
    p2.subscriptionAcknowledgements = {{csr.subscriptionId, r1.notificationMessage.sequenceNumber},
                                       {csr.subscriptionId, 999}};
    ASSERT_EQ(client.call(p2, r2), status::Good);
    EXPECT_EQ(notifications(r2), 2u);
    // The second part of the initial values follows with the next sequence number.
    EXPECT_EQ(r2.notificationMessage.sequenceNumber, r1.notificationMessage.sequenceNumber + 1);
    ASSERT_EQ(r2.results.size(), 2u);
    EXPECT_EQ(r2.results[0].code, status::Good);
    EXPECT_EQ(r2.results[1].code, status::BadSequenceNumberUnknown);
    RepublishRequest rp;
    RepublishResponse rpr;
    rp.subscriptionId = csr.subscriptionId;
    rp.retransmitSequenceNumber = r2.notificationMessage.sequenceNumber;
    // r2's message has not been acknowledged, so Republish can still send it again.
    ASSERT_EQ(client.call(rp, rpr), status::Good);
    EXPECT_EQ(rpr.notificationMessage.sequenceNumber, r2.notificationMessage.sequenceNumber);
    rp.retransmitSequenceNumber = r1.notificationMessage.sequenceNumber;  // acknowledged: gone
    EXPECT_EQ(client.call(rp, rpr), status::BadMessageNotAvailable);
}

TEST_F(ServerClient, publishKeepsResponsesWithinTheClientsMessageSizeAndLosesNothing) {
    ServerConfig sc = opcua_test::testServerConfig();
    // This test adds 2000 more variables before start, so it builds its own server.
    server = std::make_unique<Server>(sc);
    server->setAppNamespace(&app);
    const uint32_t kItems = 2000;
    for (uint32_t i = 0; i < kItems; ++i)
        server->addVariable(NodeId(1, "Many." + std::to_string(i)), "Many" + std::to_string(i),
                            NodeId(0, ids::ObjectsFolder), DataValue{Variant::of<double>(i), {}, {}, {}, 0, 0},
                            kAccessRead);
    ASSERT_EQ(server->start(), status::Good);
    ClientConfig cc;
    // At about 1300 notifications per message, 2000 initial values need at least two Publish
    // responses. That is why round 0 must report more notifications.
    cc.limits.maxMessageSize = 40000;  // about 1,300 notifications of a Double
    Client small(cc);
    ASSERT_EQ(small.connect("opc.tcp://127.0.0.1:" + std::to_string(server->port()), "small"), status::Good);
    CreateSubscriptionRequest cs;
    CreateSubscriptionResponse csr;
    cs.requestedPublishingInterval = 50;
    cs.requestedMaxKeepAliveCount = 100;
    cs.requestedLifetimeCount = 1000;
    cs.publishingEnabled = true;
    ASSERT_EQ(small.call(cs, csr), status::Good);
    // Items are created in four batches of 500, so each CreateMonitoredItems response also stays
    // within 40000 bytes.
    for (uint32_t first = 0; first < kItems; first += 500) {  // answers must fit too
        CreateMonitoredItemsRequest cm;
        CreateMonitoredItemsResponse cmr;
        cm.subscriptionId = csr.subscriptionId;
        cm.timestampsToReturn = TimestampsToReturn::Both;
        for (uint32_t i = first; i < first + 500; ++i)
            cm.itemsToCreate.push_back(valueItem(NodeId(1, "Many." + std::to_string(i)), i));
        ASSERT_EQ(small.call(cm, cmr), status::Good);
    }
    std::set<uint32_t> seen;
    bool more = true;
    // Up to ten rounds, stopping once the server reports nothing more. Each distinct client handle
    // marks an item whose value arrived.
    for (int round = 0; round < 10 && more; ++round) {
        PublishRequest p;
        PublishResponse r;
        ASSERT_EQ(small.call(p, r), status::Good);  // never BadResponseTooLarge
        DataChangeNotification d;
        for (const auto& x : r.notificationMessage.notificationData)
            if (unwrap(x, d))
                for (const auto& n : d.monitoredItems) seen.insert(n.clientHandle);
        if (round == 0) {
            EXPECT_TRUE(r.moreNotifications);
        }
        more = r.moreNotifications;
    }
    // All 2000 handles were seen, so the split across responses lost nothing.
    EXPECT_EQ(seen.size(), kItems);
    small.disconnect();
}

// Waits (bounded, 10 s) until the server's counters satisfy `pred`.
template <class P>
bool countersReach(Server& server, P&& pred) {
    // At most 500 checks 20 ms apart, about 10 s in all. The first check comes before any sleep,
    // so a condition that already holds returns at once.
    for (int i = 0; i < 500; ++i) {
        if (pred(server.counters())) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(ServerClient, aWaitingPublishIsAnsweredWhenTheLastSubscriptionGoes) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    CreateSubscriptionRequest cs;  // raw: the client keeps no Publish of its own going
    CreateSubscriptionResponse csr;
    // A 1000 ms interval with 100 keep-alive counts means no keep-alive would answer the waiting
    // Publish within the test.
    cs.requestedPublishingInterval = 1000;
    cs.requestedMaxKeepAliveCount = 100;  // no keep-alive would answer within the test
    cs.requestedLifetimeCount = 1000;
    cs.publishingEnabled = true;
    ASSERT_EQ(client.call(cs, csr), status::Good);
    PublishRequest first;  // the first answer of a subscription comes at once
    PublishResponse firstAnswer;
    // This first Publish is answered right away. That leaves the next one to wait in the server's
    // queue.
    ASSERT_EQ(client.call(first, firstAnswer), status::Good);
    std::atomic<uint32_t> result{0};
    // The waiting Publish runs on its own thread, while the main thread uses the same client to
    // delete the subscription.
    std::thread waiting([&] {
        PublishRequest p;
        PublishResponse r;
        result = client.call(p, r);
    });
    // The delete must not be sent until the server has actually queued the Publish.
    EXPECT_TRUE(countersReach(*server, [](const Server::Counters& n) { return n.queuedPublishes == 1; }));
    DeleteSubscriptionsRequest ds;
    DeleteSubscriptionsResponse dsr;
    ds.subscriptionIds = {csr.subscriptionId};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.call(ds, dsr), status::Good);
    waiting.join();
    EXPECT_EQ(result.load(), status::BadNoSubscription);
    // The waiting Publish is answered by the delete itself, not by a timer, so it returns well
    // within 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(ServerClient, aSessionWhoseClientFallsSilentTimesOut) {
    ServerConfig c = opcua_test::testServerConfig();
    c.limits.minSessionTimeoutMs = 300;
    startServer(c);
    ClientConfig cc;
    // With a 300 ms session timeout and no further requests from this client, the server must
    // close the session on its own.
    cc.sessionTimeoutMs = 300;
    Client silent(cc);
    ASSERT_EQ(silent.connect(url, "silent"), status::Good);
    bool closed = false;
    // Polls the application's events for up to 10 s, every 20 ms.
    for (int i = 0; i < 500 && !closed; ++i) {  // bounded: 10 s
        auto e = app.events();
        closed = std::find(e.begin(), e.end(), "session- silent") != e.end();
        if (!closed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(closed);
    DataValue dv;
    // The session is gone on the server, so the client's next request is refused for its session
    // id.
    EXPECT_EQ(silent.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::BadSessionIdInvalid);
}

// ---- misbehaving peers ----

TEST_F(ServerClient, sessionsNeverActivatedNeitherLockClientsOutNorOutliveTheirConnection) {
    ServerConfig c = opcua_test::testServerConfig();
    c.limits.maxSessions = 3;
    startServer(c);
    // Sends CreateSession without activating it. The hour-long timeout it asks for plays no part
    // in when the session goes.
    auto createUnactivated = [](Client& on) {
        CreateSessionRequest cs;
        CreateSessionResponse csr;
        cs.requestedSessionTimeout = 3600000;
        return on.call(cs, csr);
    };
    Client attacker;
    // This client's connect creates and activates one session of its own.
    ASSERT_EQ(attacker.connect(url, "attacker"), status::Good);
    // With a table of 3 that already holds the activated session, each new unactivated session
    // replaces the oldest unactivated one.
    for (int i = 0; i < 5; ++i)  // more than the table holds, none activated
        EXPECT_EQ(createUnactivated(attacker), status::Good) << "the oldest unactivated one makes room";
    ASSERT_EQ(client.connect(url, "normal"), status::Good) << "a normal client is not locked out";
    DataValue dv;
    EXPECT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good);
    // Worked count: the first client's activated session, one remaining unactivated session and
    // the normal client's session make 3.
    EXPECT_EQ(server->counters().sessions, 3u);
    attacker.disconnect();  // its unactivated session goes with the connection
    // Disconnecting ends both of the first client's sessions, leaving only the normal one.
    EXPECT_TRUE(countersReach(*server, [](const Server::Counters& n) { return n.sessions == 1; }));
    EXPECT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good);
    client.disconnect();

    // Not activated within the short time: dropped, whatever time-out was asked for.
    c.limits.activationTimeoutMs = 300;
    // Sessions still unactivated after 300 ms are dropped, whatever timeout they asked for.
    startServer(c);
    ASSERT_EQ(attacker.connect(url, "attacker"), status::Good);
    ASSERT_EQ(createUnactivated(attacker), status::Good);
    // The unactivated session is dropped, leaving only the first client's activated one, which
    // still serves reads.
    EXPECT_TRUE(countersReach(*server, [](const Server::Counters& n) { return n.sessions == 1; }));
    EXPECT_EQ(attacker.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good);
}

// Reads until the server closes (true) or 10 s pass (false); returns what came.
bool readUntilClosed(int fd, std::string& got) {
    // Polls in 100 ms slices, so the 10 s deadline is checked often. A recv result of 0 or less is
    // taken as the connection being closed.
    auto end = std::chrono::steady_clock::now() + 10s;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        got.append(buf, static_cast<size_t>(n));
    }
    return false;
}

// Encodes a Hello with the given receive buffer size and endpoint URL. The send buffer size is
// fixed at 65535.
std::string hello(uint32_t recvSize = 65535, std::string endpointUrl = "opc.tcp://127.0.0.1") {
    HelloMessage h;
    h.limits.receiveBufferSize = recvSize;
    h.limits.sendBufferSize = 65535;
    h.endpointUrl = std::move(endpointUrl);
    return encodeHello(h);
}

TEST_F(ServerClient, garbageOversizedChunksAndBadSequencesCloseOnlyThatConnection) {
    startServer();
    ASSERT_EQ(client.connect(url, "good"), status::Good);
    // Each case sends its bytes on a fresh raw socket. The server must answer with an error
    // message and then close that socket.
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t error = 0;  // 0: any
    } cases[] = {
        {"garbage before Hello", std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n") + std::string(100, 'x')},
        {"Hello with a too long EndpointUrl",
         hello(65535, "opc.tcp://127.0.0.1/" + std::string(kMaxEndpointUrlLength, 'u')),
         status::BadTcpEndpointUrlInvalid},
        {"Hello with a tiny buffer", hello(100)},
        {"chunk larger than the buffer", hello() + std::string("MSGF\xff\xff\xff\x7f", 8)},
        {"message before any channel", hello() + std::string("MSGF\x18\0\0\0", 8) + std::string(16, '\0')},
        {"open with an unknown policy",
         [] {
             // A Hello followed by an OPN message whose security policy URI the server does not
             // know.
             std::string b = hello();
             std::string opn;
             appendHeader(opn, "OPN", 'F', 0);
             Encoder e(opn);
             encode(e, uint32_t{0});
             encode(e, String("http://opcfoundation.org/UA/SecurityPolicy#Bogus"));
             encode(e, ByteString{});
             encode(e, ByteString{});
             encode(e, uint32_t{1});
             encode(e, uint32_t{1});
             patchSize(opn, 0);
             return b + opn;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = ConnectLoopback(server->port());
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL keeps a socket the server has already closed from raising SIGPIPE in the
        // test.
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        std::string got;
        EXPECT_TRUE(readUntilClosed(fd, got));
        // The error message may follow other bytes, so it is looked for by its header.
        const size_t err = got.find("ERRF");
        ASSERT_NE(err, std::string::npos);
        ErrorMessage m;
        // The error body starts right after the message header.
        ASSERT_TRUE(decodeError(std::string_view(got).substr(err + kMessageHeaderSize), m));
        // A case whose error is 0 accepts any error code.
        if (c.error) {
            EXPECT_EQ(m.error, c.error) << m.reason;
        }
        close(fd);
    }
    DataValue dv;
    // Every bad connection was closed, but the session on the good one keeps working.
    EXPECT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good)
        << "the good client is still served";
}

TEST_F(ServerClient, connectionAndSessionLimitsRefuseTheExcess) {
    ServerConfig c = opcua_test::testServerConfig();
    c.limits.maxConnections = 3;
    c.limits.maxSessions = 1;
    c.limits.maxSubscriptionsPerSession = 1;
    c.limits.maxMonitoredItemsPerSession = 2;
    startServer(c);
    ASSERT_EQ(client.connect(url, "first"), status::Good);
    uint32_t sub = 0, sub2 = 0, item = 0;
    ASSERT_EQ(client.createSubscription(
                  1000, [](uint32_t, const DataValue&) {}, sub),
              status::Good);
    // maxSubscriptionsPerSession 1 refuses a second subscription.
    EXPECT_EQ(client.createSubscription(
                  1000, [](uint32_t, const DataValue&) {}, sub2),
              status::BadTooManySubscriptions);
    EXPECT_EQ(client.addMonitoredItem(sub, NodeId(1, "Stored.1"), 100, 1, item), status::Good);
    EXPECT_EQ(client.addMonitoredItem(sub, NodeId(1, "Stored.2"), 100, 2, item), status::Good);
    // The third item exceeds maxMonitoredItemsPerSession 2.
    EXPECT_EQ(client.addMonitoredItem(sub, NodeId(1, "Stored.3"), 100, 3, item), status::BadTooManyMonitoredItems);
    Client second;
    // maxSessions 1 is held by the first client, so the second is refused at session creation.
    EXPECT_EQ(second.connect(url, "second"), status::BadTooManySessions);
    DataValue dv;
    EXPECT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good);
}

TEST_F(ServerClient, idleAndDribblingConnectionsGiveWayToNewClients) {
    ServerConfig c = opcua_test::testServerConfig();
    c.limits.maxConnections = 3;
    c.limits.maxConnectionsPerAddress = 3;
    c.limits.helloTimeoutMs = 60000;
    startServer(c);
    ASSERT_EQ(client.connect(url, "first"), status::Good);
    std::vector<int> idle;
    // Worked count: the client holds one connection, so the idle sockets bring the count to 2 and
    // then 3. The third idle socket keeps it at 3, because the idle connection that has been
    // silent longest is closed to make room.
    for (int i = 0; i < 3; ++i) {  // the last one takes the place of the first
        idle.push_back(ConnectLoopback(server->port()));
        const uint32_t expected = std::min(2 + i, 3);
        ASSERT_TRUE(countersReach(*server, [&](const Server::Counters& n) { return n.connections == expected; }));
    }
    std::string got;
    // idle[0] is the oldest silent one, so it receives an error and is closed.
    EXPECT_TRUE(readUntilClosed(idle[0], got)) << "the idle connection silent the longest goes";
    EXPECT_NE(got.find("ERR"), std::string::npos);
    Client second, third;
    // Each new client replaces one of the two idle sockets still open.
    EXPECT_EQ(second.connect(url, "second"), status::Good) << "a new client finds room";
    EXPECT_EQ(third.connect(url, "third"), status::Good);
    // All three places now hold sessions, so this connection gets an error and is closed.
    int refused = ConnectLoopback(server->port());  // every place is held by a session now
    got.clear();
    EXPECT_TRUE(readUntilClosed(refused, got));
    EXPECT_NE(got.find("ERR"), std::string::npos);
    close(refused);
    DataValue dv;
    for (Client* each : {&client, &second, &third})
        EXPECT_EQ(each->readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good)
            << "an authenticated one never gives way";
    // idle[1] and idle[2] were closed by the server; closing them here releases the test's
    // descriptors.
    for (int fd : idle) close(fd);
    second.disconnect();
    third.disconnect();

    // A Hello dribbled a byte at a time holds its slot for the handshake time only.
    c.limits.helloTimeoutMs = 300;
    startServer(c);
    // Sends one byte of the Hello each time 100 ms pass with nothing to read. The loop stops once
    // the server writes or closes.
    int slow = ConnectLoopback(server->port());
    const std::string h = hello();
    size_t sent = 0;
    pollfd p{slow, POLLIN, 0};
    while (sent < h.size() && poll(&p, 1, 100) == 0) send(slow, h.data() + sent++, 1, MSG_NOSIGNAL);
    // At 100 ms a byte, the whole Hello would take far longer than 300 ms. The server must
    // therefore close the connection before it is complete.
    EXPECT_LT(sent, h.size()) << "closed before the Hello was complete";
    EXPECT_TRUE(readUntilClosed(slow, got));
    close(slow);
}

// A request type the server does not serve (a response's encoding id sent as a request).
struct NotARequest {
    // Borrows ReadResponse's encoding id, so the server receives an id that it does not serve as a
    // request.
    static constexpr uint32_t binaryEncodingId = ReadResponse::binaryEncodingId;
    RequestHeader requestHeader;
    template <class T, class F>
    static void forEachField(T& s, F&& f) {
        // Only the request header is encoded, which is enough for the server to reach its dispatch
        // on the encoding id.
        f(s.requestHeader);
    }
};

TEST_F(ServerClient, unknownServicesAndPublishFloodsGetBadStatuses) {
    startServer();
    ASSERT_EQ(client.connect(url, "probe"), status::Good);
    NotARequest unknown;
    ReadResponse answer;
    // The session stays usable after the refusal.
    EXPECT_EQ(client.call(unknown, answer), status::BadServiceUnsupported);

    ClientConfig cc;
    // A 2000 ms request timeout bounds each queued Publish below, so the threads end.
    cc.requestTimeoutMs = 2000;
    Client other(cc);
    ASSERT_EQ(other.connect(url, "other"), status::Good);
    PublishRequest pub;
    PublishResponse pubResp;
    // A Publish with no subscription in the session is refused at once.
    EXPECT_EQ(other.call(pub, pubResp), status::BadNoSubscription);
    uint32_t sub = 0;
    // A 60 s interval means no data or keep-alive answers the queued Publish requests during the
    // test.
    ASSERT_EQ(other.createSubscription(
                  60000, [](uint32_t, const DataValue&) {}, sub),
              status::Good);
    // More Publish requests than the server queues: the oldest are answered at once.
    std::atomic<int> tooMany{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 12; ++i)
        ts.emplace_back([&] {
            PublishRequest p;
            PublishResponse r;
            // Counts only the Publish requests the server pushes out because its queue is full.
            if (other.call(p, r) == status::BadTooManyPublishRequests) ++tooMany;
        });
    for (auto& t : ts) t.join();  // the queued ones end with their time-out hint
    // At least two of the twelve Publish requests are answered as too many, the oldest ones first.
    EXPECT_GE(tooMany.load(), 2);
    DataValue dv;
    // After the flood, the session still serves ordinary requests.
    EXPECT_EQ(other.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good);
}

}  // namespace
