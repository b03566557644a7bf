// A small network for the item server's tests, built with the core's node factories.
#pragma once

#include <gtest/gtest.h>

#include "editor/itemslib_u.h"
#include "network/chan_u.h"
#include "network/dev_u.h"
#include "opc/OpcServerUnit.h"

namespace korvel {

using opcua::ItemHandle;
using opcua::Variant;

// Port COM1 with instrument "A" (type 30: set-points) holding channels x and y, and
// instrument "B" holding channel z.
struct Fixture {
  NetTree tree;
  std::shared_ptr<TDev> a, b;
  std::shared_ptr<TChan> x, y, z;
  TOPCVarnexServer server;

  Fixture() {
    TreeNode* port = AddPortNode(tree, AddNetNode(tree));
    TreeNode* na = AddDeviceNode(tree, port);
    TreeNode* nb = AddDeviceNode(tree, port);
    TreeNode* nx = AddChannelNode(tree, na);
    TreeNode* ny = AddChannelNode(tree, na);
    TreeNode* nz = AddChannelNode(tree, nb);
    a = na->DataAs<TDev>();
    b = nb->DataAs<TDev>();
    x = nx->DataAs<TChan>();
    y = ny->DataAs<TChan>();
    z = nz->DataAs<TChan>();
    a->SetName("A");
    b->SetName("B");
    a->SetDeviceType(30);
    x->BindToInstrument(a.get());
    y->BindToInstrument(a.get());
    z->BindToInstrument(b.get());
    x->SetName("x");
    y->SetName("y");
    z->SetName("z");
    TreeChanged = true;
    server.SetTree(&tree);
    server.RebuildItemTables();
    server.FServerEnabled = true;
    server.FCollectionRunning = true;
  }
  ItemHandle Resolve(const std::string& id) {
    ItemHandle h = 9999999;
    uint8_t rights = 0;
    EXPECT_TRUE(server.ResolveItemId(id, h, rights)) << id;
    return h;
  }
};

}  // namespace korvel
