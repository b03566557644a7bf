// node-opcua as a SCADA client of an OPCKorvel that bridges another one: browses (the bridged
// channels enter the item tables at the first browse), then reads every item until its status
// is the one expected. Usage: node bridge_reader.js <port> <status name> <nodeId>...
// Prints "<nodeId>=<value>" for each, then "PASS"; exits 1 when an item never got there.
"use strict";
const { OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy } = require("node-opcua");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
    const [port, wanted, ...ids] = process.argv.slice(2);
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 2, initialDelay: 200 },
    });
    await client.connect("opc.tcp://127.0.0.1:" + port);
    const session = await client.createSession();
    await session.browse("ns=0;i=85");
    let ok = true;
    for (const nodeId of ids) {
        const end = Date.now() + 20000;
        let dv;
        do {
            dv = await session.read({ nodeId, attributeId: AttributeIds.Value });
            if (dv.statusCode.name === wanted) break;
            await sleep(100);
        } while (Date.now() < end);
        const value = dv.value && dv.value.value !== null ? String(dv.value.value) : "";
        console.log(nodeId + "=" + value + " " + dv.statusCode.name);
        if (dv.statusCode.name !== wanted) ok = false;
    }
    await session.close();
    await client.disconnect();
    if (!ok) process.exit(1);
    console.log("PASS");
}

main().catch((e) => { console.error("FAIL " + e); process.exit(1); });
