// The main window: hosts the network tree editor, carries the main menu, the status bar and
// the tray icon, and runs the program's start-up and end over the shell, with the guards
// that keep the program from ending during an exchange.
//
// Threads: the window thread only. Notifications sent from other threads reach
// OnNotification through the message pump on this thread.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "main_u.h"
#include "platform/messages.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QtMessagePump;
class TfrmNetTree;

namespace korvel {

class Asker;
class TOPClientForm;
class TStartW;

class TfrmMain : public QMainWindow, public ShellView {
  Q_OBJECT
 public:
  // `asker` outlives the window.
  TfrmMain(ShellConfig config, Asker& asker, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The start-up order with the windows; false with the reason when the OPC endpoint
  // could not be opened or --project names no file.
  bool FormCreate(std::string* error);
  // Shows the window as the settings ask (maximised, or minimised for GoToTray); the splash
  // comes with the first display unless switched off.
  void ShowAtStart();
  void SetSplashEnabled(bool on) { splashPending_ = on; }
  void SetHelpFile(const QString& file) { helpFile_ = file; }

  ProgramShell& Shell() { return shell_; }
  TfrmNetTree& Editor() { return *editor_; }
  TOPClientForm& ClientForm() { return *clientForm_; }
  // The seven editor notifications, on this thread.
  intptr_t OnNotification(const platform::Message& m);
  // SIGINT or SIGTERM: the orderly end without questions.
  void EndNow();
  bool Ended() const { return ended_; }
  bool SettingsSaved() const { return settingsSaved_; }

  // Commands of the menus, also called by the editor's buttons.
  void OPCmenuClick();                 // start or stop, whichever the item offers
  void OPCStartBtnToggled(bool down);  // the state the toolbar button shows
  void OPCmenuformClick(bool shown);   // OPC status panel
  void miDBSetClick();
  void miAboutClick();
  void miHelpClick();
  void N2Click();  // the client bridge window, modal

 signals:
  // The program's end has run (settings written or not); the application may quit.
  void ProgramEnded(bool settingsSaved);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // ShellView.
  void ShowEditor() override;
  void SettingsRead(const ProgramOptions& options) override;
  void StartCollection(NetTree& tree) override;
  void OpcServerChanged(bool started) override;
  void ExtChannelsShown(bool shown) override;
  void StartedUp(const ProgramOptions& options) override;
  void SettingsWriting(ProgramOptions& options) override;
  // ProjectUi.
  Answer AskYesNoCancel(const std::string& text) override;
  std::optional<std::filesystem::path> AskSavePath(const std::string& title) override;
  std::optional<std::filesystem::path> AskOpenPath(const std::string& title) override;
  void SetCaption(const std::string& caption) override;
  void ShowStatus(const std::string& text) override;
  void ShowTree(bool visible) override;
  void ShowError(const std::string& text) override;

  QAction* Action(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut = {});
  void MakeMenus();
  void MakeStatusBar();
  void MakeTray();
  void ConnectEditor();
  void FollowEditorActions();
  // The exit guards and the save question; true when the program may end.
  bool FormCloseQuery();
  void RunEnd();
  void RestoreFromTray();

  Asker& asker_;
  ProgramShell shell_;
  QtMessagePump* pump_;
  TfrmNetTree* editor_;
  TOPClientForm* clientForm_;
  QPointer<TStartW> splash_;  // until it closes itself
  QString helpFile_;
  bool splashPending_ = true;
  bool startMinimised_ = false;
  bool ended_ = false;
  bool settingsSaved_ = false;

  QAction* miPrjNew_ = nullptr;
  QAction* miPrjOpen_ = nullptr;
  QAction* miPrjSave_ = nullptr;
  QAction* miPrjSaveAs_ = nullptr;
  QAction* miPrjClose_ = nullptr;
  QAction* miRunStart_ = nullptr;
  QAction* miRunStop_ = nullptr;
  QAction* OPCmenu_ = nullptr;
  QAction* OPCmenuForm_ = nullptr;
  QAction* miTray02_ = nullptr;
  QAction* miTray03_ = nullptr;

  QLabel* clock_ = nullptr;
  QLabel* projectImage_ = nullptr;
  QLabel* projectText_ = nullptr;
  QLabel* exchangeImage_ = nullptr;
  QLabel* exchangeText_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* opcStatus_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace korvel
