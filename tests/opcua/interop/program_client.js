// node-opcua as a SCADA client of `OPCKorvel --headless` serving a project on the simulator.
// Usage: node program_client.js <port> <scenario>. Prints "PASS" and exits 0 when every step
// held. The scenarios match the settings the test gave the program:
//   running   collection and server started, text mode; prints "SILENCE" when the test
//             should make instrument 3 fall silent, then waits for its quality to follow
//   numbers   the same in number mode
//   stopped   server started, collection not
//   disabled  server not started
//   diagnostics  as running: the port's counters in namespace 2; prints "SILENCE" as running
//   users     the program knows the user "operator" (password "s3cret"): anonymous
//             sessions read but may not command, the user's session may
//   anonymous the same with AnonymousCommands=1, or without users: anonymous sessions command
"use strict";
const {
    OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy, UserTokenType,
} = require("node-opcua");
const { firstChanges } = require("./first_changes");

const TEMP = "ns=1;s=COM1.Термометр[1].Температура";
const SETP = "ns=1;s=COM1.Уставка[2].Канал";
const SILENT = "ns=1;s=COM1.Счётчик[3].Импульсы";
const EXCHANGE = "ns=1;s=COM1.Термометр[1].Device exchange";
const FLAG = "ns=1;s=Server`s_Device`s_Tree_Changed";

function check(cond, what) {
    if (!cond) throw new Error("check failed: " + what);
    console.log("ok " + what);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function read(session, nodeId) {
    return session.read({ nodeId, attributeId: AttributeIds.Value });
}

// Reads until `pred` holds for the DataValue, or fails after `ms`.
async function readUntil(session, nodeId, pred, ms, what) {
    const end = Date.now() + ms;
    let dv;
    do {
        dv = await read(session, nodeId);
        if (pred(dv)) return dv;
        await sleep(100);
    } while (Date.now() < end);
    throw new Error(`timed out waiting for ${what}; last ${dv.statusCode.name} ${dv.value.value}`);
}

async function browseNames(session, nodeId) {
    const r = await session.browse(nodeId);
    return r.references.map((x) => x.browseName.name);
}

const isGood = (dv) => dv.statusCode.value === 0;

async function running(session) {
    const top = await browseNames(session, "ns=0;i=85");
    check(top.includes("COM1") && top.includes("Server`s_Device`s_Tree_Changed"),
          "Objects holds the port branch and the configuration flag");
    check(JSON.stringify(await browseNames(session, "ns=1;s=COM1")) ===
          JSON.stringify(["Счётчик[3]", "Термометр[1]", "Уставка[2]"]),
          "the port branch holds its instruments, sorted");
    check(JSON.stringify(await browseNames(session, "ns=1;s=COM1.Уставка[2]")) ===
          JSON.stringify(["Device exchange", "Канал", "Канал_Set1", "Канал_Set2"]),
          "a type-30 instrument has its command item, channel and two set-points");
    check(JSON.stringify(await browseNames(session, "ns=1;s=COM1.Термометр[1]")) ===
          JSON.stringify(["Device exchange", "Температура"]),
          "other instruments have no set-points");

    const flag = await read(session, FLAG);
    check(isGood(flag) && flag.value.value === false, "the configuration flag reads false");

    await readUntil(session, TEMP, isGood, 15000, "a good temperature");
    const a = await read(session, TEMP), b = await read(session, TEMP);
    check(a.value.dataType === DataType.String, "text mode answers strings");
    check([a.value.value, b.value.value].sort().join("|") === "12.5|12.5 ",
          "two reads of a good channel alternate 12.5 and '12.5 '");

    const s1 = await readUntil(session, SETP + "_Set1", isGood, 15000, "a good set-point");
    check(s1.value.value === "0", "a set-point reads '0'");
    const noSet = await read(session, TEMP + "_Set1");
    check(noSet.statusCode.name === "BadNodeIdUnknown", "no set-point items outside type 30");
    const unknown = await read(session, "ns=1;s=COM9.Нет[1].Канала");
    check(unknown.statusCode.name === "BadNodeIdUnknown", "an unknown item is refused");

    const ro = await session.write({ nodeId: TEMP, attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.String, value: "1" } } });
    check(ro.name === "BadNotWritable", "a channel is read-only");
    const w = await session.write({ nodeId: EXCHANGE, attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.String, value: "1;0" } } });
    check(w.value === 0, "a command written to the instrument's exchange item");
    const wait = await read(session, EXCHANGE);
    check(wait.value.value === "Wait...", "the exchange item reads 'Wait...' meanwhile");
    const answer = await readUntil(session, EXCHANGE, (dv) => dv.value.value !== "Wait...",
                                   15000, "the instrument's answer");
    console.log("answer: " + answer.value.value);
    check(isGood(answer) && String(answer.value.value).includes("12.5"),
          "then the instrument's answer");

    // A subscription at 100 ms: a good channel alternates, so every update is sent.
    const seen = await firstChanges(session, TEMP, { samplingInterval: 100, queueSize: 10 }, 3);
    check(seen[0] !== seen[1] && seen[1] !== seen[2], "a subscribed good channel is sent at every update");

    await readUntil(session, SILENT, isGood, 15000, "a good counter before the silence");
    console.log("SILENCE");
    const lost = await readUntil(session, SILENT, (dv) => dv.statusCode.name === "BadNotConnected",
                                 20000, "BadNotConnected");
    check(lost.value.value === "failure", "a silent instrument's channel reads 'failure', BadNotConnected");
    const age = lost.serverTimestamp.getTime() - lost.sourceTimestamp.getTime();
    check(age >= 1000, `its source time stamp stays at the last measurement (${age} ms before the read)`);
    const still = await read(session, TEMP);
    check(isGood(still), "the other instruments stay good");
}

// The DataType attribute of each item, as a SCADA reads it when it imports the tags.
async function dataTypes(session, ids) {
    const r = await session.read(ids.map((nodeId) => ({ nodeId, attributeId: AttributeIds.DataType })));
    return r.map((dv) => dv.value.value.toString());
}

async function numbers(session) {
    const ids = [TEMP, SETP + "_Set1", EXCHANGE, FLAG];
    const declared = ["ns=0;i=11", "ns=0;i=6", "ns=0;i=12", "ns=0;i=1"];  // Double Int32 String Boolean
    check(JSON.stringify(await dataTypes(session, ids)) === JSON.stringify(declared),
          "before any Browse the items declare Double, Int32, String and Boolean");
    await browseNames(session, "ns=1;s=COM1.Уставка[2]");
    await browseNames(session, "ns=1;s=COM1.Термометр[1]");
    check(JSON.stringify(await dataTypes(session, ids)) === JSON.stringify(declared),
          "after a Browse they declare the same");
    await readUntil(session, TEMP, isGood, 15000, "a good temperature");
    const when = await read(session, TEMP);
    check(when.sourceTimestamp.getTime() <= when.serverTimestamp.getTime(),
          "the source time stamp is the measurement's, not later than the read");
    const a = await read(session, TEMP), b = await read(session, TEMP);
    check(a.value.dataType === DataType.Double, "number mode answers doubles");
    const pair = [a.value.value, b.value.value].sort((x, y) => x - y);
    check(pair[0] === 12.5 && Math.abs(pair[1] - 12.500001) < 1e-12,
          "two reads of a good channel alternate 12.5 and 12.500001");
    const s1 = await readUntil(session, SETP + "_Set2", isGood, 15000, "a good set-point");
    check(s1.value.dataType === DataType.Int32 && s1.value.value === 0, "a set-point reads 0 as Int32");
}

async function stopped(session) {
    const dv = await read(session, TEMP);
    check(dv.value.value === "Device reading disable" && dv.statusCode.name === "BadOutOfService",
          "without collection a channel reads 'Device reading disable', BadOutOfService");
    const cmd = await read(session, EXCHANGE);
    check(isGood(cmd) && cmd.value.value === "Set command...", "command items are still served");
}

async function disabled(session) {
    for (const id of [TEMP, EXCHANGE]) {
        const dv = await read(session, id);
        check(dv.value.value === "Server disable" && dv.statusCode.name === "BadOutOfService",
              `before the server is started ${id} reads 'Server disable'`);
    }
    // The flag is a Boolean: no text fits it, the status alone tells.
    const flag = await read(session, FLAG);
    check(flag.value.dataType === DataType.Null && flag.statusCode.name === "BadOutOfService",
          "before the server is started the flag has no value, BadOutOfService");
    check(JSON.stringify(await dataTypes(session, [FLAG, TEMP])) === JSON.stringify(["ns=0;i=1", "ns=0;i=12"]),
          "the flag stays Boolean and a channel in text mode String");
}

const DIAG = "ns=2;s=COM1";
const COUNTERS = ["Requests", "GoodAnswers", "Timeouts", "ChecksumErrors", "WrongAddresses",
                  "InstrumentErrors", "StaleAnswers"];

async function diagnostics(session) {
    const ns = await read(session, "ns=0;i=2255");
    check(JSON.stringify(ns.value.value) ===
          JSON.stringify(["http://opcfoundation.org/UA/", "urn:OPCKorvel:items", "urn:OPCKorvel:diagnostics"]),
          "the namespace array names the items' and the diagnostics' namespaces");
    const top = await session.browse("ns=0;i=85");
    const folder = top.references.find((x) => x.browseName.name === "Diagnostics");
    check(folder && folder.nodeId.namespace === 2 && folder.browseName.namespaceIndex === 2,
          "Objects holds the diagnostics folder in namespace 2");
    check(top.references.some((x) => x.browseName.name === "COM1" && x.nodeId.namespace === 1),
          "beside the port branch of namespace 1");
    check(JSON.stringify(await browseNames(session, "ns=2;s=Diagnostics")) === JSON.stringify(["COM1"]),
          "a folder per port, named by the port");
    check(JSON.stringify(await browseNames(session, DIAG)) ===
          JSON.stringify([...COUNTERS, "LastResult", "LastResultText", "LastPassMs"]),
          "a variable per counter, the last result and the pass duration");
    check(JSON.stringify(await browseNames(session, "ns=1;s=COM1")) ===
          JSON.stringify(["Счётчик[3]", "Термометр[1]", "Уставка[2]"]),
          "the port branch of namespace 1 is as before");

    const good = await readUntil(session, DIAG + ".GoodAnswers", (dv) => isGood(dv) && dv.value.value > 0,
                                 15000, "good answers counted");
    check(good.value.dataType === DataType.UInt32, "counters are UInt32");
    const before = (await read(session, DIAG + ".Requests")).value.value;
    await readUntil(session, DIAG + ".Requests", (dv) => dv.value.value > before, 15000, "more requests");
    const pass = await read(session, DIAG + ".LastPassMs");
    check(pass.value.dataType === DataType.Double && pass.value.value > 0, "the last pass took some time");
    const code = await read(session, DIAG + ".LastResult");
    check(code.value.dataType === DataType.Int32, "the last result is an Int32");
    const text = await read(session, DIAG + ".LastResultText");
    check(text.value.dataType === DataType.String && text.value.value.length > 0, "with its text");
    const w = await session.write({ nodeId: DIAG + ".Requests", attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.UInt32, value: 0 } } });
    check(w.name === "BadNotWritable", "diagnostics are read-only");

    console.log("SILENCE");
    await readUntil(session, DIAG + ".Timeouts", (dv) => dv.value.value > 0, 20000, "time-outs counted");
    const last = await readUntil(session, DIAG + ".LastResultText", (dv) => dv.value.value !== text.value.value,
                                 20000, "another last result");
    console.log("last result: " + last.value.value);
}

// Scenarios that open their own sessions.
const OPERATOR = { type: UserTokenType.UserName, userName: "operator", password: "s3cret" };

async function accessLevels(session, nodeId) {
    const r = await session.read([AttributeIds.AccessLevel, AttributeIds.UserAccessLevel].map(
        (attributeId) => ({ nodeId, attributeId })));
    return r.map((dv) => dv.value.value);
}

function command(session) {
    return session.write({ nodeId: EXCHANGE, attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.String, value: "1;0" } } });
}

async function users(client) {
    const anonymous = await client.createSession({ type: UserTokenType.Anonymous });
    const dv = await anonymous.read({ nodeId: TEMP, attributeId: AttributeIds.Value });
    check(dv.statusCode.name !== "BadUserAccessDenied", "an anonymous session reads");
    check(JSON.stringify(await accessLevels(anonymous, EXCHANGE)) === "[3,1]",
          "for it a command item is readable and writable, but not by this user");
    check((await command(anonymous)).name === "BadUserAccessDenied", "its command is refused");

    const operator = await client.createSession(OPERATOR);
    check(JSON.stringify(await accessLevels(operator, EXCHANGE)) === "[3,3]",
          "for the user's session the command item is writable");
    check(JSON.stringify(await accessLevels(operator, TEMP)) === "[1,1]", "a channel stays read-only");
    check((await command(operator)).value === 0, "the user's command is accepted");
    await operator.close();

    let refused = "";
    try {
        await client.createSession({ ...OPERATOR, password: "S3cret" });
    } catch (e) {
        refused = String(e.message);
    }
    check(refused !== "", "a wrong password is refused: " + refused.split("\n")[0]);
    await anonymous.close();
}

async function anonymous(client) {
    const session = await client.createSession();
    check(JSON.stringify(await accessLevels(session, EXCHANGE)) === "[3,3]",
          "an anonymous session may write the command item");
    check((await command(session)).value === 0, "its command is accepted");
    await session.close();
}

async function main() {
    const [port, scenario] = process.argv.slice(2);
    const steps = { running, numbers, stopped, disabled, diagnostics }[scenario];
    const clientSteps = { users, anonymous }[scenario];
    if (!steps && !clientSteps) throw new Error("unknown scenario " + scenario);
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 20, initialDelay: 100, maxDelay: 500 },
        requestedSessionTimeout: 30000,
    });
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    if (clientSteps) {
        await clientSteps(client);
    } else {
        const session = await client.createSession();
        await steps(session);
        await session.close();
    }
    await client.disconnect();
    console.log("PASS");
}

main().then(() => process.exit(0)).catch((e) => {
    console.error("FAIL " + (e && e.stack ? e.stack : e));
    process.exit(1);
});
