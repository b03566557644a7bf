// The network tree as a Qt item model: two columns, "Дерево сети" (captions, check boxes,
// images) and "Значение" (the value texts the polling threads write).
//
// Threads: the model lives on the GUI thread, which owns the tree's structure: every insert,
// removal and reset arrives there and is announced to the views between its begin and end.
// Value texts come from polling threads: they are collected in a dirty set and shown a few
// times per second, one dataChanged per run of neighbouring rows, so that thousands of
// channels changing every second cost the window a few updates. Other attribute changes made
// on the GUI thread are announced at once; made elsewhere they join the dirty set.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "network/net_tree.h"

class NetTreeModel : public QAbstractItemModel, private korvel::TreeObserver {
  Q_OBJECT

 public:
  enum Column { kTreeColumn = 0, kValueColumn = 1 };
  // Longest delay before a changed value text is shown.
  static constexpr int kValueFlushMs = 200;
  using CheckHandler = std::function<void(korvel::TreeNode*, Qt::CheckState clicked)>;

  explicit NetTreeModel(korvel::NetTree& tree, QObject* parent = nullptr);
  ~NetTreeModel() override;

  korvel::TreeNode* NodeAt(const QModelIndex& index) const;
  QModelIndex IndexOf(const korvel::TreeNode* node) const { return IndexOf(node, kTreeColumn); }
  QModelIndex IndexOf(const korvel::TreeNode* node, int column) const;

  // Node images by the nodes' image index; an empty list shows none.
  void SetImages(QList<QIcon> images);
  // A click on a check box calls the handler with the state the view cycled to and stores
  // nothing itself (the editor decides); without a handler the state goes onto the node.
  void SetCheckHandler(CheckHandler handler) { checkHandler_ = std::move(handler); }
  // Shows the value texts changed since the last flush now; the timer does it otherwise.
  void FlushValueTexts();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  // One per node removed from the tree (a deleted node's descendants too, deepest first, the
  // node itself last; every node when the tree is cleared), with the node's level.
  void nodeRemoved(int level);

 private:
  struct Dirty {
    std::weak_ptr<korvel::TreeNode> node;
    bool wholeRow = false;  // more than the value text changed
  };

  // TreeObserver: the structure on the GUI thread, attributes from any thread.
  void NodeInserting(korvel::TreeNode* parent, int row) override;
  void NodeInserted(korvel::TreeNode* parent, int row) override;
  void NodeRemoving(korvel::TreeNode* parent, int row) override;
  void NodeRemoved(korvel::TreeNode* parent, int row, int level) override;
  void NodeChanged(korvel::TreeNode* node, korvel::NodeRole role) override;
  void TreeResetting() override;
  void TreeReset() override;

  void MarkDirty(korvel::TreeNode* node, bool wholeRow);
  void CollectLevels(const korvel::TreeNode* top, std::vector<int>* levels) const;
  void EmitRuns(korvel::TreeNode* parent,
                const std::unordered_map<const korvel::TreeNode*, bool>& rows);
  void EmitForEveryRow(int column, const QList<int>& roles);

  korvel::NetTree& tree_;
  QList<QIcon> images_;
  CheckHandler checkHandler_;
  std::vector<int> removing_;  // levels of the nodes going, between a removal's begin and end
  QTimer flushTimer_;
  std::mutex dirtyMu_;
  std::unordered_map<const korvel::TreeNode*, Dirty> dirty_;  // guarded by dirtyMu_
};
