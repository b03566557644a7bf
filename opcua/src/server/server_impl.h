// Server internals. Everything here belongs to the I/O thread (see opcua/server.h).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "address_space.h"
#include "event_loop.h"
#include "opcua/binary.h"
#include "opcua/pki.h"
#include "opcua/secure_channel.h"
#include "opcua/server.h"

namespace opcua {

using Millis = int64_t;  // monotonic milliseconds
Millis monotonicMillis();

// A refusal for a reason of security (identity, a session not the caller's), which the
// diagnostics count apart.
inline bool isSecurityRejection(uint32_t code) {
    switch (code & 0xFFFF0000u) {
    case status::BadUserAccessDenied:
    case status::BadIdentityTokenInvalid:
    case status::BadIdentityTokenRejected:
    case status::BadSecurityChecksFailed:
    case status::BadSessionIdInvalid:
    case status::BadSessionNotActivated: return true;
    default: return false;
    }
}

struct Connection {
    std::unique_ptr<Link> link;
    uint32_t id = 0;
    bool helloDone = false;
    bool closing = false;        // flush what is queued, then close
    bool watchingWrite = false;  // EPOLLOUT registered
    Millis openedAt = 0;
    Millis lastReceived = 0;
    Millis channelExpires = 0;  // 0: no channel yet
    std::string in;
    std::string out;
    size_t outSent = 0;
    SecureChannel channel{makeSecurityPolicyNone()};
};

// The values of one monitored item waiting for a Publish, oldest first. Full, a new value takes
// the place of the oldest (or of the newest) where it lies: sampling an item whose values nobody
// collects costs no more than any other sample, and never more memory than its queue size.
class ValueQueue {
public:
    bool empty() const { return values_.empty(); }
    size_t size() const { return values_.size(); }
    // Adds `v` to a queue of `capacity` values, marking a loss as OPC UA wants.
    void push(DataValue v, uint32_t capacity, bool discardOldest);
    // A new capacity; the newest values are kept.
    void setCapacity(uint32_t capacity);
    void clear() {
        values_.clear();
        first_ = 0;
    }
    template <class F>
    void forEach(F&& f) const {
        for (size_t i = 0; i < values_.size(); ++i) f(values_[(first_ + i) % values_.size()]);
    }

private:
    std::vector<DataValue> values_;
    size_t first_ = 0;  // the oldest; not 0 only while the queue is full
};

struct MonitoredItem {
    uint32_t id = 0;
    uint32_t clientHandle = 0;
    ReadValueId target;
    MonitoringMode mode = MonitoringMode::Reporting;
    TimestampsToReturn timestamps = TimestampsToReturn::Both;
    Millis samplingInterval = 0;
    uint32_t queueSize = 1;
    bool discardOldest = true;
    bool hasFilter = false;
    DataChangeFilter filter;
    bool appItem = false;
    ItemHandle handle = 0;
    bool hasLast = false;
    DataValue last;  // last sampled value that was queued
    ValueQueue queue;
    DateTime lastSent;  // publish time of the last notification that carried its values
};

struct PendingPublish {
    uint32_t connectionId = 0;
    uint32_t requestId = 0;
    PublishRequest request;
    std::vector<StatusCode> ackResults;
    Millis received = 0;
};

struct Subscription {
    uint32_t id = 0;
    uint32_t sessionId = 0;
    Millis publishingInterval = 1000;
    uint32_t lifetimeCount = 0;
    uint32_t maxKeepAliveCount = 0;
    uint32_t maxNotificationsPerPublish = 0;
    uint8_t priority = 0;
    bool publishingEnabled = true;
    std::unordered_map<uint32_t, MonitoredItem> items;
    // Items by sampling interval; ids of removed items are dropped lazily.
    struct SamplingGroup {
        Millis next = 0;
        std::vector<uint32_t> items;
    };
    std::map<Millis, SamplingGroup> sampling;
    std::deque<uint32_t> reportQueue;  // items with queued values, in order of arrival
    Millis nextPublish = 0;
    uint32_t keepAliveCounter = 0;
    uint32_t lifetimeCounter = 0;
    uint32_t nextSequenceNumber = 1;
    bool late = false;       // something to send but no Publish request was waiting
    bool sentFirst = false;  // the first keep-alive/notification goes at the first tick
    std::deque<StatusChangeNotification> statusChanges;
    std::deque<NotificationMessage> retransmission;
};

struct Session {
    uint32_t id = 0;
    NodeId sessionId;
    NodeId authenticationToken;
    std::string name;
    std::string userName;
    uint32_t connectionId = 0;
    uint32_t channelId = 0;
    bool activated = false;
    Millis createdAt = 0;
    Millis timeout = 0;
    Millis lastActivity = 0;
    DateTime lastDataSent;  // publish time of the last notification that carried values
    std::string serverNonce;
    std::deque<PendingPublish> publishQueue;
    std::vector<uint32_t> subscriptions;
    uint64_t monitoredItemCount = 0;
    uint64_t queuedValueBudget = 0;  // queue places beyond each item's first, reserved
    struct ContinuationPoint {
        std::string id;
        std::vector<ReferenceDescription> rest;
        uint32_t maxRefs = 0;  // the Browse request's limit, kept for its BrowseNext calls
    };
    std::deque<ContinuationPoint> continuationPoints;
    SessionInfo info() const { return SessionInfo{id, name, userName}; }
};

// A request being served: which connection and request id to answer on.
struct RequestContext {
    Connection* connection = nullptr;
    uint32_t requestId = 0;
    Session* session = nullptr;
};

class Server::Impl : public BrowseTreeBuilder {
public:
    explicit Impl(ServerConfig c);
    ~Impl() override;

    // ---- event loop (server.cpp) ----
    uint32_t start();
    void stop(bool announce, const std::string& reason);
    bool post(std::function<void()> task);
    // Runs `task` on the I/O thread and waits for it, at most `timeout`; false when it did
    // not run in time (it may still run later: it owns everything it touches).
    bool postAndWait(std::function<void()> task, std::chrono::milliseconds timeout);
    void run();
    void acceptConnections();
    // Takes a connection (a socket, or in memory); its id, 0 when refused for want of room.
    uint32_t attach(std::unique_ptr<Link> link);
    // Room in the table for one more connection from `peer`: closes the idle unauthenticated
    // connection silent the longest when the table, or the peer's share of it, is full.
    bool makeRoomFor(const std::string& peer);
    void onReadable(Connection& c);
    void onWritable(Connection& c);
    void processInput(Connection& c);
    void handleHello(Connection& c, std::string_view chunk);
    void handleSecureChunk(Connection& c, std::string_view chunk);
    void handleOpenSecureChannel(Connection& c, const ReceivedMessage& m);
    void dispatch(Connection& c, const ReceivedMessage& m);
    void sendError(Connection& c, uint32_t code, const std::string& reason);
    void closeConnection(uint32_t id);
    void flush(Connection& c);
    void runTimers();
    Millis nextTimer() const;
    Connection* connection(uint32_t id);

    template <GeneratedStruct T>
    void respond(const RequestContext& ctx, T& response) {
        scratch.clear();
        Encoder e(scratch);
        encode(e, NodeId(0, T::binaryEncodingId));
        encode(e, response);
        sendBody(ctx, scratch, response.responseHeader.requestHandle);
    }
    void sendBody(const RequestContext& ctx, const std::string& body, uint32_t requestHandle);
    std::string scratch;  // response bodies are encoded here; its capacity is reused
    void serviceFault(const RequestContext& ctx, const RequestHeader& h, uint32_t code);
    // A CreateSession or ActivateSession refused: counted, then answered as a fault.
    void rejectSession(const RequestContext& ctx, const RequestHeader& h, uint32_t code);
    ResponseHeader header(const RequestHeader& h, uint32_t code = status::Good) const;

    // ---- services_discovery.cpp ----
    std::vector<EndpointDescription> endpoints(const std::string& url) const;
    ApplicationDescription applicationDescription() const;
    void getEndpoints(const RequestContext& ctx, Decoder& d);
    void findServers(const RequestContext& ctx, Decoder& d);

    // ---- services_session.cpp ----
    void createSession(const RequestContext& ctx, Decoder& d);
    void activateSession(const RequestContext& ctx, Decoder& d);
    void closeSession(const RequestContext& ctx, Decoder& d);
    void removeSession(uint32_t id, bool deleteSubscriptions);
    // Answers every Publish request the session holds with `code`, so no client waits on one
    // that can no longer be served.
    void answerQueuedPublishes(Session& s, uint32_t code);
    Session* sessionByToken(const NodeId& token);
    uint32_t checkUser(const ExtensionObject& token, const std::string& serverNonce, std::string& userName) const;
    // Whether (policy, mode) is one of the endpoints served.
    bool offers(const std::string& policyUri, MessageSecurityMode mode) const;
    bool offersPolicy(const std::string& policyUri) const;
    void expireSessions(Millis now);
    Millis sessionDeadline(const Session& s) const;
    // Makes room in a full session table by dropping the oldest session never activated.
    bool dropOldestUnactivatedSession();

    // ---- services_view.cpp ----
    void browse(const RequestContext& ctx, Decoder& d);
    void browseNext(const RequestContext& ctx, Decoder& d);
    void translateBrowsePaths(const RequestContext& ctx, Decoder& d);
    void registerNodes(const RequestContext& ctx, Decoder& d);
    void unregisterNodes(const RequestContext& ctx, Decoder& d);
    BrowseResult browseOne(Session& s, const BrowseDescription& bd, uint32_t maxRefs);
    void fillBrowseTreeOnce();
    uint32_t addFolder(const NodeId& id, const std::string& name, const NodeId& parent) override;
    uint32_t addItem(const NodeId& id, const std::string& name, const NodeId& parent, const NodeId& dataType,
                     uint8_t accessLevel) override;

    // ---- services_attribute.cpp ----
    void read(const RequestContext& ctx, Decoder& d);
    void write(const RequestContext& ctx, Decoder& d);
    // `now`: the server time stamp to give (one per Read request); unset, the clock is read.
    // `session`: whose UserAccessLevel is read; none: the item's AccessLevel.
    DataValue readAttribute(const ReadValueId& r, TimestampsToReturn ts, DateTime now = {},
                            const Session* session = nullptr);
    DataValue readValue(const NodeId& id);
    DataValue readValueOf(const Node* stored, const NodeId& id);  // stored: null when not in the space
    uint32_t writeAttribute(const WriteValue& w, const Session& session);
    // A namespace-1 item not stored in the address space, resolved through the application.
    uint32_t resolveApp(const NodeId& id, ItemHandle& handle, uint8_t& access);
    void initServerNodes();
    DataValue serverVariable(uint32_t id) const;

    // ---- services_subscription.cpp ----
    void createSubscription(const RequestContext& ctx, Decoder& d);
    void modifySubscription(const RequestContext& ctx, Decoder& d);
    void deleteSubscriptions(const RequestContext& ctx, Decoder& d);
    void setPublishingMode(const RequestContext& ctx, Decoder& d);
    void publish(const RequestContext& ctx, Decoder& d);
    void republish(const RequestContext& ctx, Decoder& d);
    void createMonitoredItems(const RequestContext& ctx, Decoder& d);
    void modifyMonitoredItems(const RequestContext& ctx, Decoder& d);
    void deleteMonitoredItems(const RequestContext& ctx, Decoder& d);
    void setMonitoringMode(const RequestContext& ctx, Decoder& d);
    // The subscription `id` when the request's own session holds it, else null.
    Subscription* ownedSubscription(const RequestContext& ctx, uint32_t id);
    // The subscription a monitored-item service acts on, with `count` items named; null when
    // the request has been answered with a fault instead.
    Subscription* subscriptionForItems(const RequestContext& ctx, const RequestHeader& h, uint32_t id, size_t count);
    void deleteSubscription(Session& s, uint32_t id);
    // The queue size an item gets for `requested`, within the session's and the server's queue
    // budgets; `held` is what the item had reserved before (0 for a new item), given back first.
    uint32_t reserveQueue(Session& s, uint32_t requested, uint32_t held);
    void releaseQueue(Session& s, uint32_t held);
    void sampleAndPublish(Millis now);
    void sample(Subscription& sub, MonitoredItem& item);
    bool publishTick(Subscription& sub, Millis now);
    bool sendNotification(Subscription& sub, Session& s, bool keepAliveOnly);
    void announceShutdown(const std::string& reason);
    // announceShutdown, then the connections go once their last bytes are sent and the server
    // serves new clients again.
    void disconnectClients(const std::string& reason);
    Millis nextSubscriptionTimer() const;

    ServerConfig config;
    // Our certificate and the trust list; null without a PKI folder (then only None is served).
    std::unique_ptr<CertificateStore> pki;
    AddressSpace space;
    AppNamespace* app = nullptr;
    bool browseTreeFilled = false;

    EventLoop loop;
    uint16_t boundPort = 0;
    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex postMutex;
    std::vector<std::function<void()>> posted;

    std::unordered_map<uint32_t, std::unique_ptr<Connection>> connections;
    std::unordered_map<uint32_t, std::unique_ptr<Session>> sessions;
    std::unordered_map<uint32_t, std::unique_ptr<Subscription>> subscriptions;
    uint32_t nextConnectionId = 1;
    uint32_t nextChannelId = 1;
    uint32_t nextTokenId = 1;
    uint32_t nextSessionId = 1;
    uint32_t nextSubscriptionId = 1;
    uint32_t nextMonitoredItemId = 1;
    uint32_t nextContinuationId = 1;
    DateTime startTime;
    ServerState state = ServerState::Running;
    DateTime buildDate;  // when the running executable was written
    // What ServerDiagnosticsSummary reports beside what the tables above show.
    struct Diagnostics {
        uint32_t rejectedSessions = 0, securityRejectedSessions = 0, sessionTimeouts = 0, sessionAborts = 0;
        uint32_t rejectedRequests = 0, securityRejectedRequests = 0;
    } diagnostics;
    ServerDiagnosticsSummaryDataType diagnosticsSummary() const;
    std::string shutdownReason;
    uint64_t monitoredItemTotal = 0;
    uint64_t queuedValueBudgetTotal = 0;  // Session::queuedValueBudget of all sessions
};

}  // namespace opcua
