// Node factories, clearing the tree and the project file (section "Net Configuration":
// one record text per node and its expanded flag, nodes numbered depth first).
//
// Threads: the window thread, or a page worker holding TreeLock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "network/net_tree.h"
#include "platform/ini_file.h"

namespace korvel {

constexpr const char* kNetSection = "Net Configuration";
// The running number of the file is 16 bits wide.
constexpr size_t kMaxProjectNodes = 65536;

// Image indices of the levels in the editor's image list.
constexpr int kImageNet = 0, kImagePort = 2, kImageDevice = 4, kImageChannel = 6;

// The computer's name and first IPv4 address (dotted); empty texts when unknown.
struct LocalHostInfo {
  std::string name;
  std::string address;
};
LocalHostInfo GetLocalHostInfo();

// Each factory appends the node (as last child of a parent of the level above, or as last
// sibling of a node of its own level), gives it its object, caption, image and check box,
// and sends "SX_NetConfigTreeChange". Any other parent gives nullptr.
// Gives a new node its object, caption, picture and check box (its state from the object).
void DressNode(TreeNode* node, std::shared_ptr<TNetObject> object, const std::string& caption, int image,
               CheckKind kind);
TreeNode* AddNetNode(NetTree& tree);
TreeNode* AddPortNode(NetTree& tree, TreeNode* at);
TreeNode* AddDeviceNode(NetTree& tree, TreeNode* at);
TreeNode* AddChannelNode(NetTree& tree, TreeNode* at);

// Caption of a port node: name "/" rate.
std::string PortCaption(const std::string& portName, uint16_t baudRate);

// Empties the tree and releases its objects (channels, instruments, ports, networks; each
// object goes once nobody else holds it), adds one network node, sends a tree change.
void ClearNetTree(NetTree& tree);

struct ProjectFileResult {
  int code = 0;       // Save: 0 done, -1 failed. Load: 0 read, -1 no network, -2 damaged
  std::string error;  // clear message for -1 on save and -2 on load
};

// Writes the tree into the file's "Net Configuration" section, replacing it; other sections
// stay. The old file stays intact on any failure (atomic replace).
ProjectFileResult SaveNetConfiguration(NetTree& tree, const std::filesystem::path& path);
// Replaces the tree with the file's; the previous nodes' objects are not destroyed while
// anyone else holds them. On a damaged record the nodes read so far stay; a file that
// exists but cannot be read gives -2 and leaves the tree untouched.
ProjectFileResult LoadNetConfiguration(NetTree& tree, const std::filesystem::path& path);
// The same from a profile already read (the file's section "Net Configuration").
ProjectFileResult LoadNetConfiguration(NetTree& tree, const platform::IniFile& ini);

// Key names of `section` in file order; empty for an absent section or unreadable file.
bool ReadSectionKeyNames(const std::filesystem::path& path, const std::string& section,
                         std::vector<std::string>* list);

}  // namespace korvel
