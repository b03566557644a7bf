/*
 * Tree commands used by the editor pages and their workers: the check-box cascade, the binding
 * walk, deletion of channels, instruments and ports, reading an instrument's configuration, and
 * the instrument and port searches over serlink. Each public command takes the tree's TreeLock for
 * its edits, and most send their closing notification only after releasing it. Where a command
 * also exchanges with a port, it takes the port's lock after TreeLock. Channel lists come either
 * from a map string parsed by ChannelMapNumbers or from a plain count, and MakeChannels turns both
 * into channel nodes bound to their instrument.
 */
#include "editcmd_u.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "itemslib_u.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"
#include "network/notify_u.h"
#include "network/record_u.h"
#include "network/sl_api.h"
#include "network/thcycle_u.h"
#include "serlink_device_types.h"
#include "serlink_result_codes.h"

namespace korvel {

namespace {

// Stores one box state on the node and, when it has an object, on that object too; a node without
// data changes only its box. An unchecked channel (level 3) is also put out of service and loses
// its shown value, so a stale reading does not stay in the tree.
void StoreCheck(TreeNode* node, uint8_t state) {
  node->SetCheckState(state);
  const auto object = node->Data();
  if (!object) return;
  object->StoreCheckState(state);
  if (node->Level() == 3 && state == 0) {
    std::static_pointer_cast<TChan>(object)->SetQuality(kQualityOutOfService);
    node->SetValueText("");
  }
}

// Depth first: each child takes the state before its own children do, so every descendant ends
// with the same state.
void CheckDown(NetTree& tree, TreeNode* node, uint8_t state) {
  for (const auto& child : tree.Children(node)) {
    StoreCheck(child.get(), state);
    CheckDown(tree, child.get(), state);
  }
}

}  // namespace

void ApplyNodeCheck(NetTree& tree, TreeNode* node, uint8_t state) {
  if (!node) return;
  {
    std::lock_guard lock(tree.TreeLock);
    // A click can hand over the grayed state 2; it is pushed down as checked, because only
    // ancestors can be mixed.
    if (state == 2) state = 1;
    StoreCheck(node, state);
    CheckDown(tree, node, state);
    // Walks up to the root, recomputing each ancestor from its children: all 0 gives 0, all 1
    // gives 1, anything else gives 2. Example: unchecking one of three checked channels makes
    // their instrument 2, and therefore its port and network 2 as well.
    for (TreeNode* up = node->Parent(); up; up = up->Parent()) {
      bool allOff = true, allOn = true;
      for (const auto& child : tree.Children(up)) {
        const uint8_t s = child->CheckState();
        allOff = allOff && s == 0;
        allOn = allOn && s == 1;
      }
      StoreCheck(up, allOff ? 0 : allOn ? 1 : 2);
    }
  }
  Notifier().TreeChange();
}

// Recursive. A level 2 child is bound to the TCOM of its parent, and a level 3 child to the TDev
// of its parent. Level 1 children of a network get no binding themselves but are still walked,
// which is how a network node reaches every instrument and channel.
void RebindBelow(NetTree& tree, TreeNode* node) {
  if (!node) return;
  for (const auto& child : tree.Children(node)) {
    if (child->Level() == 2) {
      if (auto dev = child->DataAs<TDev>()) dev->BindToPort(node->DataAs<TCOM>().get());
    } else if (child->Level() == 3) {
      if (auto chan = child->DataAs<TChan>()) chan->BindToInstrument(node->DataAs<TDev>().get());
    }
    RebindBelow(tree, child.get());
  }
}

namespace {

// Each channel object is marked deleted before its node leaves the tree.
void MarkChannels(NetTree& tree, TreeNode* devNode) {
  for (const auto& chanNode : tree.Children(devNode)) {
    if (auto chan = chanNode->DataAs<TChan>()) chan->MarkDeleted();
    tree.Delete(chanNode.get());
  }
}

// Channels go first; then the instrument is flagged, given the command "Deleted" and removed, so
// no channel node outlives its instrument node.
void MarkDevice(NetTree& tree, TreeNode* devNode) {
  MarkChannels(tree, devNode);
  if (auto dev = devNode->DataAs<TDev>()) {
    dev->SetDeleted(true);
    StartCommand(dev, "Deleted");
  }
  tree.Delete(devNode);
}

// Common tail of the three deletions, run after the tree lock is released: it records the tree
// change and notifies the windows.
void Deleted() {
  NoteTreeChanged();
  Notifier().TreeChange();
}

}  // namespace

void DeleteChannelNode(NetTree& tree, TreeNode* node) {
  // A null node or a node of the wrong level does nothing and sends nothing.
  if (!node || node->Level() != 3) return;
  {
    std::lock_guard lock(tree.TreeLock);
    if (auto chan = node->DataAs<TChan>()) chan->MarkDeleted();
    tree.Delete(node);
  }
  Deleted();
}

void DeleteDeviceNode(NetTree& tree, TreeNode* node) {
  if (!node || node->Level() != 2) return;
  {
    std::lock_guard lock(tree.TreeLock);
    MarkDevice(tree, node);
  }
  Deleted();
}

void DeletePortNode(NetTree& tree, TreeNode* node) {
  if (!node || node->Level() != 1) return;
  {
    std::lock_guard lock(tree.TreeLock);
    for (const auto& devNode : tree.Children(node)) MarkDevice(tree, devNode.get());
    // Polling is stopped only when the port has a cycle thread, after its instruments are marked
    // and while TreeLock is still held.
    if (auto port = node->DataAs<TCOM>(); port && port->CycleThread()) StopPolling(*port);
    node->SetData(nullptr);  // the port object goes unless someone else holds it
    tree.Delete(node);
  }
  Deleted();
}

// Tavik-40 positions past 23 and Tavik-18 positions past 11 are numbered from 1 in their own
// series; every other position is numbered from 1 as a channel. Example: Tavik-40 position 23 is
// "Channel 24" and position 24 is "Дискретный 1"; Tavik-18 position 12 is "Diskret 1".
std::string ChannelName(uint8_t type, int i) {
  if (type == serlink::kTypeTavik40 && i > 23) return "Дискретный " + std::to_string(i - 23);
  if (type == serlink::kTypeTavik18 && i > 11) return "Diskret " + std::to_string(i - 11);
  return "Channel " + std::to_string(i + 1);
}

std::vector<int> ChannelMapNumbers(const std::string& map) {
  std::vector<int> numbers;
  // Fewer than two characters cannot hold the outer brackets, so the result has no channels.
  if (map.size() < 2) return numbers;
  // Drops the first and last characters, then splits at "][". Example: "[3,1][x][7]" gives the
  // groups "3,1", "x" and "7", and the numbers 3, -1 and 7.
  const std::string inner = map.substr(1, map.size() - 2);
  size_t start = 0;
  // Because the test is <=, an empty inner text still yields one group. After the last group,
  // start jumps past the end and the loop stops.
  while (start <= inner.size()) {
    size_t end = inner.find("][", start);
    if (end == std::string::npos) end = inner.size();
    const std::string group = inner.substr(start, end - start);
    // Only the text before the first comma is parsed; a group without a comma is parsed whole.
    const std::string first = group.substr(0, group.find(','));
    const auto n = ParseInteger(first);
    numbers.push_back(n ? *n : -1);
    start = end + 2;
  }
  return numbers;
}

namespace {

struct CatalogueEntry {
  bool known = false;
  std::string name;
  uint16_t channels = 0;
  std::string map;
};

// Asks serlink's catalogue about the type into zero-filled buffers; the entry counts as known only
// on result 0. The last byte of each buffer is forced to a terminator before the CP1251 text is
// converted. The extra count is not used.
CatalogueEntry LookUp(uint8_t type) {
  std::vector<char> name(kSlBufferSize, '\0'), map(kSlBufferSize, '\0');
  char* n = name.data();
  char* m = map.data();
  uint16_t channels = 0, extra = 0;
  CatalogueEntry e;
  e.known = Sl().GetDeviceInfoByType(type, &n, &channels, &extra, &m) == 0;
  name.back() = map.back() = '\0';
  e.name = FromCp1251(name.data());
  e.map = FromCp1251(map.data());
  e.channels = channels;
  return e;
}

// Channels are named by their position i, so a skipped group still uses up its position and later
// names keep their place; the reading number comes from the map.
void MakeChannels(NetTree& tree, TreeNode* devNode, const std::vector<int>& numbers) {
  const auto dev = devNode->DataAs<TDev>();
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] < 0) continue;  // a faulty group makes no channel
    TreeNode* node = AddChannelNode(tree, devNode);
    auto chan = node->DataAs<TChan>();
    chan->SetName(ChannelName(dev->DeviceType(), static_cast<int>(i)));
    chan->SetNumber(static_cast<uint16_t>(numbers[i]));
    chan->BindToInstrument(dev.get());
    node->SetCaption(chan->Name());
    node->SetExpanded(false);
  }
}

}  // namespace

void ReadConfiguration(NetTree& tree, TreeNode* devNode,
                       const std::function<bool(const std::string&)>& askYes) {
  if (!devNode || devNode->Level() != 2) return;
  std::lock_guard lock(tree.TreeLock);
  const auto dev = devNode->DataAs<TDev>();
  if (!dev) return;
  // The port lock is taken inside TreeLock, in the same order as the search, and both locks are
  // held while askYes waits for an answer.
  platform::NamedLockGuard portLock(dev->PortLock());
  const uint8_t type = dev->DeviceType();
  std::string name, map;
  // A Tavik type answered yes uses its fixed map. Answering no, or any other type, falls through
  // to the catalogue.
  if (type == serlink::kTypeTavik40 && askYes("Добавляется Tavik-40 ?")) {
    name = "Tavik-40";
    map = kTavik40Map;
  } else if (type == serlink::kTypeTavik18 && askYes("Добавляется Tavik-18 ?")) {
    name = "Tavik-18";
    map = kTavik18Map;
  } else {
    const CatalogueEntry e = LookUp(type);
    name = e.known ? e.name : dev->Name();  // an unknown type keeps its name
    // An unknown type gets an empty map, so once the old channels are deleted the instrument is
    // left with none.
    map = e.known ? e.map : std::string();
  }
  dev->SetName(name);
  devNode->SetCaption(dev->Name());
  tree.DeleteChildren(devNode);
  MakeChannels(tree, devNode, ChannelMapNumbers(map));
}

namespace {

// Three tries 100 ms apart; true when every one satisfied `good`.
bool ThreeTimes(SL_Handle h, const std::string& request,
                const std::function<bool(int, const std::string&)>& good) {
  // The request is copied afresh on each try because ExchangeParcel writes the reply into it. The
  // first bad result ends the tries.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string parcel = request;
    const int rc = ExchangeParcel(h, &parcel, 0);
    if (!good(rc, parcel)) return false;
  }
  return true;
}

}  // namespace

int SearchInstruments(NetTree& tree, TreeNode* portNode, uint8_t first, uint8_t last,
                      const std::atomic<bool>& cancel, const std::function<void(int)>& progress) {
  // Bad arguments return 0 before any notification, so SingleExState is sent only in on/off pairs.
  if (!portNode || portNode->Level() != 1 || last < first) return 0;
  Notifier().SingleExState(true);
  int found = 0;
  {
    std::lock_guard lock(tree.TreeLock);
    const auto port = portNode->DataAs<TCOM>();
    // Replacing existing instruments, or searching a checked port, counts as a project change;
    // searching an empty, unchecked port does not.
    if (tree.ChildCount(portNode) > 0 || port->CheckState() != 0) {
      Notifier().ProjectState(ProjectStateKind::kModified);
    }
    tree.DeleteChildren(portNode);
    port->SetCheckState(0);
    portNode->SetCheckState(0);
    platform::NamedLockGuard portLock(port->PortLock());
    const SL_Handle h = HandleOf(port->Link());
    // Each setup step runs only when the previous one returned 0. openRc stays -1 unless OpenCOM
    // itself was reached.
    int rc = Sl().SetBaudRate(h, port->BaudRate());
    if (rc == 0) rc = Sl().SetTimeout(h, 1000);
    int openRc = -1;
    if (rc == 0) rc = openRc = Sl().OpenCOM(h, ToCp1251(port->PortName()).c_str());
    std::vector<std::pair<int, int>> finds;  // address, type
    // A port that is already open is scanned as well.
    if (rc == 0 || rc == serlink::kPortAlreadyOpen) {
      // The int counter lets the loop end at last = 255 without wrapping, and cancel is read
      // before every address. Instruments that answered before a cancel are still added.
      for (int a = first; a <= last && !cancel; ++a) {
        std::string parcel = ":" + std::to_string(a) + ";0;";
        // A reply counts when it starts with '!' and holds a number between its first two
        // semicolons. Example: "!12;34;..." gives type 34. A reply without two semicolons, or with
        // no number there, is ignored.
        if (ExchangeParcel(h, &parcel, 0) == 0 && !parcel.empty() && parcel[0] == '!') {
          const size_t s1 = parcel.find(';');
          const size_t s2 = s1 == std::string::npos ? s1 : parcel.find(';', s1 + 1);
          const auto type =
              s2 == std::string::npos ? std::nullopt : ParseInteger(parcel.substr(s1 + 1, s2 - s1 - 1));
          if (type) finds.emplace_back(a, *type);
        }
        // Sends the rounded percentage of the range done. For the range 1…255, address 128 gives
        // 128*100/255 = 50.2, sent as 50.
        if (progress) progress(static_cast<int>(std::lround((a - first + 1) * 100.0 / (last - first + 1))));
      }
    }
    // Nodes are built only after the whole scan, still under both locks.
    for (const auto& [address, type] : finds) {
      TreeNode* devNode = AddDeviceNode(tree, portNode);
      auto dev = devNode->DataAs<TDev>();
      dev->SetDeviceType(static_cast<uint8_t>(type));
      dev->SetAddress(static_cast<uint8_t>(address));
      CatalogueEntry e = LookUp(static_cast<uint8_t>(type));
      const std::string a = std::to_string(address);
      // A Tavik-40 is confirmed when three requests in a row end in a receive error. A Tavik-18 is
      // confirmed when three requests each return 0 with a reply longer than 90 characters.
      // Otherwise the catalogue's name and channel count stand.
      if (type == serlink::kTypeTavik40 && ThreeTimes(h, ":" + a + ";198;", [](int r, const std::string&) {
            return r == serlink::kReceiveError;
          })) {
        e.name = "Tavik-40";
        e.channels = 40;
      } else if (type == serlink::kTypeTavik18 &&
                 ThreeTimes(h, ":" + a + ";23;",
                            [](int r, const std::string& p) { return r == 0 && p.size() > 90; })) {
        e.name = "Tavik-18";
        e.channels = 18;
      }
      // A failed catalogue lookup leaves an empty name and zero channels, so the instrument keeps
      // its default name and gets no channels.
      if (!e.name.empty()) dev->SetName(e.name);
      devNode->SetCaption(dev->Name());
      std::vector<int> numbers;
      // The channels get reading numbers 0 to count-1.
      for (int i = 0; i < e.channels; ++i) numbers.push_back(i);
      MakeChannels(tree, devNode, numbers);
      ++found;
    }
    // The port is closed when this call opened it or when a setup step failed; a port that was
    // already open stays open.
    if (openRc == 0 || (rc != 0 && rc != serlink::kPortAlreadyOpen)) Sl().CloseCOM(h);
  }
  Notifier().SingleExState(false);
  return found;
}

int SearchPorts(NetTree& tree, TreeNode* netNode, SL_Target target) {
  // Only a network node (level 0) is searched; anything else returns -1 without sending
  // notifications.
  if (!netNode || netNode->Level() != 0) return -1;
  Notifier().SingleExState(true);
  int rc = 0;
  {
    std::lock_guard lock(tree.TreeLock);
    const auto net = netNode->DataAs<TNet>();
    // The buffer has a fixed size, starts zeroed and is forced to end in a terminator after the
    // call.
    std::vector<char> buffer(1793 + 1, '\0');
    char* p = buffer.data();
    rc = Sl().SearchAvailableCOMPorts(HandleOf(net->Link()), 1, target, &p);
    buffer.back() = '\0';
    // On failure the existing ports stay; only a successful search replaces them.
    if (rc == 0) {
      tree.DeleteChildren(netNode);
      const std::string text = buffer.data();
      size_t start = 0;
      // The reply is a semicolon-separated list with empty names skipped, so "COM1;;COM3;" makes
      // two ports.
      while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string name = text.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        TreeNode* node = AddPortNode(tree, netNode);
        auto port = node->DataAs<TCOM>();
        port->SetPortName(name);
        // The caption combines the name with the baud rate the new port object already has.
        node->SetCaption(PortCaption(port->PortName(), port->BaudRate()));
      }
    }
  }
  Notifier().SingleExState(false);
  return rc;
}

}  // namespace korvel
