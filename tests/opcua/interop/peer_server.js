// The node-opcua server the test peers share: the port from the command line, loopback only,
// security None, anonymous users; `extra` adds or overrides options.
"use strict";
const { OPCUAServer, MessageSecurityMode, SecurityPolicy } = require("node-opcua");

function newPeerServer(extra = {}) {
    return new OPCUAServer({
        port: Number(process.argv[2]),
        hostname: "127.0.0.1",
        securityModes: [MessageSecurityMode.None],
        securityPolicies: [SecurityPolicy.None],
        allowAnonymous: true,
        ...extra,
    });
}

module.exports = { newPeerServer };
