// The editor's commands on the tree that need no window: check boxes with their cascade,
// node deletion with its marks, and the page workers' searches and configuration reading.
// The Qt windows call these; questions and progress reach them through callbacks.
//
// Threads: check and delete run on the window thread; searches and configuration reading
// on a page worker. Each takes TreeLock (then, where it exchanges, the port lock).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "network/net_tree.h"
#include "serlink.h"

namespace korvel {

// A click changed `node`'s box to `state` (grayed counts as checked): stores it in the
// object (a port through its setter, which starts or stops its polling during collection),
// passes it down to every descendant and recomputes every ancestor, then sends a tree
// change. An unchecked channel gets quality 28 and an empty value column.
void ApplyNodeCheck(NetTree& tree, TreeNode* node, uint8_t state);

// The binding walk after a page changed `node`: every instrument below is bound to its port
// again and every channel below to its instrument (a network node: the whole network).
void RebindBelow(NetTree& tree, TreeNode* node);

// Deletes a channel, an instrument (its channels too) or a port (its instruments and
// channels too). Channels are marked deleted, instruments marked and given the command
// "Deleted"; a port object goes with its node. Sets TreeChanged and sends a tree change.
// A node of another level does nothing.
void DeleteChannelNode(NetTree& tree, TreeNode* node);
void DeleteDeviceNode(NetTree& tree, TreeNode* node);
void DeletePortNode(NetTree& tree, TreeNode* node);

// Name of the channel at position `i` (from 0) of an instrument of type `type`.
std::string ChannelName(uint8_t type, int i);

constexpr const char* kTavik40Map =
    "[0][1][2][3][4][5][6][7][8][9][10][11][12][13][14][15][16][17][18][19][20][21][22][23][24]"
    "[25][26][27][28][29][30][31][32][33][34][35][36][37][38][39]";
constexpr const char* kTavik18Map = "[0][1][2][3][4][5][6][7][8][9][10][11][12][13][14][15][16][17]";

// Reading numbers of a channel map "[a,b][c]...": the first number of each group, or -1
// for a group whose first item is not a number (such a group makes no channel).
std::vector<int> ChannelMapNumbers(const std::string& map);

// Read configuration of an instrument: `askYes` gets "Добавляется Tavik-40 ?" or
// "Добавляется Tavik-18 ?" for types 17 and 30. Rebuilds the instrument's channels.
void ReadConfiguration(NetTree& tree, TreeNode* devNode, const std::function<bool(const std::string&)>& askYes);

// Instrument search on a port from address `first` to `last`: replaces the port's
// instruments with those that answer. `cancel` is read before each address; `progress`
// gets the percentage. Returns the number of instruments found.
int SearchInstruments(NetTree& tree, TreeNode* portNode, uint8_t first, uint8_t last,
                      const std::atomic<bool>& cancel, const std::function<void(int)>& progress);

// Port search from the network node: on success its ports are replaced by one per port
// found. `target` receives "SX_SearchAvailableCOMPorts" progress. The serlink result.
int SearchPorts(NetTree& tree, TreeNode* netNode, SL_Target target);

}  // namespace korvel
