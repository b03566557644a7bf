// The server the OPC UA benchmarks measure: in a child process (so that its CPU time and
// resident memory are its own), with namespace-1 items I<n> whose values change every second.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "opcua/server.h"
#include "opcua/status_codes.h"

namespace opcua_bench {

class BenchApp : public opcua::AppNamespace {
public:
    uint32_t ResolveNodeId(const opcua::NodeId& id, opcua::ItemHandle& h, uint8_t& access) override {
        if (id.type != opcua::NodeId::Type::String || id.text.size() < 2 || id.text[0] != 'I')
            return opcua::status::BadNodeIdUnknown;
        h = std::strtoull(id.text.c_str() + 1, nullptr, 10);
        access = opcua::kAccessRead;
        return opcua::status::Good;
    }
    opcua::DataValue Read(opcua::ItemHandle h) override {
        opcua::DataValue dv;
        auto sec = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now().time_since_epoch()).count();
        dv.value = opcua::Variant::of<double>(static_cast<double>(h) + static_cast<double>(sec));
        return dv;
    }
    opcua::NodeId DataType(opcua::ItemHandle) override { return opcua::NodeId(0, 11); }
    uint32_t Write(opcua::ItemHandle, const opcua::Variant&) override { return opcua::status::BadNotWritable; }
    void FillBrowseTree(opcua::BrowseTreeBuilder&) override {}
};

// Forks a server on 127.0.0.1:`port` that runs until killed; `prepare` may change its limits
// and add nodes before it starts. The child's pid.
inline pid_t startServerProcess(uint16_t port, const std::function<void(opcua::ServerConfig&)>& configure,
                                const std::function<void(opcua::Server&)>& prepare = {}) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    opcua::ServerConfig c;
    c.bindAddress = "127.0.0.1";
    c.port = port;
    c.hostName = "127.0.0.1";
    if (configure) configure(c);
    static BenchApp app;
    opcua::Server server(c);
    server.setAppNamespace(&app);
    if (prepare) prepare(server);
    if (server.start() != opcua::status::Good) _exit(1);
    pause();
    _exit(0);
}

}  // namespace opcua_bench
