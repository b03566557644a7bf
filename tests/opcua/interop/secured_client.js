// node-opcua as a client of our server in every security policy and mode.
// Usage: node secured_client.js <port> <folder>; the folder holds cert.pem and key.pem (the
// client's, trusted by the server) and receives node-opcua's PKI. Prints "PASS" when every
// step held.
"use strict";
const path = require("path");
const {
    OPCUAClient, OPCUACertificateManager, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy,
    UserTokenType,
} = require("node-opcua");
const { firstChanges } = require("./first_changes");

const cases = [
    [SecurityPolicy.Basic256Sha256, MessageSecurityMode.Sign],
    [SecurityPolicy.Basic256Sha256, MessageSecurityMode.SignAndEncrypt],
    [SecurityPolicy.Aes128_Sha256_RsaOaep, MessageSecurityMode.Sign],
    [SecurityPolicy.Aes128_Sha256_RsaOaep, MessageSecurityMode.SignAndEncrypt],
    [SecurityPolicy.Aes256_Sha256_RsaPss, MessageSecurityMode.Sign],
    [SecurityPolicy.Aes256_Sha256_RsaPss, MessageSecurityMode.SignAndEncrypt],
    [SecurityPolicy.None, MessageSecurityMode.None],  // the password still goes encrypted
];

function check(cond, what) {
    if (!cond) throw new Error("check failed: " + what);
    console.log("ok " + what);
}

async function main() {
    const url = `opc.tcp://127.0.0.1:${process.argv[2]}`;
    const folder = process.argv[3];
    const manager = new OPCUACertificateManager({
        rootFolder: path.join(folder, "pki"), automaticallyAcceptUnknownCertificate: true,
    });
    await manager.initialize();
    for (const [securityPolicy, securityMode] of cases) {
        const name = `${securityPolicy.split("#")[1]} ${MessageSecurityMode[securityMode]}`;
        const client = OPCUAClient.create({
            applicationUri: "urn:test:node-client",
            securityMode, securityPolicy,
            certificateFile: path.join(folder, "cert.pem"),
            privateKeyFile: path.join(folder, "key.pem"),
            clientCertificateManager: manager,
            endpointMustExist: false,
            connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
        });
        await client.connect(url);
        let refused = false;
        try {
            await client.createSession({ type: UserTokenType.UserName, userName: "operator", password: "wrong" });
        } catch (e) {
            refused = true;
        }
        check(refused, `${name}: a wrong password is refused`);
        const session = await client.createSession({
            type: UserTokenType.UserName, userName: "operator", password: "secret",
        });
        const dv = await session.read({ nodeId: "ns=1;s=COM1.Dev[1].Value", attributeId: AttributeIds.Value });
        check(dv.statusCode.value === 0 && dv.value.dataType === DataType.Double, `${name}: read`);
        const w = await session.write({
            nodeId: "ns=1;s=COM1.Dev[1].Command", attributeId: AttributeIds.Value,
            value: { value: { dataType: DataType.String, value: "1;5" } },
        });
        check(w.value === 0, `${name}: write`);
        const seen = await firstChanges(session, "ns=1;s=COM1.Dev[1].Value", { samplingInterval: 50, queueSize: 1 }, 2);
        check(seen.length === 2, `${name}: subscription delivers changes`);
        await session.close();
        await client.disconnect();
    }
    await manager.dispose();
    console.log("PASS");
}

main().then(() => process.exit(0)).catch((e) => { console.error("FAIL " + e); process.exit(1); });
