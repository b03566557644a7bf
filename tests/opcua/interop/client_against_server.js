// node-opcua as an independent client against our server.
// Usage: node client_against_server.js <port>. Prints "PASS" and exits 0 when every step held.
"use strict";
const {
    OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy,
    UserTokenType, StatusCodes,
} = require("node-opcua");
const { firstChanges } = require("./first_changes");

function check(cond, what) {
    if (!cond) throw new Error("check failed: " + what);
    console.log("ok " + what);
}

function makeClient() {
    return OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
        requestedSessionTimeout: 20000,
    });
}

async function main() {
    const url = `opc.tcp://127.0.0.1:${process.argv[2]}`;
    const client = makeClient();
    await client.connect(url);
    const session = await client.createSession();
    check(true, "anonymous session");

    const objects = await session.browse("ns=0;i=85");
    const names = objects.references.map((r) => r.browseName.name);
    check(names.includes("Server"), "Objects holds Server");
    check(names.includes("COM1"), "Objects holds the application folder COM1");
    const com1 = objects.references.find((r) => r.browseName.name === "COM1");
    const dev = await session.browse(com1.nodeId);
    check(dev.references.length === 2 && dev.references[0].browseName.name === "Dev[1]" &&
          dev.references[1].browseName.name === "Прибор[2]", "COM1 holds Dev[1] and Прибор[2], sorted");
    const items = await session.browse(dev.references[0].nodeId);
    check(items.references.length === 2, "Dev[1] holds two items");

    const status = await session.read({ nodeId: "ns=0;i=2256", attributeId: AttributeIds.Value });
    const st = status.value.value;
    check(st.state === 0, "ServerStatus.State is Running");
    check(st.buildInfo.manufacturerName === "Varnex`s production Ltd.", "BuildInfo.ManufacturerName");
    check(st.buildInfo.softwareVersion === "1.0.11", "BuildInfo.SoftwareVersion");
    const ns = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
    check(ns.value.value.length === 2, "NamespaceArray has two entries");

    const dv = await session.read({ nodeId: "ns=1;s=COM1.Dev[1].Value", attributeId: AttributeIds.Value });
    check(dv.statusCode.value === 0 && dv.value.dataType === DataType.Double, "read of an application item");
    const unknown = await session.read({ nodeId: "ns=1;s=No.Such.Item", attributeId: AttributeIds.Value });
    check(unknown.statusCode.name === "BadNodeIdUnknown", "unknown item is BadNodeIdUnknown");
    const bn = await session.read({ nodeId: "ns=1;s=COM1.Dev[1].Value", attributeId: AttributeIds.BrowseName });
    check(bn.value.value.name === "Value", "BrowseName attribute");

    const w1 = await session.write({
        nodeId: "ns=1;s=COM1.Dev[1].Command", attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.String, value: "1;5" } },
    });
    check(w1.value === 0, "write to a writable item is Good");
    const back = await session.read({ nodeId: "ns=1;s=COM1.Dev[1].Command", attributeId: AttributeIds.Value });
    check(back.value.value === "1;5", "written value reads back");
    const w2 = await session.write({
        nodeId: "ns=1;s=COM1.Dev[1].Value", attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Double, value: 1 } },
    });
    check(w2.name === "BadNotWritable", "write to a read-only item is BadNotWritable");
    const w3 = await session.write({
        nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Double, value: 1 } },
    });
    check(w3.name === "BadNotWritable", "standard nodes are read-only");

    const seen = await firstChanges(session, "ns=1;s=COM1.Dev[1].Value", { samplingInterval: 50, queueSize: 1 }, 3);
    check(seen[1] !== seen[0] && seen[2] !== seen[1], "data changes arrive with new values");

    await session.close();
    await client.disconnect();

    const c2 = makeClient();
    await c2.connect(url);
    const s2 = await c2.createSession({ type: UserTokenType.UserName, userName: "operator", password: "secret" });
    check(true, "user name with the right password accepted");
    await s2.close();
    let refused = false;
    try {
        await c2.createSession({ type: UserTokenType.UserName, userName: "operator", password: "wrong" });
    } catch (e) {
        refused = true;
    }
    check(refused, "wrong password refused");
    await c2.disconnect();
    console.log("PASS");
}

main().then(() => process.exit(0)).catch((e) => {
    console.error("FAIL " + (e && e.stack ? e.stack : e));
    process.exit(1);
});
