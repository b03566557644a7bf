// node-opcua as an independent server for our client.
// Usage: node server_for_client.js <port>. Prints "READY" when it listens.
"use strict";
const { DataType, Variant, StatusCodes } = require("node-opcua");
const { newPeerServer } = require("./peer_server");

async function main() {
    const server = newPeerServer({
        buildInfo: { productName: "peer", manufacturerName: "node-opcua" },
    });
    await server.initialize();
    const ns = server.engine.addressSpace.getOwnNamespace();
    const demo = ns.addFolder("ObjectsFolder", { browseName: "Demo", nodeId: "s=Demo" });
    let counter = 0;
    setInterval(() => { counter += 1; }, 50);
    ns.addVariable({
        componentOf: demo, browseName: "Counter", nodeId: "s=Demo.Counter", dataType: "Int32",
        value: { get: () => new Variant({ dataType: DataType.Int32, value: counter }) },
    });
    let setpoint = 1.5;
    ns.addVariable({
        componentOf: demo, browseName: "Setpoint", nodeId: "s=Demo.Setpoint", dataType: "Double",
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.Double, value: setpoint }),
            set: (v) => { setpoint = v.value; return StatusCodes.Good; },
        },
    });
    for (let i = 0; i < 40; i++) {
        ns.addVariable({ componentOf: demo, browseName: "V" + i, nodeId: "s=Demo.V" + i, dataType: "Double",
            value: new Variant({ dataType: DataType.Double, value: i }) });
    }
    await server.start();
    console.log("READY");
    process.on("SIGTERM", async () => { await server.shutdown(100); process.exit(0); });
}

main().catch((e) => { console.error("FAIL " + e); process.exit(1); });
