// node-opcua server with N Double variables ns=1;s=V<i>, for the read throughput comparison.
// Usage: NODE_PATH=<interop>/node_modules node bench_server.js <port> <count>
"use strict";
const { OPCUAServer, DataType, Variant, MessageSecurityMode, SecurityPolicy } = require("node-opcua");

async function main() {
    const server = new OPCUAServer({
        port: Number(process.argv[2]), hostname: "127.0.0.1",
        securityModes: [MessageSecurityMode.None], securityPolicies: [SecurityPolicy.None],
        allowAnonymous: true,
        serverCapabilities: { maxSessions: 10, operationLimits: { maxNodesPerRead: 100000 } },
    });
    await server.initialize();
    const ns = server.engine.addressSpace.getOwnNamespace();
    const folder = ns.addFolder("ObjectsFolder", { browseName: "Bench" });
    const n = Number(process.argv[3]);
    for (let i = 0; i < n; i++) {
        ns.addVariable({ componentOf: folder, browseName: "V" + i, nodeId: "s=V" + i, dataType: "Double",
            value: new Variant({ dataType: DataType.Double, value: i + 0.5 }) });
    }
    await server.start();
    console.log("READY");
}
main().catch((e) => { console.error("FAIL " + e); process.exit(1); });
