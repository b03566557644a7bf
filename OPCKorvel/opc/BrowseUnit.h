// "Opc Browser": the external server's address space as the bridge sees it (`ItemBrowser`,
// each level fetched when it is first opened) and the properties of the node selected
// (`PropertyView`). Attached to the bridge's connection while it is shown.
//
// Threads: the window thread; the connection's calls block it for at most the request time-out.
#pragma once

#include <QDialog>

class QTreeWidget;
class QTreeWidgetItem;

namespace opcua {
class Client;
}

namespace korvel {

class TBrowseDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TBrowseDlg(QWidget* parent = nullptr);

  // Fills the tree's first level from the Objects folder; Detach empties both lists.
  void Attach(opcua::Client& client);
  void Detach();

 private:
  void FillLevel(QTreeWidgetItem* parent);
  void ShowProperties(QTreeWidgetItem* item);

  opcua::Client* client_ = nullptr;
  QTreeWidget* ItemBrowser_;
  QTreeWidget* PropertyView_;
};

}  // namespace korvel
