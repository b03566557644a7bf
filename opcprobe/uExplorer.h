// The explorer page: the server's branches as a tree, the leaves of the chosen branch as a
// list, and the hand-over of the chosen leaves to the inspector.
#pragma once

#include <QListWidget>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

#include "connection_u.h"

class TExplorerDlg : public QWidget {
  Q_OBJECT

 public:
  // The tree is built only this deep and this large: address spaces may loop or be huge.
  static constexpr int kMaxDepth = 32;
  static constexpr int kMaxBranches = 20000;

  explicit TExplorerDlg(opcprobe::TOPCConnection& connection, QWidget* parent = nullptr);

  // On connect: the whole branch tree from the root; the leaves of the chosen branch. False,
  // with the reason, when a browse failed (the tree keeps what was read until then).
  bool Build(std::string* error);
  // On show and on disconnect.
  void Clear();
  // The item IDs of the selected leaves, in list order.
  QStringList SelectedItemIds() const;

  QTreeWidget* TreeView1 = nullptr;
  QListWidget* ListBox1 = nullptr;

 signals:
  // At least one leaf is selected and the operator asked to hand it over. Delivered queued,
  // as a posted message: the receiver asks for SelectedItemIds().
  void ItemsToInspector();

 public slots:
  void ItemsToInspectorClick();

 private:
  void AddBranches(QTreeWidgetItem* parent, const opcua::NodeId& node, int depth, std::string* error,
                   bool& ok);
  void ListLeaves(QTreeWidgetItem* branch);

  opcprobe::TOPCConnection& connection_;
  int branches_ = 0;
};
