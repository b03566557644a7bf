// node-opcua as a server with an AnalogItem (EURange 0..200) beside a plain variable, both
// writable Doubles, for percent dead bands. Usage: node analog_server.js <port>; prints "READY".
"use strict";
const { DataType, Variant, StatusCodes } = require("node-opcua");
const { newPeerServer } = require("./peer_server");

async function main() {
    const server = newPeerServer();
    await server.initialize();
    const ns = server.engine.addressSpace.getOwnNamespace();
    const folder = ns.addFolder("ObjectsFolder", { browseName: "Analog", nodeId: "s=Analog" });
    const values = { level: 0, plain: 0 };
    const access = { accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite" };
    const binding = (key) => ({
        get: () => new Variant({ dataType: DataType.Double, value: values[key] }),
        set: (v) => { values[key] = v.value; return StatusCodes.Good; },
    });
    ns.addAnalogDataItem({
        organizedBy: folder, browseName: "Level", nodeId: "s=Analog.Level", dataType: "Double",
        engineeringUnitsRange: { low: 0, high: 200 }, ...access, value: binding("level"),
    });
    ns.addVariable({
        organizedBy: folder, browseName: "Plain", nodeId: "s=Analog.Plain", dataType: "Double",
        ...access, value: binding("plain"),
    });
    await server.start();
    console.log("READY");
    process.on("SIGTERM", async () => { await server.shutdown(100); process.exit(0); });
}

main().catch((e) => { console.error("FAIL " + e); process.exit(1); });
