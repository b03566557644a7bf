// A small application namespace for the tests: COM1.Dev[1].Value (a Double that changes at
// every read), COM1.Dev[1].Command (a writable String), and a record of the life events.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "opcua/app_namespace.h"
#include "opcua/status_codes.h"

namespace opcua_test {

// Answers the server's AppNamespace calls for two string node ids in namespace 1: a read-only
// Double that goes up by one at each read starting at 12.5, and a read-write String that keeps
// whatever was last written to it. ResolveNodeId maps each id to an item handle, 300 for the
// Double and 0 for the String, and Read, Write and DataType switch on that handle. FillBrowseTree
// adds the same nodes plus names that differ only in letter case, and keeps what the builder
// returned for those. The life-cycle callbacks append text lines to a mutex-guarded list that
// tests copy through events().
class TestApp : public opcua::AppNamespace {
public:
    uint32_t ResolveNodeId(const opcua::NodeId& id, opcua::ItemHandle& h, uint8_t& access) override {
        // Any other namespace, or any id that is not a string, is unknown before the text is
        // compared.
        if (id.ns != 1 || id.type != opcua::NodeId::Type::String) return opcua::status::BadNodeIdUnknown;
        if (id.text == "COM1.Dev[1].Value") {
            h = 300;
            access = opcua::kAccessRead;
            return opcua::status::Good;
        }
        if (id.text == "COM1.Dev[1].Command") {
            h = 0;
            access = opcua::kAccessRead | opcua::kAccessWrite;
            return opcua::status::Good;
        }
        return opcua::status::BadNodeIdUnknown;
    }
    opcua::DataValue Read(opcua::ItemHandle h) override {
        opcua::DataValue dv;
        // Every handle other than 300 reads the command text, so handle 0 and any other handle
        // alike return a String.
        if (h == 300) dv.value = opcua::Variant::of<double>(12.5 + static_cast<double>(reads_++));
        else dv.value = opcua::Variant::of<opcua::String>(command_);
        dv.sourceTimestamp = opcua::DateTime::now();
        return dv;
    }
    opcua::NodeId DataType(opcua::ItemHandle h) override {
        // The type ids match those the browse tree gives each item.
        return opcua::NodeId(0, h == 300 ? 11 : 12);
    }
    uint32_t Write(opcua::ItemHandle h, const opcua::Variant& v) override {
        // The handle is checked first: a write to 300 gets BadNotWritable whatever the variant
        // holds, and only a String variant is stored.
        auto* s = v.get<opcua::String>();
        if (h != 0) return opcua::status::BadNotWritable;
        if (!s) return opcua::status::BadTypeMismatch;
        command_ = *s;
        return opcua::status::Good;
    }
    void FillBrowseTree(opcua::BrowseTreeBuilder& tree) override {
        // Counts calls so tests can see how often the tree was built.
        ++fills;
        tree.addFolder(opcua::NodeId(1, "COM1"), "COM1", opcua::NodeId(0, 85));
        tree.addFolder(opcua::NodeId(1, "COM1.Dev[1]"), "Dev[1]", opcua::NodeId(1, "COM1"));
        tree.addItem(opcua::NodeId(1, "COM1.Dev[1].Value"), "Value", opcua::NodeId(1, "COM1.Dev[1]"),
                     opcua::NodeId(0, 11), opcua::kAccessRead);
        tree.addItem(opcua::NodeId(1, "COM1.Dev[1].Command"), "Command", opcua::NodeId(1, "COM1.Dev[1]"),
                     opcua::NodeId(0, 12), opcua::kAccessRead | opcua::kAccessWrite);
        tree.addFolder(opcua::NodeId(1, "COM1.Прибор[2]"), "Прибор[2]", opcua::NodeId(1, "COM1"));
        // Names already in their branch in another letter case.
        duplicates.push_back(tree.addItem(opcua::NodeId(1, "COM1.Dev[1].VALUE"), "VALUE",
                                          opcua::NodeId(1, "COM1.Dev[1]"), opcua::NodeId(0, 11), 1));
        // This folder differs from the one added above only in the case of its first letter; both
        // builder results are kept for the test to check.
        duplicates.push_back(tree.addFolder(opcua::NodeId(1, "COM1.прибор[2]"), "прибор[2]", opcua::NodeId(1, "COM1")));
    }
    // Sessions without a user may not write while this is false (what the item server's rule does).
    std::atomic<bool> anonymousWrites{true};
    uint8_t UserAccessLevel(const opcua::SessionInfo& s, opcua::ItemHandle, uint8_t access) override {
        // Only the write bit is cleared, and only for a session without a user name while
        // anonymousWrites is false; named users keep the full access.
        return s.userName.empty() && !anonymousWrites ? access & ~opcua::kAccessWrite : access;
    }
    void WriteRefused(const opcua::SessionInfo& s, opcua::ItemHandle, const opcua::NodeId& n) override {
        log("refused " + s.sessionName + " " + n.toString());
    }
    std::vector<uint32_t> duplicates;  // written on the server thread, read after a browse answer
    void SessionActivated(const opcua::SessionInfo& s) override { log("session+ " + s.sessionName); }
    void SessionClosed(const opcua::SessionInfo& s) override { log("session- " + s.sessionName); }
    void SubscriptionCreated(const opcua::SessionInfo&, uint32_t, double) override { log("subscription+"); }
    void SubscriptionDeleted(const opcua::SessionInfo&, uint32_t) override { log("subscription-"); }
    void MonitoredItemAdded(const opcua::SessionInfo&, uint32_t, uint32_t, const opcua::NodeId& n) override {
        log("item+ " + n.toString());
    }
    void MonitoredItemRemoved(const opcua::SessionInfo&, uint32_t, uint32_t, const opcua::NodeId& n) override {
        log("item- " + n.toString());
    }

    // Returns a copy taken under the lock, so callers can inspect it while the server thread keeps
    // logging.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_);
        return events_;
    }
    std::atomic<int> fills{0};

private:
    // Every callback logs through here, so the list is only changed under m_.
    void log(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(e);
    }
    std::mutex m_;
    std::vector<std::string> events_;
    // Each Read of handle 300 adds one here, so successive reads give 12.5, 13.5, 14.5 and so on.
    int reads_ = 0;
    std::string command_ = "Set command...";
};

// Port 0, which in a socket bind lets the system choose a free port; one user account is set for
// tests that log in by name.
inline opcua::ServerConfig testServerConfig() {
    opcua::ServerConfig c;
    c.bindAddress = "127.0.0.1";
    c.port = 0;
    c.hostName = "127.0.0.1";
    c.applicationName = "OPCKorvel.TOPCVarnexServer.2";
    c.manufacturerName = "Varnex`s production Ltd.";
    c.users = {{"operator", "secret"}};
    return c;
}

}  // namespace opcua_test
