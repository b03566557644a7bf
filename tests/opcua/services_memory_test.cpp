// The services over in-memory connections: the exact order of what the server sends, and the
// server's bounds, without sockets or threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "memory_server.h"
#include "opcua/node_ids.h"
#include "test_app.h"

using namespace opcua;
using opcua_test::MemoryServer;

namespace {

// Drives the server through MemoryServer peers that are attached, opened and given sessions by
// hand, sends requests and reads back exactly what the server wrote, so the order of answers and
// the effect of each limit can be checked without sockets or threads. Each test builds its own
// server from testServerConfig and changes only the limits it checks. No timer runs here, so
// Publish requests stay queued until something else ends them. Some checks read the server's
// internals through impl to see that sessions, connections and queue budgets are given back.
TEST(ServicesInMemory, closeSessionIsAnsweredBeforeTheWaitingPublishRequests) {
    MemoryServer server(opcua_test::testServerConfig());
    auto p = server.attach();
    // The chain stops at the first failure, so a null peer is never passed on to open or
    // openSession.
    ASSERT_TRUE(p && server.open(*p) && server.openSession(*p));
    CreateSubscriptionRequest cs;
    cs.requestedPublishingInterval = 1000;
    cs.requestedMaxKeepAliveCount = 100;
    cs.publishingEnabled = true;
    server.send(*p, cs);
    CreateSubscriptionResponse csr;
    ASSERT_TRUE(server.answer(*p, csr));
    for (int i = 0; i < 3; ++i) {
        PublishRequest pr;
        server.send(*p, pr);
    }
    ASSERT_TRUE(server.received(*p).empty()) << "no timer ran: the Publish requests wait";
    CloseSessionRequest close;
    close.deleteSubscriptions = true;
    // With deleteSubscriptions set, closing the session must also end the subscription that the
    // three queued Publish requests belong to.
    server.send(*p, close);
    auto answers = server.received(*p);
    // One CloseSessionResponse plus one answer for each of the three waiting Publish requests; the
    // close response coming first shows the waiting requests are ended only after it.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(MemoryServer::typeOf(answers[0]), CloseSessionResponse::binaryEncodingId);
    for (size_t i = 1; i < answers.size(); ++i) {
        PublishResponse r;
        ASSERT_TRUE(MemoryServer::decodeAs(answers[i], r));
        EXPECT_EQ(r.responseHeader.serviceResult.code, status::BadSessionClosed);
    }
    // Nothing of the session is left once the close is answered.
    EXPECT_TRUE(server.impl.sessions.empty());
}

TEST(ServicesInMemory, onePeerAddressCannotTakeEverySlotAndSessionsHoldTheirs) {
    ServerConfig c = opcua_test::testServerConfig();
    // With 4 slots and 2 per address, one address can fill at most half the table; the steps below
    // follow which connection gives way at each attach.
    c.limits.maxConnections = 4;
    c.limits.maxConnectionsPerAddress = 2;
    MemoryServer server(c);
    auto a1 = server.attach("10.0.0.1");
    auto a2 = server.attach("10.0.0.1");
    ASSERT_TRUE(a1 && a2 && server.open(*a2));
    // A third connection from the same address is over its share of 2: a1, attached first and
    // never opened, is the one closed, while the opened a2 stays.
    auto a3 = server.attach("10.0.0.1");
    ASSERT_TRUE(a3) << "the address's idle connection silent the longest makes room";
    EXPECT_TRUE(a1->wire->serverClosed);
    EXPECT_NE(a1->wire->sent.find("ERR"), std::string::npos) << "told why";
    EXPECT_FALSE(a2->wire->serverClosed);
    // After these two the table holds a2, a3, b1 and b2, which is full at 4.
    auto b1 = server.attach("10.0.0.2");
    auto b2 = server.attach("10.0.0.2");
    ASSERT_TRUE(b1 && b2) << "another address has its own share";
    EXPECT_FALSE(a2->wire->serverClosed || a3->wire->serverClosed);
    ASSERT_TRUE(server.openSession(*a2));
    ASSERT_TRUE(server.open(*a3) && server.openSession(*a3));
    EXPECT_EQ(server.attach("10.0.0.1"), nullptr) << "connections with a session never give way";
    EXPECT_FALSE(a2->wire->serverClosed || a3->wire->serverClosed || b1->wire->serverClosed);
    // The third address has no connection yet; b1, the first of the second address's connections
    // without a session, is closed for it, and the count stays at 4.
    ASSERT_NE(server.attach("10.0.0.3"), nullptr) << "a full table makes room for a new peer";
    EXPECT_TRUE(b1->wire->serverClosed);
    EXPECT_EQ(server.impl.connections.size(), 4u);
}

TEST(ServicesInMemory, anyRequestedSessionTimeoutIsRevisedIntoTheServerRange) {
    const ServerConfig c = opcua_test::testServerConfig();
    // Worked cases: NaN and +infinity both come back as the maximum, -infinity and -1 as the
    // minimum, 1e300 as the maximum, and the midpoint unchanged, so an exact EXPECT_EQ on doubles
    // holds.
    const double lo = c.limits.minSessionTimeoutMs, hi = c.limits.maxSessionTimeoutMs;
    const struct {
        double requested, revised;
    } cases[] = {{std::nan(""), hi}, {std::numeric_limits<double>::infinity(), hi},
                 {-std::numeric_limits<double>::infinity(), lo}, {-1, lo}, {1e300, hi}, {(lo + hi) / 2, (lo + hi) / 2}};
    for (const auto& k : cases) {
        // A fresh server for each case, so sessions from earlier cases never count against the
        // limits.
        MemoryServer server(c);
        auto p = server.attach();
        ASSERT_TRUE(p && server.open(*p));
        CreateSessionRequest cs;
        cs.requestedSessionTimeout = k.requested;
        server.send(*p, cs);
        CreateSessionResponse csr;
        // The requested value goes into the failure message so a failing case names its input.
        ASSERT_TRUE(server.answer(*p, csr)) << k.requested;
        EXPECT_EQ(csr.revisedSessionTimeout, k.revised) << k.requested;
    }
}

TEST(ServicesInMemory, queueSizesAreRevisedWithinTheSessionAndServerBudgets) {
    ServerConfig c = opcua_test::testServerConfig();
    c.limits.maxQueuedValuesPerSession = 10;  // places beyond each item's first
    // The server-wide budget across all sessions, counted in the same places.
    c.limits.maxQueuedValues = 15;
    MemoryServer server(c);
    auto a = server.attach("a");
    auto b = server.attach("b");
    ASSERT_TRUE(a && b && server.open(*a) && server.open(*b));
    ASSERT_TRUE(server.openSession(*a) && server.openSession(*b));
    // Returns the new subscription's id; it uses EXPECT because gtest's ASSERT macros cannot be
    // used in a lambda that returns a value.
    auto subscribe = [&](MemoryServer::Peer& p) {
        CreateSubscriptionRequest cs;
        cs.requestedPublishingInterval = 1000;
        cs.publishingEnabled = true;
        server.send(p, cs);
        CreateSubscriptionResponse csr;
        EXPECT_TRUE(server.answer(p, csr));
        return csr.subscriptionId;
    };
    // Creates one Reporting item on the server's current-time node with the given queue size,
    // writes the new item's id into itemId, and returns the size the server revised it to.
    auto create = [&](MemoryServer::Peer& p, uint32_t sub, uint32_t queueSize, uint32_t& itemId) {
        CreateMonitoredItemsRequest req;
        req.subscriptionId = sub;
        req.timestampsToReturn = TimestampsToReturn::Both;
        MonitoredItemCreateRequest m;
        m.itemToMonitor.nodeId = NodeId(0, ids::Server_ServerStatus_CurrentTime);
        m.itemToMonitor.attributeId = attribute::Value;
        m.monitoringMode = MonitoringMode::Reporting;
        m.requestedParameters.samplingInterval = 1000;
        m.requestedParameters.queueSize = queueSize;
        req.itemsToCreate = {m};
        server.send(p, req);
        CreateMonitoredItemsResponse resp;
        EXPECT_TRUE(server.answer(p, resp));
        itemId = resp.results.at(0).monitoredItemId;
        return resp.results.at(0).revisedQueueSize;
    };
    const uint32_t subA = subscribe(*a), subB = subscribe(*b);
    // Worked: a size of 5 takes 4 places, so A's first two items hold 8 of its 10, the third gets
    // the last 2 places and size 3, and the fourth gets none and size 1; B then takes 4 and 1 of
    // the server's remaining 5.
    struct Case {
        MemoryServer::Peer* peer;
        uint32_t sub;
        uint32_t requested;
        uint32_t revised;
    } cases[] = {
        {a.get(), subA, 5, 5},  // 4 places of A's 10
        {a.get(), subA, 5, 5},  // 8
        {a.get(), subA, 5, 3},  // A's budget ends at 10
        {a.get(), subA, 5, 1},  // an item always keeps its latest value
        {b.get(), subB, 5, 5},  // 14 of the server's 15
        {b.get(), subB, 5, 2},  // the server's budget ends
        {b.get(), subB, 500, 1},
    };
    std::vector<uint32_t> itemsOfA;
    // Rows run in order, since each revision depends on the places taken by the rows before it.
    for (const Case& k : cases) {
        uint32_t id = 0;
        EXPECT_EQ(create(*k.peer, k.sub, k.requested, id), k.revised) << "requested " << k.requested;
        // Only A's ids are kept, so all of them can be deleted in one request below.
        if (k.peer == a.get()) itemsOfA.push_back(id);
    }
    DeleteMonitoredItemsRequest del;  // A's places come back to everybody
    del.subscriptionId = subA;
    del.monitoredItemIds = itemsOfA;
    server.send(*a, del);
    DeleteMonitoredItemsResponse delResp;
    ASSERT_TRUE(server.answer(*a, delResp));
    // After the delete the server holds only B's 5 places, so the server budget leaves 10 but B's
    // own leaves 5, and the queue gets 1 + 5 = 6.
    uint32_t id = 0;
    EXPECT_EQ(create(*b, subB, 100, id), 6u) << "B's own budget: 10 - 5 places held";
    // Closing B returns its remaining places; A's were already returned, so the total can reach
    // zero.
    CloseSessionRequest close;
    server.send(*b, close);
    EXPECT_EQ(server.impl.queuedValueBudgetTotal, 0u) << "a closed session gives back all it held";
}

TEST(ServicesInMemory, aFullQueueKeepsItsSizeAndTellsOfTheLoss) {
    // Lists each queued value with a flag that is true only when both bits of 0x480 are set in its
    // status code; the expected rows show that flag beside the place where values were dropped.
    auto values = [](const ValueQueue& q) {
        std::vector<std::pair<double, bool>> out;
        q.forEach(
            [&](const DataValue& v) { out.emplace_back(*v.value.get<double>(), (v.status.code & 0x480) == 0x480); });
        return out;
    };
    using V = std::vector<std::pair<double, bool>>;
    // With 1 to 7 pushed into 3 places: discarding oldest keeps 5, 6, 7 and flags 5, the oldest
    // kept; discarding newest keeps 1 and 2 and overwrites the last place each time, leaving 7
    // flagged; capacity 1 keeps only 7 unflagged; capacity 10 never overflows.
    struct Case {
        uint32_t capacity;
        bool discardOldest;
        V expected;
    } cases[] = {
        {3, true, V{{5, true}, {6, false}, {7, false}}},
        {3, false, V{{1, false}, {2, false}, {7, true}}},
        {1, true, V{{7, false}}},
        {1, false, V{{7, false}}},
        {10, true, V{{1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {7, false}}},
    };
    for (const Case& k : cases) {
        // Labels every failure with the capacity and discard mode of its case.
        SCOPED_TRACE(testing::Message() << k.capacity << (k.discardOldest ? " oldest" : " newest"));
        ValueQueue q;
        for (int i = 1; i <= 7; ++i)
            q.push(DataValue{Variant::of<double>(i), {}, {}, {}, 0, 0}, k.capacity, k.discardOldest);
        EXPECT_EQ(values(q), k.expected);
    }
    ValueQueue q;
    // Capacity 4 discarding oldest leaves 4, 5, 6, 7 before the shrink.
    for (int i = 1; i <= 7; ++i) q.push(DataValue{Variant::of<double>(i), {}, {}, {}, 0, 0}, 4, true);
    q.setCapacity(2);  // a smaller queue keeps the newest, in order
    // Shrinking drops from the front, and the result carries no loss flag on 6.
    EXPECT_EQ(values(q), (V{{6, false}, {7, false}}));
    q.setCapacity(4);
    // Grown back to 4 there is room, so 8 is appended and nothing is dropped or flagged.
    q.push(DataValue{Variant::of<double>(8), {}, {}, {}, 0, 0}, 4, true);
    EXPECT_EQ(values(q), (V{{6, false}, {7, false}, {8, false}}));
}

}  // namespace
