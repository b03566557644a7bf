// The network tree editor: the toolbar of everyday commands, the network tree with its check
// boxes and value column, the place of the property pages, the external-channel panel and
// the place of the OPC status panel. It keeps the editor state from the seven notifications
// and decides from it which commands are on.
//
// Threads: the window thread only. Notifications sent from other threads reach
// OnEditorNotification through the main window's message pump.
#pragma once

#include <QWidget>
#include <cstdint>

#include "network/net_tree.h"
#include "network/notify_u.h"
#include "platform/messages.h"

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

 private:
  korvel::NetTree& tree_;
  korvel::NetTree& extTree_;
  QWidget* panel_ = nullptr;
  QWidget* extPanel_ = nullptr;
  QWidget* opcPanel_ = nullptr;
};
