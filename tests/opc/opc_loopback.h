// Our OPC UA server on loopback for the item server's tests, and the monitored items they ask
// for. No test framework: the window tests use it too.
#pragma once

#include <initializer_list>

#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/server.h"
#include "opcua/status_codes.h"

namespace korvel_test {

inline opcua::ServerConfig LoopbackConfig() {
  opcua::ServerConfig c;
  c.bindAddress = "127.0.0.1";
  c.port = 0;
  c.hostName = "127.0.0.1";
  return c;
}

// One CreateMonitoredItems request for the items `ids` (reporting, sampled every 100 ms, client
// handles counted from `firstHandle`): the first one's monitored item ID, 0 when refused.
inline uint32_t MonitorItems(opcua::Client& client, uint32_t subscription, std::initializer_list<const char*> ids,
                             uint32_t firstHandle = 0) {
  opcua::CreateMonitoredItemsRequest req;
  req.subscriptionId = subscription;
  for (const char* id : ids) {
    opcua::MonitoredItemCreateRequest m;
    m.itemToMonitor.nodeId = opcua::NodeId(1, id);
    m.itemToMonitor.attributeId = opcua::attribute::Value;
    m.monitoringMode = opcua::MonitoringMode::Reporting;
    m.requestedParameters.clientHandle = firstHandle++;
    m.requestedParameters.samplingInterval = 100;
    m.requestedParameters.queueSize = 1;
    req.itemsToCreate.push_back(m);
  }
  opcua::CreateMonitoredItemsResponse resp;
  if (client.call(req, resp) != opcua::status::Good || resp.results.empty() ||
      resp.results[0].statusCode.code != opcua::status::Good)
    return 0;
  return resp.results[0].monitoredItemId;
}

}  // namespace korvel_test
