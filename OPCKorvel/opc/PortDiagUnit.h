// Per-port diagnostics served in a namespace of their own, beside the item server's namespace
// 1, which they leave as it is: a folder "Diagnostics" under Objects, in it a folder per port
// named by the port, in that a read-only variable per counter, the last result's code and
// text, and the last pass duration in milliseconds. NodeIds ns=2;s=<port>.<name>.
//
// Threads: Publish runs on the window thread; the variables are read on the server's I/O
// thread. They meet in a directory of the ports' diagnostics under a lock of its own, which
// no polling thread takes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "network/net_tree.h"
#include "network/portdiag_u.h"
#include "opcua/server.h"

namespace korvel {

class TPortDiagNamespace {
 public:
  static constexpr const char* kUri = "urn:OPCKorvel:diagnostics";
  static constexpr uint16_t kIndex = 2;
  static constexpr const char* kFolder = "Diagnostics";

  // Points each port name at its port's counters, and adds the folders of ports not shown
  // yet. Folders stay for the server's life: a port gone from the network reads
  // BadOutOfService. Call after the server started, whenever the ports may have changed.
  void Publish(const NetTree& tree, opcua::Server& server);

 private:
  struct Directory {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<const TPortDiag>> ports;
    std::set<std::string> shown;
    bool rootAdded = false;
  };
  std::shared_ptr<Directory> dir_ = std::make_shared<Directory>();
};

}  // namespace korvel
