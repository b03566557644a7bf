// The inspector page "OPC Inspector": the groups as a tree, the chosen group's items as a
// table with value, time and quality that follow the server's data changes, and the commands
// on groups and items.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <unordered_map>

#include "connection_u.h"
#include "groupcmd_u.h"
#include "session_u.h"
#include "uOPCMain.h"

class TInspecDlg : public QWidget, public TInspectorPage {
  Q_OBJECT

 public:
  // Columns of ItemView.
  enum { kColItemId, kColAccessPath, kColActive, kColValue, kColTime, kColQuality };

  // Docks itself into the main window's "&Inspector" tab, which then owns it, and gives the
  // main window the server selection dialog.
  explicit TInspecDlg(TMainDlg& main);
  ~TInspecDlg() override;

  // TInspectorPage
  QWidget* Page() override { return this; }
  void Rebuild() override;
  void RefreshGroupPanel() override;
  void ConnectionChanged(bool active) override;
  void ItemsFromExplorer(const QStringList& itemIds) override;

  // Dialogs and messages, replaced by tests. The defaults run the dialogs of this program.
  std::function<bool(opcprobe::TGroupSettings&)> EditGroup;            // "Edit Group"
  std::function<QString(const QStringList& groups)> ChooseGroup;       // "Items to Group"
  std::function<QStringList(opcprobe::TBrowsePosition&)> BrowseItems;  // "Open OPC Item"
  std::function<bool(QString& value)> AskValue;                        // "Write new Value"
  std::function<void(const QString&)> ShowMessage;                     // "First select Group"

  // The commands of the two pop-up menus.
  void AddGroupClick();
  void RemoveGroupClick();
  void RemoveAllGroupsClick();
  void PropertiesClick();
  void AddItemClick();
  void RemoveItemClick();
  void RemoveAllItemsClick();
  void ActiveClick();
  void SyncWriteClick();
  void AsyncWriteClick();
  // Enables the item menu's entries for the chosen group and row.
  void ItemPopupShow();

  // The item of a row, or null.
  static opcprobe::TOPCItem* ItemOf(QTreeWidgetItem* row);
  opcprobe::TInspector& Inspector() { return inspector_; }

  QTreeWidget* TreeView1 = nullptr;
  QTreeWidget* ItemView = nullptr;
  QLabel* LName = nullptr;
  QLabel* LUpdate = nullptr;
  QLabel* LDeadBand = nullptr;
  QLabel* LActive = nullptr;
  QMenu* GroupPopup = nullptr;
  QMenu* ItemPopup = nullptr;
  QAction* miAddItem = nullptr;
  QAction* miRemoveItem = nullptr;
  QAction* miRemoveAllItems = nullptr;
  QAction* miActive = nullptr;
  QAction* miSyncWrite = nullptr;
  QAction* miAsyncWrite = nullptr;

 private:
  QWidget* BuildGroupSide();
  void BuildMenus();
  // The group named by the chosen node (the first of that name), or null.
  opcprobe::TOPCGroup* ChosenGroup() const;
  opcprobe::TOPCItem* ChosenItem() const;
  void ShowItems();  // the rows of the chosen group
  void ClearRows();
  void AddRow(opcprobe::TOPCItem* item);
  void FillRow(QTreeWidgetItem* row, const opcprobe::TOPCItem& item);
  void OnNews();
  void ShowErrors(const std::string& errors);
  void Write(bool async);

  TMainDlg& main_;
  opcprobe::TOPCSession& session_;
  opcprobe::TOPCConnection& connection_;
  opcprobe::TInspector inspector_;
  opcprobe::TBrowsePosition position_;
  // The rows on display, by item, so that data changes find them.
  std::unordered_map<const opcprobe::TOPCItem*, QTreeWidgetItem*> rows_;
};
