// Subscribes to one item at a 100 ms publishing interval and returns the first `count`
// values that arrive (rejects after 10 s); the subscription ends before it returns.
"use strict";
const {
    AttributeIds, TimestampsToReturn, ClientSubscription, ClientMonitoredItem,
} = require("node-opcua");

async function firstChanges(session, nodeId, { samplingInterval, queueSize }, count) {
    const sub = ClientSubscription.create(session, {
        requestedPublishingInterval: 100, requestedLifetimeCount: 100, requestedMaxKeepAliveCount: 10,
        maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
    });
    await new Promise((resolve) => sub.on("started", resolve));
    const item = ClientMonitoredItem.create(sub, { nodeId, attributeId: AttributeIds.Value },
        { samplingInterval, discardOldest: true, queueSize }, TimestampsToReturn.Both);
    const seen = [];
    try {
        await new Promise((resolve, reject) => {
            const t = setTimeout(() => reject(new Error("no data changes")), 10000);
            item.on("changed", (v) => {
                seen.push(v.value.value);
                if (seen.length >= count) { clearTimeout(t); resolve(); }
            });
        });
    } finally {
        await sub.terminate();
    }
    return seen;
}

module.exports = { firstChanges };
