// node-opcua as the other server of the client bridge: items A.x (Double), A.y (String),
// B.z (Int32), a property under A.x that is no item, and an item with a numeric NodeId.
// Usage: node bridge_server.js <port>. Prints "READY" when it listens; SIGTERM shuts it down
// announced two seconds ahead, as a server tells its clients before it goes.
"use strict";
const { DataType } = require("node-opcua");
const { newPeerServer } = require("./peer_server");

async function main() {
    const server = newPeerServer({
        buildInfo: { productName: "bridge peer", manufacturerName: "node-opcua" },
    });
    await server.initialize();
    const ns = server.engine.addressSpace.getOwnNamespace();
    const a = ns.addFolder("ObjectsFolder", { browseName: "A", nodeId: "s=A" });
    const b = ns.addFolder("ObjectsFolder", { browseName: "B", nodeId: "s=B" });
    const rw = { accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite" };
    const x = ns.addVariable({ componentOf: a, browseName: "x", nodeId: "s=A.x", dataType: "Double", ...rw,
        value: { dataType: DataType.Double, value: 1.5 } });
    ns.addVariable({ propertyOf: x, browseName: "Unit", nodeId: "s=A.x.Unit", dataType: "String",
        value: { dataType: DataType.String, value: "degC" } });
    ns.addVariable({ componentOf: a, browseName: "y", nodeId: "s=A.y", dataType: "String", ...rw,
        value: { dataType: DataType.String, value: "abc" } });
    ns.addVariable({ componentOf: b, browseName: "z", nodeId: "s=B.z", dataType: "Int32", ...rw,
        value: { dataType: DataType.Int32, value: -7 } });
    ns.addVariable({ componentOf: b, browseName: "n", nodeId: "i=5001", dataType: "Double", ...rw,
        value: { dataType: DataType.Double, value: 3 } });
    await server.start();
    console.log("READY");
    process.on("SIGTERM", async () => {
        await server.shutdown(2000);
        process.exit(0);
    });
}

main().catch((e) => { console.error("FAIL " + e); process.exit(1); });
