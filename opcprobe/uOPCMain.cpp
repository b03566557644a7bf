/*
 * Builds and runs the main window: a server bar, the Explorer and Inspector tabs, a status panel
 * and a red error line. Connecting and disconnecting go through SetActive, which calls the
 * connection and then OnConnect or OnDisconnect to tell the explorer and the docked inspector
 * page. Timer1 polls the server status while connected. It stops itself at each tick and restarts
 * only after a good read. Shutdown events from the client's threads are queued onto the window's
 * thread. The last server tried is stored in an INI settings file.
 */
#include "uOPCMain.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdlib>

#include "platform/ini_file.h"
#include "sessionfile_u.h"
#include "uExplorer.h"

namespace {

constexpr const char* kSettingsSection = "SERVER";
constexpr const char* kLastServerKey = "LAST";
constexpr const char* kSessionFilter = "DOPC Sessionfile (*.opc)";
constexpr const char* kSessionExtension = "opc";

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Zero means no time is known and yields an empty text; any other value is milliseconds since the
// Unix epoch, shown in the system locale's short format.
QString DateTimeText(int64_t unixMs) {
  if (unixMs == 0) return {};
  return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(unixMs), QLocale::ShortFormat);
}

QToolButton* SpeedButton(QStyle::StandardPixmap icon, const QString& hint) {
  auto* b = new QToolButton;
  b->setIcon(QApplication::style()->standardIcon(icon));
  b->setToolTip(hint);
  b->setAutoRaise(true);
  return b;
}

}  // namespace

QLabel* Caption(const QString& text, bool bold) {
  auto* label = new QLabel(text);
  if (bold) {
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
  }
  return label;
}

// The list is asked for only while it is empty and a lister is set; an empty answer leaves it
// empty, so the next opening asks again.
void TServerCombo::showPopup() {
  if (count() == 0 && ListServers) {
    const QString typed = currentText();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    addItems(ListServers());
    QApplication::restoreOverrideCursor();
    setEditText(typed);  // filling the list must not replace what was typed
  }
  QComboBox::showPopup();
}

// XDG_CONFIG_HOME counts only when absolute, else HOME/.config is used: with HOME=/home/u and no
// XDG_CONFIG_HOME the result is /home/u/.config/opcprobe/opcprobe.ini. With neither set the path
// is empty, which WriteLastServer reports.
std::filesystem::path TMainDlg::SettingsFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path folder;
  if (xdg && std::filesystem::path(xdg).is_absolute()) {
    folder = xdg;
  } else if (const char* home = std::getenv("HOME")) {
    folder = std::filesystem::path(home) / ".config";
  }
  return folder.empty() ? std::filesystem::path() : folder / "opcprobe" / "opcprobe.ini";
}

TMainDlg::TMainDlg(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("OPC Explorer");
  ShowMessage = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
  ChooseSessionFile = [this](bool save, const QString& start) {
    QFileDialog dialog(this);
    dialog.setNameFilter(kSessionFilter);
    dialog.setDefaultSuffix(kSessionExtension);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!start.isEmpty()) dialog.selectFile(start);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  };
  session_.GroupDefault = {"", 1000, true, 0, 0, 0};
  BuildWindow();

  // The client's threads only queue: everything else happens on this thread.
  connection_.OnShutdown([this](const std::string&) {
    // Queued, the lambda runs later on this window's thread; the shutdown reason is dropped and
    // OnServerShutdown shows its own text.
    QMetaObject::invokeMethod(
        this, [this] { OnServerShutdown(); }, Qt::QueuedConnection);
  });

  // Started here before any connection; the first tick finds the session inactive, clears the
  // panel and leaves the timer stopped until OnConnect starts it.
  Timer1 = new QTimer(this);
  Timer1->setInterval(kStatusIntervalMs);
  connect(Timer1, &QTimer::timeout, this, &TMainDlg::Timer1Timer);
  Timer1->start();

  // Show: the last server, an empty status panel and error line, the explorer cleared.
  platform::IniFile ini(SettingsFile());
  // A settings file that is missing or fails to load is ignored: ReadString's default leaves the
  // server field empty.
  std::string ignored;
  ini.Load(&ignored);
  ServerCombo->setEditText(Text(ini.ReadString(kSettingsSection, kLastServerKey, "")));
  ClearStatusPanel();
  lErrorinfo->clear();
  explorer_->Clear();
}

// Disconnecting ends the client's reader thread, so no callback runs on a half-gone window.
TMainDlg::~TMainDlg() { connection_.Disconnect(); }

void TMainDlg::BuildWindow() {
  BuildMenu();
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(BuildServerBar());

  PageControl1 = new QTabWidget;
  PageControl1->setDocumentMode(true);
  ExplorerSheet = new QWidget;
  InspecSheet = new QWidget;
  // SetInspector later adds the inspector's page into InspecSheet's layout, so that layout must
  // exist; zero margins let both pages fill their tabs.
  for (QWidget* sheet : {ExplorerSheet, InspecSheet}) {
    auto* l = new QVBoxLayout(sheet);
    l->setContentsMargins(0, 0, 0, 0);
  }
  PageControl1->addTab(ExplorerSheet, "&Explorer");
  PageControl1->addTab(InspecSheet, "&Inspector");
  explorer_ = new TExplorerDlg(connection_);
  ExplorerSheet->layout()->addWidget(explorer_);
  connect(explorer_, &TExplorerDlg::ItemsToInspector, this, &TMainDlg::HandOverItems);
  layout->addWidget(PageControl1, 1);

  layout->addWidget(BuildStatusPanel());
  lErrorinfo = new QLabel;
  lErrorinfo->setStyleSheet("color: red;");
  lErrorinfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(lErrorinfo);
  setCentralWidget(central);
  resize(820, 560);
}

void TMainDlg::BuildMenu() {
  QMenu* file = menuBar()->addMenu("File");
  file->addAction("New Session", this, &TMainDlg::NewSession);
  file->addAction("Open...", this, &TMainDlg::OpenClick);
  file->addAction("Save...", this, &TMainDlg::SaveClick);
  file->addSeparator();
  file->addAction("Exit", QKeySequence(Qt::ALT | Qt::Key_F4), this, &QWidget::close);
}

QWidget* TMainDlg::BuildServerBar() {
  auto* bar = new QWidget;
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  ServerCombo = new TServerCombo;
  ServerCombo->setEditable(true);
  ServerCombo->setInsertPolicy(QComboBox::NoInsert);
  ServerCombo->setToolTip("Select OPC Server");
  ServerCombo->setMinimumWidth(320);
  ServerCombo->ListServers = [this] {
    QStringList names;
    for (const auto& n : opcprobe::LocalServerNames(opcprobe::TOPCConnection::DefaultConfig()))
      names << Text(n);
    return names;
  };
  bRemoteSelect = SpeedButton(QStyle::SP_ComputerIcon, "select OPC Server with OPCENUM.EXE");
  bConnect = SpeedButton(QStyle::SP_MediaPlay, "Connect to server");
  BDisconnect = SpeedButton(QStyle::SP_MediaStop, "Disconnect from server");
  edUserName = new QLineEdit;
  edUserName->setPlaceholderText("User name");
  edUserName->setToolTip("User name; empty to connect anonymously");
  edPassword = new QLineEdit;
  edPassword->setPlaceholderText("Password");
  edPassword->setEchoMode(QLineEdit::Password);
  for (QLineEdit* e : {edUserName, edPassword}) e->setMaximumWidth(120);
  layout->addWidget(ServerCombo, 1);
  layout->addWidget(bRemoteSelect);
  layout->addWidget(bConnect);
  layout->addWidget(BDisconnect);
  layout->addSpacing(12);
  layout->addWidget(edUserName);
  layout->addWidget(edPassword);
  connect(bRemoteSelect, &QToolButton::clicked, this, &TMainDlg::RemoteSelectClick);
  connect(bConnect, &QToolButton::clicked, this, &TMainDlg::ConnectClick);
  connect(BDisconnect, &QToolButton::clicked, this, &TMainDlg::DisconnectClick);
  return bar;
}

QWidget* TMainDlg::BuildStatusPanel() {
  auto* panel = new QWidget;
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 4, 0, 0);
  LServer = new QLabel;
  LState = new QLabel;
  LInfo = new QLabel;
  LStartTime = new QLabel;
  LUpdateTime = new QLabel;
  // Only the five value labels, not the captions, so ClearStatusPanel empties just the values.
  statusLabels_ = {LServer, LState, LInfo, LStartTime, LUpdateTime};
  grid->addWidget(Caption("Severstate", true), 0, 0);
  grid->addWidget(LServer, 0, 1, 1, 3);
  grid->addWidget(Caption("State"), 1, 0);
  grid->addWidget(LState, 1, 1);
  grid->addWidget(LInfo, 1, 2, 1, 2);
  grid->addWidget(Caption("Start Time"), 2, 0);
  grid->addWidget(LStartTime, 2, 1);
  grid->addWidget(Caption("Last Update"), 2, 2);
  grid->addWidget(LUpdateTime, 2, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return panel;
}

// Rebuild runs right after docking so the page shows the session's groups at once; with null,
// every later call into the inspector is skipped.
void TMainDlg::SetInspector(TInspectorPage* inspector) {
  inspector_ = inspector;
  if (inspector_) {
    InspecSheet->layout()->addWidget(inspector_->Page());
    inspector_->Rebuild();
  }
}

void TMainDlg::ClearStatusPanel() {
  for (QLabel* label : statusLabels_) label->clear();
  LServer->setText("not connected");
}

void TMainDlg::ShowErrorInfo(const QString& text) { lErrorinfo->setText(text); }

// The error text starts as the no-folder message and Load or Save overwrite it on failure. Only a
// successful Save returns early; every other path ends on the error line. The folder's creation
// error is ignored, because the Load or Save that follows reports the problem.
void TMainDlg::WriteLastServer(const QString& server) {
  const std::filesystem::path file = SettingsFile();
  std::string error = "no settings folder: neither XDG_CONFIG_HOME nor HOME is set";
  if (!file.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    platform::IniFile ini(file);
    if (ini.Load(&error)) {
      if (!ini.WriteString(kSettingsSection, kLastServerKey, server.toStdString())) {
        error = "the server name cannot be stored in the settings file";
      } else if (ini.Save(&error)) {
        return;
      }
    }
  }
  ShowErrorInfo(Text(error));
}

void TMainDlg::ConnectClick() {
  // Names of only spaces are refused as well.
  if (ServerCombo->currentText().trimmed().isEmpty()) {
    ShowMessage("first select OPC Server");
    return;
  }
  lErrorinfo->clear();
  const std::string name = ServerCombo->currentText().toStdString();
  // Another server ends the connection to this one; the same one keeps it.
  if (name != session_.ServerName) SetActive(false);
  session_.ServerName = name;
  // Written before the attempt: a server that cannot be reached is still the one last tried.
  WriteLastServer(ServerCombo->currentText());
  // With the same server already active this returns at once in SetActive, so a second Connect
  // click does not reconnect.
  SetActive(true);
}

void TMainDlg::DisconnectClick() { SetActive(false); }

// Returns when already in the asked state, so OnConnect and OnDisconnect run only on a change; a
// failed Connect leaves the session inactive, shows the error and raises no event.
void TMainDlg::SetActive(bool active) {
  if (active == session_.Active) return;
  if (!active) {
    session_.Active = false;
    connection_.Disconnect();
    OnDisconnect();
    return;
  }
  // The user name and password are read from the edits at the moment of connecting; the wait
  // cursor covers the blocking Connect call.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string error;
  const bool connected =
      connection_.Connect(session_.ServerName, session_.ComputerName, edUserName->text().toStdString(),
                          edPassword->text().toStdString(), &error);
  QApplication::restoreOverrideCursor();
  if (!connected) {
    ShowErrorInfo(Text(error));
    return;
  }
  session_.Active = true;
  OnConnect();
}

void TMainDlg::OnConnect() {
  // Restarts the timer that an inactive tick or OnServerShutdown stopped.
  Timer1->start();
  std::string error;
  if (!explorer_->Build(&error)) ShowErrorInfo(Text(error));
  if (inspector_) inspector_->ConnectionChanged(true);
}

void TMainDlg::OnDisconnect() {
  explorer_->Clear();
  if (inspector_) inspector_->ConnectionChanged(false);
}

// The timer stops first so no tick reads the status of a server that is going away; the error text
// is set after SetActive, and OnDisconnect does not clear it.
void TMainDlg::OnServerShutdown() {
  Timer1->stop();
  ClearStatusPanel();
  SetActive(false);
  ShowErrorInfo("Disconnect from Server");
}

// Without the hook nothing happens. The computer name is stored back even when the dialog is
// cancelled; the server text changes only when it returns true.
void TMainDlg::RemoteSelectClick() {
  if (!ChooseRemoteServer) return;
  QString computer = Text(session_.ComputerName);
  QString server;
  if (ChooseRemoteServer(computer, server)) ServerCombo->setEditText(server);
  session_.ComputerName = computer.toStdString();
}

// Stopping at the start keeps a slow ReadStatus from letting ticks pile up. An inactive session
// clears the panel and leaves the timer stopped. A failed read disconnects through SetActive,
// which tells the pages. The group panel refreshes before the status is read.
void TMainDlg::Timer1Timer() {
  Timer1->stop();
  if (!session_.Active) {
    ClearStatusPanel();
    return;
  }
  if (inspector_) inspector_->RefreshGroupPanel();
  opcprobe::TServerStatus status;
  if (!connection_.ReadStatus(status, nullptr)) {
    SetActive(false);
    ClearStatusPanel();
    return;
  }
  LServer->setText(Text(session_.ServerName));
  LState->setText(Text(status.StateText));
  LInfo->setText(Text(status.VendorInfo));
  LStartTime->setText(DateTimeText(status.StartTimeMs));
  LUpdateTime->setText(DateTimeText(status.LastUpdateMs));
  Timer1->start();
}

void TMainDlg::HandOverItems() {
  const QStringList ids = explorer_->SelectedItemIds();
  // An empty selection, or no inspector page, hands over nothing.
  if (!ids.isEmpty() && inspector_) inspector_->ItemsFromExplorer(ids);
}

void TMainDlg::NewSession() {
  // The groups go first, then the connection; the inspector is rebuilt last from the emptied
  // session.
  session_.RemoveAllGroups();
  SetActive(false);
  session_.ServerName.clear();
  session_.ComputerName.clear();
  ServerCombo->setEditText("");
  if (inspector_) inspector_->Rebuild();
}

// NewSession disconnects and empties the current session before the loaded one replaces it. Active
// is cleared before the move so that session_.Active is false, and SetActive(true) then really
// connects. A file saved while connected therefore reconnects on opening.
bool TMainDlg::OpenSession(const QString& file) {
  // Read first: a file that is not a session leaves the current one as it is.
  opcprobe::TOPCSession loaded;
  std::string error;
  if (!opcprobe::LoadSessionFile(file.toStdString(), loaded, &error)) {
    ShowErrorInfo(Text(error));
    return false;
  }
  NewSession();
  const bool active = loaded.Active;
  loaded.Active = false;
  session_ = std::move(loaded);
  ServerCombo->setEditText(Text(session_.ServerName));
  if (inspector_) inspector_->Rebuild();
  if (active) SetActive(true);
  return true;
}

bool TMainDlg::SaveSession(const QString& file) {
  std::string error;
  if (!opcprobe::SaveSessionFile(file.toStdString(), session_, &error)) {
    ShowErrorInfo(Text(error));
    return false;
  }
  return true;
}

void TMainDlg::OpenClick() {
  // The last file chosen, opened or not, is the start of both dialogs; saving does not change it.
  const QString file = ChooseSessionFile(false, lastOpened_);
  if (file.isEmpty()) return;
  lastOpened_ = file;
  OpenSession(file);
}

void TMainDlg::SaveClick() {
  const QString file = ChooseSessionFile(true, lastOpened_);
  if (!file.isEmpty()) SaveSession(file);
}
