// The OPC status panel: the server's clients, their groups and items in a read-only tree, the
// events in a list, an information box per node and the request that asks every client to
// disconnect.
//
// Threads: GUI thread only. The item server's records come from its I/O thread through its
// activity queue; the panel takes them on its own thread, in order, so the I/O thread never
// waits for the window.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <utility>

class QAction;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvel {
class TOPCVarnexServer;
struct OpcActivity;
}  // namespace korvel

class OpcPanel : public QWidget {
  Q_OBJECT
 public:
  explicit OpcPanel(QWidget* parent = nullptr);
  ~OpcPanel() override;

  // Follows `server` from now on; before its endpoint opens, so that no client is missed. The
  // server outlives the panel or is detached first.
  void Attach(korvel::TOPCVarnexServer& server);
  void Detach();

  QTreeWidget* TreeView() const { return tree_; }
  QListWidget* DebugLog() const { return log_; }
  QAction* ShutdownRequestAction() const { return shutdownAction_; }

  // The boxes the panel shows; tests put their own in place. The default ones are modal.
  std::function<void(QWidget* parent, const QString& text)> InformationBox;
  std::function<void(QWidget* parent, const QString& text)> ErrorBox;

  // The double click on a node.
  void ShowNodeInfo(QTreeWidgetItem* node);
  // Asks every connected client to disconnect.
  void ShutdownRequest();

  // The event list keeps the newest lines up to this count.
  static constexpr int kMaxLogLines = 10000;

 private slots:
  void TakeActivity();

 private:
  enum NodeKind { kClientNode = 1, kGroupNode, kItemNode };
  using GroupKey = std::pair<uint32_t, uint32_t>;  // client, group
  using ItemKey = std::pair<uint32_t, uint32_t>;   // group, item

  void Apply(const korvel::OpcActivity& a);
  void AddItems(const korvel::OpcActivity& a);
  void RemoveItems(const korvel::OpcActivity& a);
  void RemoveClient(uint32_t client);
  void RemoveGroup(const GroupKey& key);
  void ForgetGroupItems(QTreeWidgetItem* group);
  void AddLogLine(const QString& line);

  QTreeWidget* tree_;
  QListWidget* log_;
  QAction* shutdownAction_;
  korvel::TOPCVarnexServer* server_ = nullptr;
  std::map<uint32_t, QTreeWidgetItem*> clients_;
  std::map<GroupKey, QTreeWidgetItem*> groups_;
  std::map<ItemKey, QTreeWidgetItem*> items_;
};
