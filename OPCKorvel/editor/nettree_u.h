// The network tree editor: the toolbar of everyday commands, the network tree with its check
// boxes and value column, the place of the property pages, the external-channel panel and
// the place of the OPC status panel. It keeps the editor state from the seven notifications,
// decides from it which commands are on, and carries out the add, delete and check commands.
//
// Threads: the window thread only. Notifications sent from other threads reach
// OnEditorNotification through the main window's message pump.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "editor/editor_state.h"
#include "network/net_tree.h"
#include "network/notify_u.h"
#include "platform/messages.h"

class NetTreeModel;
class TfPage;
class QAction;
class QMenu;
class QSplitter;
class QToolBar;
class QTreeView;

class TfrmNetTree : public QWidget {
  Q_OBJECT
 public:
  TfrmNetTree(korvel::NetTree& tree, korvel::NetTree& extTree, QWidget* parent = nullptr);
  ~TfrmNetTree() override;

  void ShowEditor(bool editAllowed, korvel::ProjectStateKind state);
  intptr_t OnEditorNotification(const platform::Message& m);  // the main window's pump calls it
  void UpdateActions();
  bool SwitchOn(int n) const;  // one of the 22 command switches
  void StartCollection();      // btnRun / btnStop handlers (menus call them too)
  void StopCollection();
  void SetImagesShown(bool);       // btnInfo state + model images
  void SetEmulationVisible(bool);  // EmulBtn
  void SetOpcStarted(bool);        // OPCStartBtn down/up, hint, glyph
  void SetOpcPanelShown(bool);     // OPCshowBtn + OPCPanel visibility
  void SetTreeVisible(bool);       // tree, property panel, splitter
  int TreeWidth() const;
  void SetTreeWidth(int);
  QWidget* PropertyPanel();     // empty place for the property pages
  QWidget* ExtChannelsPanel();  // pnl_ExtOPChanels, hidden
  QWidget* OpcPanelPlace();     // OPCPanel, width 273, at most 420, hidden

  // The page of a level (0 network … 3 channel), placed in the property panel by its maker.
  void SetPropertyPage(int level, QWidget* page);
  // Hides every page and shows the one of `level`; any other value leaves them all hidden.
  void ShowPropertyPage(int level);

  // Asks a yes/no question (the delete commands); true for Yes. Replaceable for tests.
  using Asker = std::function<bool(const QString& question)>;
  void SetAsker(Asker asker);

  const korvel::EditorState& State() const { return state_; }
  NetTreeModel* Model() { return model_; }
  NetTreeModel* ExtModel() { return extModel_; }

 signals:
  void NewRequested();
  void OpenRequested();
  void SaveRequested();
  void CloseRequested();
  void SettingsRequested();
  void OpcStartToggled(bool down);
  void OpcShowToggled(bool down);
  void ExitRequested();
  void HelpRequested();
  void ActionsUpdated();                              // after every UpdateActions
  void ProjectPaneChanged(int image, QString text);   // gsProjectStatus
  void ExchangePaneChanged(int image, QString text);  // gsExchangeStatus

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void MakeToolbar();
  void MakePopup();
  QAction* Tool(const char* name) const;
  void UpdatePopupCaptions();
  void ApplyAccessVisibility();

  korvel::TreeNode* SelectedNode() const;
  int SelectedCount() const;
  void TreeSelectionChanged();
  void TreeItemChecked(korvel::TreeNode* node, Qt::CheckState clicked);
  void TreeMouseReleased(QTreeView* view, const QPoint& pos);
  void NodeDeleted(int level);
  void FitColumns(QTreeView* view);
  void PlacePanels();

  void MakePages();
  std::vector<TfPage*> Pages() const;

  void AddCommand(int level);
  void DeleteCommand(int level);

  korvel::NetTree& tree_;
  korvel::NetTree& extTree_;
  korvel::EditorState state_;
  bool firstSelectionSeen_ = false;
  bool firstShown_ = false;
  int treeWidth_ = 256;
  bool splitterPlaced_ = false;
  Asker asker_;

  NetTreeModel* model_ = nullptr;
  NetTreeModel* extModel_ = nullptr;
  QToolBar* tbMain_ = nullptr;
  QTreeView* treeView_ = nullptr;
  QTreeView* extView_ = nullptr;
  QWidget* panel1_ = nullptr;
  QWidget* extPanel_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* panel_ = nullptr;
  QWidget* opcPanel_ = nullptr;
  QMenu* pm1_ = nullptr;
  std::array<QAction*, korvel::kPopupItems> pm1Items_{};
  std::array<QWidget*, 4> pages_{};
  // Actions with the switch that enables them.
  std::vector<std::pair<QAction*, int>> switched_;
  // Hidden with restricted access: the add and delete buttons and their spacers.
  std::vector<QAction*> editTools_;
};
