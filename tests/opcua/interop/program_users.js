// node-opcua as a SCADA client of `OPCKorvel --headless` that knows the user "operator"
// (password "s3cret"). Usage: node program_users.js <port> <scenario>; prints "PASS" and exits 0
// when every step held.
//   users       anonymous sessions read but may not command; the user's session may
//   anonymous   AnonymousCommands=1: anonymous sessions command too
"use strict";
const {
    OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy, UserTokenType,
} = require("node-opcua");

const TEMP = "ns=1;s=COM1.Термометр[1].Температура";
const EXCHANGE = "ns=1;s=COM1.Термометр[1].Device exchange";
const OPERATOR = { type: UserTokenType.UserName, userName: "operator", password: "s3cret" };

function check(cond, what) {
    if (!cond) throw new Error("check failed: " + what);
    console.log("ok " + what);
}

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
    const steps = { users, anonymous }[scenario];
    if (!steps) throw new Error("unknown scenario " + scenario);
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 20, initialDelay: 100, maxDelay: 500 },
        requestedSessionTimeout: 30000,
    });
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    await steps(client);
    await client.disconnect();
    console.log("PASS");
}

main().then(() => process.exit(0)).catch((e) => {
    console.error("FAIL " + (e && e.stack ? e.stack : e));
    process.exit(1);
});
