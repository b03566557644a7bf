/*
 * Builds the network tree's nodes, each with its object, caption, image and check box. It also
 * clears the tree and writes and reads the tree as a project section of an ini file. Saving
 * numbers the nodes in depth-first order and writes two keys per node: one holds the object's
 * record and the other, ending in "Expanded", its flag. Loading first indexes the key names per
 * number and level. It then rebuilds the nesting from the levels of consecutive numbers, and a
 * second pass over the same numbers sets the expansion flags on the nodes just made.
 */
#include "itemslib_u.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/notify_u.h"
#include "platform/ini_file.h"

namespace korvel {

LocalHostInfo GetLocalHostInfo() {
  LocalHostInfo info;
  char name[256] = {};
  // One byte is kept back, so the zeroed buffer stays terminated even if the name is cut short.
  if (gethostname(name, sizeof name - 1) != 0) return info;
  info.name = name;
  addrinfo hints{};
  // IPv4 only; the first address found is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) info.address = text;
    // Only a list that was returned is freed.
    freeaddrinfo(found);
  }
  return info;
}

std::string PortCaption(const std::string& portName, uint16_t baudRate) {
  // E.g. a port name and 9600 give "<name>/9600", the form the loader also uses for port captions.
  return portName + "/" + std::to_string(baudRate);
}

namespace {

// A node one level up takes the new node as its child; a node of the same level gets it as a
// sibling. Any other level, or no node, places nothing.
TreeNode* Place(NetTree& tree, TreeNode* at, int level) {
  if (!at) return nullptr;
  if (at->Level() == level - 1) return tree.AddChild(at);
  if (at->Level() == level) return tree.AddSibling(at);
  return nullptr;
}

}  // namespace

void DressNode(TreeNode* node, std::shared_ptr<TNetObject> object, const std::string& caption,
           int image, CheckKind kind) {
  // Read before the object is moved into the node, after which `object` is empty.
  const uint8_t state = object->CheckState();
  node->SetData(std::move(object));
  node->SetCaption(caption);
  node->SetImageIndex(image);
  node->SetCheckBoxKind(kind);
  node->SetCheckState(state);
}

TreeNode* AddNetNode(NetTree& tree) {
  auto net = std::make_shared<TNet>();
  const LocalHostInfo host = GetLocalHostInfo();
  // An empty host name or address leaves the TNet's own value.
  if (!host.name.empty()) net->SetName(host.name);
  if (!host.address.empty()) net->SetIpAddress(host.address);
  net->SetSubnetMask("255.255.255.255");
  // A null parent makes the new node a root.
  TreeNode* node = tree.AddChild(nullptr);
  DressNode(node, net, net->Name(), kImageNet, CheckKind::kThreeState);
  Notifier().TreeChange();
  return node;
}

TreeNode* AddPortNode(NetTree& tree, TreeNode* at) {
  TreeNode* node = Place(tree, at, 1);
  if (!node) return nullptr;
  auto port = std::make_shared<TCOM>();
  DressNode(node, port, PortCaption(port->PortName(), port->BaudRate()), kImagePort, CheckKind::kThreeState);
  Notifier().TreeChange();
  return node;
}

TreeNode* AddDeviceNode(NetTree& tree, TreeNode* at) {
  TreeNode* node = Place(tree, at, 2);
  if (!node) return nullptr;
  // A parent without a TCOM gives an empty lock name and binds the instrument to no port.
  const auto port = node->Parent()->DataAs<TCOM>();
  auto dev = std::make_shared<TDev>(port ? port->PortLockName() : std::string());
  dev->BindToPort(port.get());
  DressNode(node, dev, dev->Name(), kImageDevice, CheckKind::kThreeState);
  Notifier().TreeChange();
  return node;
}

TreeNode* AddChannelNode(NetTree& tree, TreeNode* at) {
  TreeNode* node = Place(tree, at, 3);
  if (!node) return nullptr;
  const auto dev = node->Parent()->DataAs<TDev>();
  auto chan = std::make_shared<TChan>(dev ? dev->PortLockName() : std::string());
  chan->BindToInstrument(dev.get());
  // Channels get two-state check boxes; the other levels get three-state ones.
  DressNode(node, chan, chan->Name(), kImageChannel, CheckKind::kTwoState);
  Notifier().TreeChange();
  return node;
}

void ClearNetTree(NetTree& tree) {
  {
    std::lock_guard lock(tree.TreeLock);
    auto nodes = tree.Clear();
    // Objects are released from the channels up to the net, each level before the one above it.
    for (int level = 3; level >= 0; --level) {
      for (auto& node : nodes) {
        if (node->Level() == level) node->SetData(nullptr);
      }
    }
    nodes.clear();
    // Its own tree change goes out while TreeLock is still held; one more follows after the lock
    // is released.
    AddNetNode(tree);
  }
  Notifier().TreeChange();
}

namespace {

// E.g. level 2 and number 17 give "2Item17".
std::string ItemKey(int level, size_t n) { return std::to_string(level) + "Item" + std::to_string(n); }

std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

ProjectFileResult SaveNetConfiguration(NetTree& tree, const std::filesystem::path& path) {
  // The number in each key is the node's place in this walk, counted across all levels.
  const auto nodes = tree.DepthFirst();
  // Too large a tree writes nothing at all.
  if (nodes.size() > kMaxProjectNodes) {
    return {-1, "The network has " + std::to_string(nodes.size()) +
                    " nodes; a project file holds at most 65536. Nothing was written."};
  }
  platform::IniFile ini(path);
  std::string error;
  // Other sections of an existing file are kept; the net section is erased and rewritten whole.
  if (!ini.Load(&error)) return {-1, "Unable to write to " + path.string() + ": " + error};
  ini.EraseSection(kNetSection);
  for (size_t n = 0; n < nodes.size(); ++n) {
    const TreeNode& node = *nodes[n];
    const auto object = node.Data();
    const std::string key = ItemKey(node.Level(), n);
    // A node without an object gets an empty record.
    const std::string record = object ? object->SaveToRecord() : std::string();
    if (!ini.WriteString(kNetSection, key, record) ||
        !ini.WriteString(kNetSection, key + "Expanded", node.Expanded() ? "1" : "0")) {
      // Returns before Save is reached.
      return {-1, "Unable to write to " + path.string() + ": the record of node " + std::to_string(n) +
                      " cannot be stored (" + record + ")"};
    }
  }
  if (!ini.Save(&error)) return {-1, "Unable to write to " + path.string() + ": " + error};
  return {};
}

namespace {

class NetLoader {
 public:
  NetLoader(NetTree& tree, const platform::IniFile& ini)
      : tree_(tree), ini_(ini), records_(kMaxProjectNodes + 1), expanded_(kMaxProjectNodes + 1) {
    for (const auto& key : ini.ReadSectionKeyNames(kNetSection)) Index(key);
  }

  // Numbers must run on from 0 without a gap, and each number's level says where it hangs. E.g.
  // 0Item0, 1Item1, 2Item2, 3Item3, 3Item4, 2Item5 put channels 3 and 4 under instrument 2 and
  // instrument 5 beside it. The first number with no key that fits the nesting ends every loop,
  // and later keys are not read.
  ProjectFileResult Structure() {
    size_t n = 0;
    TreeNode* net = nullptr;
    TreeNode* port = nullptr;
    TreeNode* dev = nullptr;
    while (Present(0, n, "")) {
      // Each net record adds a new root.
      net = AddNetNode(tree_);
      if (!Apply(net, n)) return failure_;
      ++n;
      while (Present(1, n, "")) {
        port = AddPortNode(tree_, net);
        if (!Apply(port, n)) return failure_;
        ++n;
        while (Present(2, n, "")) {
          dev = AddDeviceNode(tree_, port);
          if (!Apply(dev, n)) return failure_;
          ++n;
          while (Present(3, n, "")) {
            TreeNode* chan = AddChannelNode(tree_, dev);
            if (!Apply(chan, n)) return failure_;
            ++n;
          }
        }
      }
    }
    // Reports only when reading stopped at the counter's end.
    return TooMany(n, "");
  }

  ProjectFileResult Expansion() {
    size_t n = 0;
    // Nodes are found by their position under their parents, in the order Structure made them.
    const auto roots = tree_.Children(nullptr);
    TreeNode* net = roots.empty() ? nullptr : roots.front().get();
    while (Present(0, n, "Expanded")) {
      SetExpanded(net, 0, n++);
      size_t ports = 0;
      while (Present(1, n, "Expanded")) {
        // A position past the last child gives null; SetExpanded then skips the flag.
        const auto port = tree_.Child(net, ports++);
        SetExpanded(port.get(), 1, n++);
        size_t devs = 0;
        while (Present(2, n, "Expanded")) {
          const auto dev = port ? tree_.Child(port.get(), devs++) : nullptr;
          SetExpanded(dev.get(), 2, n++);
          size_t chans = 0;
          while (Present(3, n, "Expanded")) {
            const auto chan = dev ? tree_.Child(dev.get(), chans++) : nullptr;
            SetExpanded(chan.get(), 3, n++);
          }
        }
      }
    }
    return TooMany(n, "Expanded");
  }

 private:
  // Which levels have a key for number n, from the key names as written: a level digit,
  // "Item" in any letter case, the number in decimal without leading zeros, and
  // "Expanded" for the flags. Numbers beyond the counter are noted at kMaxProjectNodes.
  void Index(std::string_view key) {
    // The shortest key is a level digit, "Item" and one digit.
    if (key.size() < 6 || key[0] < '0' || key[0] > '3') return;
    if (AsciiLower(std::string(key.substr(1, 4))) != "item") return;
    size_t i = 5;
    size_t n = 0;
    const size_t digits = i;
    while (i < key.size() && key[i] >= '0' && key[i] <= '9') {
      // The clamp keeps long numbers from overflowing, e.g. "0Item99999999" is noted at
      // kMaxProjectNodes.
      n = std::min(n * 10 + static_cast<size_t>(key[i] - '0'), kMaxProjectNodes);
      ++i;
    }
    // No digits, or a leading zero with more digits after it, e.g. "0Item007", and the key is
    // ignored; "0Item0" is kept.
    if (i == digits || (key[digits] == '0' && i - digits > 1)) return;
    const std::string rest = AsciiLower(std::string(key.substr(i)));
    // One bit per level, e.g. level 2 gives 4.
    const auto bit = static_cast<uint8_t>(1u << (key[0] - '0'));
    // Any other text after the number is ignored.
    if (rest.empty()) records_[n] |= bit;
    else if (rest == "expanded") expanded_[n] |= bit;
  }

  bool Present(int level, size_t n, const char* suffix) const {
    // Only whether the suffix is empty matters.
    const auto& table = *suffix ? expanded_ : records_;
    // A number at the counter's end is never present, so the walks stop there.
    return n < kMaxProjectNodes && (table[n] & (1u << level)) != 0;
  }

  // Numbers past the 16-bit counter cannot be reached; say so rather than drop them quietly.
  ProjectFileResult TooMany(size_t n, const char* suffix) const {
    if (n < kMaxProjectNodes) return {};
    const auto& table = *suffix ? expanded_ : records_;
    for (int level = 0; level <= 3; ++level) {
      // Only a key past the counter at some level makes this an error.
      if (table[kMaxProjectNodes] & (1u << level)) {
        return {-2, "The project holds more than 65536 nodes; reading stopped at key " +
                        ItemKey(level, n) + suffix};
      }
    }
    return {};
  }

  bool Apply(TreeNode* node, size_t n) {
    if (!node) {
      failure_ = {-2, "Record " + ItemKey(0, n) + " has no parent node"};
      return false;
    }
    const auto object = node->Data();
    const std::string key = ItemKey(node->Level(), n);
    const std::string record = ini_.ReadString(kNetSection, key, "");
    std::string error;
    // Only -2 stops the load; any other code keeps the node and goes on.
    const int rc = object->LoadFromRecord(record, &error);
    // The node takes its check state and caption from the object as loaded, even when the record
    // failed.
    node->SetCheckState(object->CheckState());
    node->SetCaption(CaptionOf(*object));
    if (rc == -2) {
      failure_ = {-2, error + " (key " + key + ", record \"" + record + "\")"};
      return false;
    }
    return true;
  }

  static std::string CaptionOf(const TNetObject& object) {
    if (auto* net = dynamic_cast<const TNet*>(&object)) return net->Name();
    // Built as AddPortNode builds it.
    if (auto* port = dynamic_cast<const TCOM*>(&object)) return PortCaption(port->PortName(), port->BaudRate());
    if (auto* dev = dynamic_cast<const TDev*>(&object)) return dev->Name();
    if (auto* chan = dynamic_cast<const TChan*>(&object)) return chan->Name();
    return {};
  }

  void SetExpanded(TreeNode* node, int level, size_t n) const {
    if (!node) return;  // more flags than nodes: nothing to set
    // A missing flag reads as 0, collapsed.
    node->SetExpanded(ini_.ReadInteger(kNetSection, ItemKey(level, n) + "Expanded", 0) != 0);
  }

  NetTree& tree_;
  const platform::IniFile& ini_;
  std::vector<uint8_t> records_;   // per number: bit per level with a record key
  std::vector<uint8_t> expanded_;  // per number: bit per level with an "Expanded" key
  ProjectFileResult failure_;
};

}  // namespace

ProjectFileResult LoadNetConfiguration(NetTree& tree, const std::filesystem::path& path) {
  platform::IniFile ini(path);
  std::string error;
  // A file that exists but cannot be read is not an empty project: saving over it later
  // would lose it. The tree stays as it was.
  if (!ini.Load(&error)) return {-2, "Cannot read " + path.string() + ": " + error};
  return LoadNetConfiguration(tree, ini);
}

ProjectFileResult LoadNetConfiguration(NetTree& tree, const platform::IniFile& ini) {
  std::lock_guard lock(tree.TreeLock);
  // Runs under TreeLock together with the whole rebuild.
  tree.Clear();  // the objects live on while others hold them
  // Without this key the section holds no project: the tree gets one fresh net node, and the code
  // is -1 with no message.
  if (!ini.ValueExists(kNetSection, "0Item0")) {
    AddNetNode(tree);
    return {-1, {}};
  }
  NetLoader loader(tree, ini);
  ProjectFileResult result = loader.Structure();
  // A failure stops before the flags; the nodes built so far stay in the tree.
  if (result.code != 0) return result;
  return loader.Expansion();
}

bool ReadSectionKeyNames(const std::filesystem::path& path, const std::string& section,
                         std::vector<std::string>* list) {
  // Cleared first, so a failed read leaves the list empty.
  list->clear();
  platform::IniFile ini(path);
  std::string error;
  if (!ini.Load(&error)) return false;
  *list = ini.ReadSectionKeyNames(section);
  return true;
}

}  // namespace korvel
