// Client activity of the OPC server as plain records, in the order it happened, for the
// status panel. No Qt.
//
// Threads: the server's I/O thread pushes; the reader (the panel's thread) takes. The I/O
// thread never waits for the reader: it only appends under a short lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

struct OpcActivity {
  enum class Kind { kClientAttached, kClientDetached, kClientNamed, kGroupCreated, kGroupDeleted, kItemsCreated,
                    kItemsDeleted };
  Kind kind = Kind::kClientAttached;
  std::chrono::system_clock::time_point when;
  uint32_t client = 0;
  uint32_t group = 0;
  std::string name;  // the client's name, the group's name
  // kItemsCreated, kItemsDeleted: the items of one request (item, item ID). Empty for the
  // items that go with their group: the group's node takes them along.
  std::vector<std::pair<uint32_t, std::string>> items;
  std::string logLine;  // what the event list gets
};

class OpcActivityQueue {
 public:
  // Starts recording and names the reader's wake-up, called on the pushing thread when the
  // queue turns non-empty; under the queue's lock, so it must only post. Null stops the
  // recording and drops what waits: once it returns, no wake-up runs any more.
  void SetReader(std::function<void()> wake);
  bool Recording() const;
  void Push(OpcActivity activity);  // nothing while no reader is set
  std::vector<OpcActivity> TakeAll();

 private:
  mutable std::mutex mu_;
  std::function<void()> wake_;
  std::vector<OpcActivity> queue_;
};

}  // namespace korvel
