// node-opcua as a SCADA client for bench_program: subscribes to the items listed in a JSON
// file at one publishing interval, then either
//   latency: prints "<unix ms> <value>" for every data change, until stdin closes or `seconds`;
//   count:   prints "READY" once every item is monitored, then "NOTIFICATIONS <n>" after `seconds`.
// Usage: node subscriber.js <port> <intervalMs> <items.json> <latency|count> <seconds>
"use strict";
const path = require("path");
const {
    OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy, TimestampsToReturn,
    ClientSubscription, ClientMonitoredItemGroup,
} = require(path.join(__dirname, "../../tests/opcua/interop/node_modules/node-opcua"));

async function main() {
    const [port, interval, file, mode, seconds] = process.argv.slice(2);
    const ids = JSON.parse(require("fs").readFileSync(file, "utf8"));
    const client = OPCUAClient.create({
        endpointMustExist: false, securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 50, initialDelay: 100, maxDelay: 500 },
        requestedSessionTimeout: 60000,
    });
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    const session = await client.createSession();
    const sub = ClientSubscription.create(session, {
        requestedPublishingInterval: Number(interval), requestedLifetimeCount: 100,
        requestedMaxKeepAliveCount: 10, maxNotificationsPerPublish: 0, publishingEnabled: true,
        priority: 1,
    });
    await new Promise((resolve) => sub.on("started", resolve));
    let count = 0;
    // In requests of at most 5,000 items: a server limits the operations per request.
    for (let first = 0; first < ids.length; first += 5000) {
        const group = ClientMonitoredItemGroup.create(sub,
            ids.slice(first, first + 5000).map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value })),
            { samplingInterval: Number(interval), discardOldest: true, queueSize: 1 },
            TimestampsToReturn.Neither);
        group.on("changed", (item, dv) => {
            count++;
            if (mode === "latency") {
                process.stdout.write(`${(performance.timeOrigin + performance.now()).toFixed(3)} ${dv.value.value}\n`);
            }
        });
        await new Promise((resolve) => group.on("initialized", resolve));
    }
    count = 0;
    console.log("READY");
    await new Promise((resolve) => setTimeout(resolve, Number(seconds) * 1000));
    console.log(`NOTIFICATIONS ${count}`);
    await sub.terminate();
    await session.close();
    await client.disconnect();
}

main().then(() => process.exit(0)).catch((e) => {
    console.error("FAIL " + (e && e.stack ? e.stack : e));
    process.exit(1);
});
