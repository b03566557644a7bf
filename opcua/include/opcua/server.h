// An OPC UA server over opc.tcp: security policies None, Basic256Sha256, Aes128_Sha256_RsaOaep and
// Aes256_Sha256_RsaPss, each endpoint one (policy, mode) of ServerConfig::security.
//
// Threading: start() runs one I/O thread that owns every connection, secure channel, session,
// subscription and the address space, and runs all timers (sampling, publishing, time-outs).
// Before start() the caller may add nodes directly; afterwards only through post(), whose
// task runs on the I/O thread. AppNamespace callbacks run on the I/O thread, never two at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opcua/app_namespace.h"
#include "opcua/generated_types.h"
#include "opcua/secure_channel.h"
#include "opcua/transport.h"

namespace opcua {

// Safe defaults against clients that misbehave; all configurable.
struct ServerLimits {
    TransportLimits transport;  // chunk size, message size, chunk count we accept
    uint32_t maxConnections = 100;
    uint32_t maxConnectionsPerAddress = 50;  // one peer address cannot take every slot
    uint32_t maxSessions = 100;
    uint32_t maxSubscriptionsPerSession = 100;
    uint32_t maxMonitoredItemsPerSession = 200000;
    uint32_t maxMonitoredItems = 1000000;  // all sessions together
    uint32_t maxPublishRequestsPerSession = 10;
    uint32_t maxBrowseResultsPerCall = 1000;  // references per node before a continuation point
    // Per session. One Browse naming many large branches (60 instruments of 1,000 channels)
    // needs one per branch; each holds the rest of its branch's references.
    uint32_t maxBrowseContinuationPoints = 100;
    uint32_t maxNodesPerRequest = 10000;  // Read, Write, Browse, item create... per call
    uint32_t maxQueueSize = 100;          // per monitored item
    // Values a session's monitored items may hold for Publish beyond each item's first, and all
    // sessions together: queue sizes are revised within what is left, so that notifications
    // nobody collects cannot take the memory of the machine.
    uint32_t maxQueuedValuesPerSession = 500000;
    uint64_t maxQueuedValues = 2000000;
    uint32_t maxRetransmissionQueue = 10;        // notification messages kept for Republish
    uint32_t maxSendBacklog = 64 * 1024 * 1024;  // bytes waiting for a slow reader, then dropped
    double minSamplingIntervalMs = 50;
    double minPublishingIntervalMs = 50;
    double minSessionTimeoutMs = 10000;
    double maxSessionTimeoutMs = 3600000;
    // A session not activated within this time is dropped: until then it holds a place in the
    // session table for a client that has not shown who it is.
    uint32_t activationTimeoutMs = 5000;
    uint32_t minChannelLifetimeMs = 10000;
    uint32_t maxChannelLifetimeMs = 3600000;
    // A connection must have sent its Hello and opened a secure channel within this time; one
    // dribbling its first bytes holds a slot no longer.
    uint32_t helloTimeoutMs = 3000;
};

struct UserCredential {
    std::string userName;
    std::string password;
};

// One endpoint offered: a security policy and a message security mode.
struct EndpointSecurity {
    std::string policyUri = kSecurityPolicyNone;
    MessageSecurityMode mode = MessageSecurityMode::None;
};

struct ServerConfig {
    std::string bindAddress = "0.0.0.0";
    uint16_t port = 4840;  // 0: any free port (read it back with Server::port())
    std::string hostName;  // in endpoint URLs; the machine's name when empty
    std::string applicationName = "OPCKorvel";
    std::string applicationUri;  // urn:<host>:<applicationName> when empty
    std::string productUri = "urn:OPCKorvel";
    std::string manufacturerName;
    std::string productName;
    std::string softwareVersion = "1.0.11";
    std::string buildNumber = "11";
    std::string namespaceUri = "urn:OPCKorvel:items";  // namespace 1
    bool allowAnonymous = true;
    std::vector<UserCredential> users;  // user name / password pairs accepted
    std::vector<EndpointSecurity> security = {{}};  // endpoints offered; default None only
    std::string pkiDir;  // PKI folder; empty: no certificate, only policy None can be offered
    // Checks a user name and its (decrypted) password; when unset, `users` is used.
    std::function<bool(const std::string& userName, const std::string& password)> checkPassword;
    ServerLimits limits;
};

class Server : public AppHost {
public:
    explicit Server(ServerConfig config);
    ~Server();  // stops the I/O thread
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Not owned; must outlive the server. Set before start(). The namespace gets the server
    // as its host until the server ends.
    void setAppNamespace(AppNamespace* app);

    // Stored nodes of namespace 1 (before start(), or inside post()).
    uint32_t addFolder(const NodeId& id, const std::string& name, const NodeId& parent);
    uint32_t addVariable(const NodeId& id, const std::string& name, const NodeId& parent, const DataValue& value,
                         uint8_t accessLevel);

    // Binds and starts the I/O thread. A status code (BadResourceUnavailable when the port
    // cannot be bound).
    uint32_t start();
    uint16_t port() const;
    std::string endpointUrl() const;
    // Runs `task` on the I/O thread; false when the server is not running.
    bool post(std::function<void()> task);
    // Announces Shutdown with `reason` in ServerStatus and to every subscription, closes the
    // sessions and stops. Blocks until the I/O thread has ended.
    void shutdown(const std::string& reason);
    // Stops without announcing (sockets closed).
    void stop();

    // AppHost.
    std::optional<SessionDetails> sessionDetails(uint32_t sessionId) override;
    std::optional<SubscriptionDetails> subscriptionDetails(uint32_t sessionId, uint32_t subscriptionId) override;
    std::optional<MonitoredItemDetails> monitoredItemDetails(uint32_t sessionId, uint32_t subscriptionId,
                                                             uint32_t monitoredItemId) override;
    bool disconnectClients(const std::string& reason) override;

    struct Counters {
        uint32_t connections = 0;
        uint32_t sessions = 0;
        uint32_t subscriptions = 0;
        uint64_t monitoredItems = 0;
        uint32_t queuedPublishes = 0;  // Publish requests waiting for something to send
    };
    // Snapshot taken on the I/O thread (waits for it); zeros when not running.
    Counters counters();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace opcua
