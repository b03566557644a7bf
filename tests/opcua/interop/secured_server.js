// node-opcua as a server for our client, offering every security policy and mode.
// Usage: node secured_server.js <port> <folder>; the folder holds cert.pem and key.pem (the
// server's, for urn:test:node-server) and receives node-opcua's PKI, which accepts unknown
// clients. Prints "READY" when it listens.
"use strict";
const path = require("path");
const { OPCUACertificateManager, DataType, Variant, MessageSecurityMode, SecurityPolicy } = require("node-opcua");
const { newPeerServer } = require("./peer_server");

async function main() {
    const folder = process.argv[3];
    const manager = new OPCUACertificateManager({
        rootFolder: path.join(folder, "pki"), automaticallyAcceptUnknownCertificate: true,
    });
    await manager.initialize();
    const server = newPeerServer({
        serverInfo: { applicationUri: "urn:test:node-server" },
        certificateFile: path.join(folder, "cert.pem"),
        privateKeyFile: path.join(folder, "key.pem"),
        serverCertificateManager: manager,
        securityModes: [MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
        securityPolicies: [SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes128_Sha256_RsaOaep,
            SecurityPolicy.Aes256_Sha256_RsaPss],
        userManager: { isValidUser: (user, password) => user === "operator" && password === "secret" },
    });
    await server.initialize();
    const ns = server.engine.addressSpace.getOwnNamespace();
    ns.addVariable({
        organizedBy: "ObjectsFolder", browseName: "Setpoint", nodeId: "s=Setpoint", dataType: "Double",
        value: new Variant({ dataType: DataType.Double, value: 2.5 }),
    });
    await server.start();
    console.log("READY");
    process.on("SIGTERM", async () => { await server.shutdown(100); process.exit(0); });
}

main().catch((e) => { console.error("FAIL " + e); process.exit(1); });
