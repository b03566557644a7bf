// An OPC UA client over opc.tcp, with the security policy and mode of ClientConfig.
//
// Threading: calls may come from any thread; the waiting ones block the caller until the
// answer or the request time-out. One reader thread per connection receives every answer,
// keeps Publish requests going, and runs all callbacks (data changes, write completions,
// shutdown and connection-lost notices). A callback must not call a waiting method of the
// same client (it would wait for its own thread); the asynchronous ones are fine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opcua/binary.h"
#include "opcua/secure_channel.h"
#include "opcua/transport.h"

namespace opcua {

struct ClientConfig {
    TransportLimits limits;
    uint32_t requestTimeoutMs = 10000;
    uint32_t connectTimeoutMs = 5000;
    double sessionTimeoutMs = 60000;
    uint32_t channelLifetimeMs = 600000;
    uint32_t publishRequests = 2;  // kept outstanding while subscriptions exist
    std::string applicationName = "opcprobe";
    std::string applicationUri = "urn:opcprobe";
    std::string securityPolicyUri = kSecurityPolicyNone;
    MessageSecurityMode securityMode = MessageSecurityMode::None;
    std::string pkiDir;  // own certificate and trusted servers; needed for any policy but None
};

// Value of a monitored item: the client handle given when it was added, and the value.
using DataChangeCallback = std::function<void(uint32_t clientHandle, const DataValue& value)>;

class Client {
public:
    explicit Client(ClientConfig config = {});
    ~Client();  // disconnects
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // GetEndpoints, secure channel, CreateSession + ActivateSession (anonymous when
    // `userName` is empty). A status code.
    uint32_t connect(const std::string& endpointUrl, const std::string& sessionName, const std::string& userName = "",
                     const std::string& password = "");
    // Closes the session and the channel; no connection-lost notice follows.
    void disconnect();
    bool isConnected() const;

    // Without a session: the servers a discovery endpoint knows (a host's opc.tcp://host:4840).
    static uint32_t findServers(const std::string& url, std::vector<ApplicationDescription>& out,
                                const ClientConfig& config = {});
    // The same asked of a host's discovery endpoint, opc.tcp://<host>:4840.
    static uint32_t findServersOnHost(const std::string& host, std::vector<ApplicationDescription>& out,
                                      const ClientConfig& config = {});
    static uint32_t getEndpoints(const std::string& url, std::vector<EndpointDescription>& out,
                                 const ClientConfig& config = {});

    // Forward hierarchical references of `node`, following continuation points.
    uint32_t browse(const NodeId& node, std::vector<ReferenceDescription>& out);
    uint32_t read(const std::vector<ReadValueId>& nodes, std::vector<DataValue>& out);
    uint32_t readValue(const NodeId& node, DataValue& out);
    // The operation's status (Good, BadNotWritable, BadTypeMismatch, ...), or the service's.
    uint32_t write(const NodeId& node, const Variant& value);
    // Returns at once; `done` gets the write's status on the reader thread.
    uint32_t writeAsync(const NodeId& node, const Variant& value, std::function<void(uint32_t)> done);

    uint32_t createSubscription(double publishingIntervalMs, DataChangeCallback onChange, uint32_t& subscriptionId);
    // Publishing disabled: the server samples but sends nothing until it is enabled again.
    uint32_t createSubscription(double publishingIntervalMs, DataChangeCallback onChange, uint32_t& subscriptionId,
                                bool publishingEnabled);
    // A new publishing interval (counts as at creation). The service's status.
    uint32_t modifySubscription(uint32_t subscriptionId, double publishingIntervalMs);
    uint32_t setPublishingMode(uint32_t subscriptionId, bool publishingEnabled);
    uint32_t deleteSubscription(uint32_t subscriptionId);
    uint32_t addMonitoredItem(uint32_t subscriptionId, const NodeId& node, double samplingIntervalMs,
                              uint32_t clientHandle, uint32_t& monitoredItemId);
    uint32_t removeMonitoredItem(uint32_t subscriptionId, uint32_t monitoredItemId);

    // The server announced its shutdown (status change BadShutdown, or State Shutdown).
    void onServerShutdown(std::function<void(const std::string& reason)> callback);
    // The connection broke without disconnect() having been called.
    void onConnectionLost(std::function<void()> callback);

    // Any service: the request's header is filled in; the response's service result returned.
    template <GeneratedStruct Req, GeneratedStruct Resp>
    uint32_t call(Req& request, Resp& response) {
        std::string body;
        uint32_t rc = transact(
            Req::binaryEncodingId, request.requestHeader, [&](Encoder& e) { encode(e, request); }, body);
        if (rc != status::Good) return rc;
        return decodeResponse(
            body, Resp::binaryEncodingId, [&](Decoder& d) { decode(d, response); }, response.responseHeader);
    }

    class Impl;

private:
    // A discovery service on a channel of its own, without a session.
    template <GeneratedStruct Req, GeneratedStruct Resp, class T>
    static uint32_t discover(const std::string& url, const ClientConfig& config, std::vector<T> Resp::*list,
                             std::vector<T>& out);
    uint32_t transact(uint32_t typeId, RequestHeader& header, const std::function<void(Encoder&)>& body,
                      std::string& responseBody);
    static uint32_t decodeResponse(const std::string& body, uint32_t typeId,
                                   const std::function<void(Decoder&)>& decodeBody, const ResponseHeader& header);
    std::unique_ptr<Impl> impl_;
};

}  // namespace opcua
