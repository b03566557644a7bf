// node-opcua disconnects while a subscription is live: the session must close cleanly, with no
// attempt to repair or recreate it. Usage: node disconnect_with_subscription.js <port>.
// Prints "PASS" and exits 0 when it held.
"use strict";
const {
    OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy, TimestampsToReturn,
    ClientSubscription, ClientMonitoredItem,
} = require("node-opcua");

async function main() {
    const url = `opc.tcp://127.0.0.1:${process.argv[2]}`;
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
        requestedSessionTimeout: 20000,
    });
    const events = [];
    client.on("backoff", () => events.push("backoff"));
    client.on("start_reconnection", () => events.push("start_reconnection"));
    await client.connect(url);
    const session = await client.createSession();
    session.on("session_restored", () => events.push("session_restored"));
    const sub = ClientSubscription.create(session, {
        requestedPublishingInterval: 100, requestedLifetimeCount: 100, requestedMaxKeepAliveCount: 3,
        maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
    });
    await new Promise((resolve) => sub.on("started", resolve));
    const item = ClientMonitoredItem.create(sub, { nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value },
        { samplingInterval: 50, discardOldest: true, queueSize: 1 }, TimestampsToReturn.Both);
    // The value never changes: after its first value the subscription only keeps alive, and
    // the client's Publish requests wait at the server.
    await new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error("no keep-alive")), 10000);
        item.on("changed", () => sub.once("keepalive", () => { clearTimeout(t); resolve(); }));
    });
    await session.close(true);
    await client.disconnect();
    if (events.length) throw new Error("client events after close: " + events.join(" "));
    console.log("PASS");
}

main().then(() => process.exit(0)).catch((e) => {
    console.error("FAIL " + (e && e.stack ? e.stack : e));
    process.exit(1);
});
