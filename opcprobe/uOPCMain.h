// The main window "OPC Explorer": the server to connect to, connection control, the status
// panel, the error line, sessions and the settings file.
//
// The settings file is $XDG_CONFIG_HOME/opcprobe/opcprobe.ini (default
// ~/.config/opcprobe/opcprobe.ini), section "SERVER", key "LAST": the program's folder is not
// writable once installed.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "connection_u.h"
#include "session_u.h"

class TExplorerDlg;

// What the main window needs of the inspector page, which the inspector side builds.
class TInspectorPage {
 public:
  virtual ~TInspectorPage() = default;
  // The page's widget; docked into the "&Inspector" tab, it belongs to the main window.
  virtual QWidget* Page() = 0;
  // Rebuild of the inspector's views from the session's groups.
  virtual void Rebuild() = 0;
  // On every status tick while connected.
  virtual void RefreshGroupPanel() = 0;
  // The connection became active (the groups are to be created on the server) or inactive.
  virtual void ConnectionChanged(bool active) = 0;
  // The explorer's hand-over: ask for the group (dialog "Items to Group") and add the items.
  virtual void ItemsFromExplorer(const QStringList& itemIds) = 0;
};

// A caption of the status and group panels.
QLabel* Caption(const QString& text, bool bold = false);

// The combo that fills its list at its first opening.
class TServerCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<QStringList()> ListServers;
  void showPopup() override;
};

class TMainDlg : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kStatusIntervalMs = 1000;

  explicit TMainDlg(QWidget* parent = nullptr);
  ~TMainDlg() override;

  static std::filesystem::path SettingsFile();

  opcprobe::TOPCSession& Session() { return session_; }
  opcprobe::TOPCConnection& Connection() { return connection_; }
  TExplorerDlg* Explorer() { return explorer_; }
  // Docks the page into the "&Inspector" tab; the window takes its widget.
  void SetInspector(TInspectorPage* inspector);

  // Hooks that tests and the dialogs of the inspector side replace.
  // The message box of "first select OPC Server".
  std::function<void(const QString&)> ShowMessage;
  // "Select OPC Server" for another computer: in and out the computer name, out the server
  // name; false when cancelled.
  std::function<bool(QString& computerName, QString& serverName)> ChooseRemoteServer;
  // A file dialog: the chosen file, or empty when cancelled.
  std::function<QString(bool save, const QString& start)> ChooseSessionFile;

  // The commands, as the buttons and the menu run them.
  void ConnectClick();
  void DisconnectClick();
  void RemoteSelectClick();
  void NewSession();
  bool OpenSession(const QString& file);
  bool SaveSession(const QString& file);
  void Timer1Timer();

  // The connection's error event: shown, never raised.
  void ShowErrorInfo(const QString& text);

  TServerCombo* ServerCombo = nullptr;
  QToolButton* bRemoteSelect = nullptr;
  QToolButton* bConnect = nullptr;
  QToolButton* BDisconnect = nullptr;
  QLineEdit* edUserName = nullptr;
  QLineEdit* edPassword = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* ExplorerSheet = nullptr;
  QWidget* InspecSheet = nullptr;
  QLabel* LServer = nullptr;
  QLabel* LState = nullptr;
  QLabel* LInfo = nullptr;
  QLabel* LStartTime = nullptr;
  QLabel* LUpdateTime = nullptr;
  QLabel* lErrorinfo = nullptr;
  QTimer* Timer1 = nullptr;

 private:
  void BuildWindow();
  void BuildMenu();
  QWidget* BuildServerBar();
  QWidget* BuildStatusPanel();
  void ClearStatusPanel();
  // The connection component's Active: connect or disconnect, with the events that follow.
  void SetActive(bool active);
  void OnConnect();
  void OnDisconnect();
  void OnServerShutdown();
  void HandOverItems();
  void WriteLastServer(const QString& server);
  void OpenClick();
  void SaveClick();

  opcprobe::TOPCSession session_;
  opcprobe::TOPCConnection connection_;
  TExplorerDlg* explorer_ = nullptr;
  TInspectorPage* inspector_ = nullptr;
  QList<QLabel*> statusLabels_;  // the labels "tagged 1"
  QString lastOpened_;
};
