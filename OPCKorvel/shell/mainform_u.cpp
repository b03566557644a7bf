/*
 * Builds the program's main window around the network tree editor and wires the editor, menus,
 * status bar and tray icon to the shell that owns the project, the OPC server and the settings.
 * The constructor creates a message pump that carries other threads' notifications to this thread.
 * It then creates the editor, the OPC panel, the client form and the menus, in that order, because
 * later steps connect to objects made by earlier ones. The shell calls back through the ShellView
 * and ProjectUi overrides to update captions, panes and dialogs. Ending goes through RunEnd once,
 * whether it starts from a close, a signal or the destructor.
 */
#include "mainform_u.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

#include "StartWindow.h"
#include "asker_u.h"
#include "dbset_state_u.h"
#include "editor/nettree_u.h"
#include "editor/qt_message_pump.h"
#include "opc/OPClientForm.h"
#include "opc/OpcPanel.h"
#include "fabout_u.h"
#include "fdbset_u.h"
#include "help_u.h"
#include "network/thcycle_u.h"

// The shell's pictures live in this static library: registered by hand.
static void InitShellResources() { Q_INIT_RESOURCE(shell); }

namespace korvel {

namespace {

// Captions for the OPC status pane and the OPC menu item; OpcServerChanged swaps between each
// pair.
constexpr const char* kOpcStartedPane = "OPC сервер запущен";
constexpr const char* kOpcStoppedPane = "OPC сервер остановлен";
constexpr const char* kOpcStopCaption = "Останов &OPC сервера";
constexpr const char* kOpcStartCaption = "Запуск &OPC сервера";
// Refusal texts for FormCloseQuery; each is followed by kWaitAdvice on a second line.
constexpr const char* kSingleExchangeRefusal =
    "Выход невозможен, программа находится в режиме обмена данными.";
constexpr const char* kCollectionRefusal = "Выход невозможен, программа находится в режиме сбора данных.";
constexpr const char* kWaitAdvice = "Дождитесь окончания обмена или прервите его для выхода из программы.";

// The menu's and the status bar's pictures, by the image indices the window uses.
QIcon MenuImage(int index) {
  // Only indices 4 and 5 have pictures; any other index gives a null icon, so the item shows no
  // image.
  switch (index) {
    case 4: return QIcon(QStringLiteral(":/shell/opc-start.svg"));
    case 5: return QIcon(QStringLiteral(":/shell/opc-stop.svg"));
    default: return {};
  }
}

// Index 0 to 3 picks the project or exchange picture, drawn at the 16×16 size of the pane's image
// label; for example, 2 gives the exchange-on picture.
QPixmap StatusImage(int index) {
  static const char* const files[] = {":/shell/project-modified.svg", ":/shell/project-saved.svg",
                                      ":/shell/exchange-on.svg", ":/shell/exchange-off.svg"};
  // An index outside 0..3 yields an empty pixmap, which clears the pane's image rather than
  // reading past the table.
  if (index < 0 || index > 3) return {};
  return QIcon(QString::fromLatin1(files[index])).pixmap(16, 16);
}

// Converts a shell string to a QString, reading the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The order below matters: the pump must exist before anything targets it, and editor_ before
// menus and the tray connect to it.
TfrmMain::TfrmMain(ShellConfig config, Asker& asker, QWidget* parent)
    : QMainWindow(parent), asker_(asker), shell_(std::move(config), this), helpFile_(HelpFile()) {
  // Registered before the first ":/shell/" path is loaded, including the window icon two lines
  // down.
  InitShellResources();
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromUtf8(kProgramTitle));
  setWindowIcon(QIcon(QStringLiteral(":/shell/korvel.svg")));
  // The notifications of every thread are handled here, on the window thread; while this
  // thread waits for a polling thread it keeps handling them.
  pump_ = new QtMessagePump([this](const platform::Message& m) { return OnNotification(m); }, this);
  // Notifications meant for the application are now addressed to the pump, so OnNotification runs
  // on this thread.
  Notifier().SetApplicationTarget(pump_->Id());
  // Page workers hand their node edits to this thread, so the views never see the tree change
  // under them.
  shell_.SetTreeOwner(pump_->Id());
  // Any wait on another thread keeps the pump serving messages until the given predicate returns
  // true, so this thread is not frozen during the wait.
  SetWaitServer([pump = pump_](const std::function<bool()>& done) { pump->ServeUntil(done); });
  // The editor's views are built over the shell's two trees, which is why the destructor deletes
  // the editor before the shell goes.
  editor_ = new TfrmNetTree(shell_.Tree(), shell_.ExtTree(), this);
  editor_->setObjectName(QStringLiteral("frmNetTree"));
  setCentralWidget(editor_);
  // Attached before the endpoint opens, so that no client is missed; it goes with the editor,
  // before the shell's server.
  auto* opcPanel = new OpcPanel(editor_->OpcPanelPlace());
  editor_->OpcPanelPlace()->layout()->addWidget(opcPanel);
  opcPanel->Attach(shell_.ItemServer());
  // Made before the start-up connects the bridge, so that it hears the connection; kept for the
  // whole run.
  clientForm_ = new TOPClientForm(shell_.Bridge(), shell_.Settings(), asker_, this);
  // Menus come after the editor because the Run items connect straight to editor_; ConnectEditor
  // comes last because it triggers the stored menu actions.
  MakeMenus();
  MakeStatusBar();
  MakeTray();
  ConnectEditor();
}

// RunEnd does nothing if the program has already ended; otherwise it performs the shutdown here.
TfrmMain::~TfrmMain() {
  RunEnd();
  // The wait hook and the notification target are cleared before the pump they point at is
  // deleted.
  SetWaitServer(nullptr);
  Notifier().SetApplicationTarget(0);
  // The editor's views look at the shell's trees: they go first.
  delete editor_;
  // Nulled so that a notification handled during the rest of teardown makes OnNotification return
  // 0 instead of reaching a deleted editor.
  editor_ = nullptr;
  delete pump_;
  delete splash_;  // an end within the splash's seconds
}

// Creates an action owned by the window, names it for lookup, adds it to the menu, and sets the
// shortcut only if one is given.
QAction* TfrmMain::Action(QMenu* menu, const char* name, const QString& caption,
                          const QKeySequence& shortcut) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QLatin1String(name));
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  menu->addAction(action);
  return action;
}

void TfrmMain::MakeMenus() {
  QMenu* project = menuBar()->addMenu(QStringLiteral("Проект"));
  project->setObjectName(QStringLiteral("miProject"));
  miPrjNew_ =
      Action(project, "miPrjNew", QStringLiteral("Новый проект"), QKeySequence(QStringLiteral("Ctrl+N")));
  miPrjOpen_ =
      Action(project, "miPrjOpen", QStringLiteral("Открыть проект"), QKeySequence(QStringLiteral("Ctrl+O")));
  miPrjSave_ = Action(project, "miPrjSave", QStringLiteral("Сохранить проект"),
                      QKeySequence(QStringLiteral("Ctrl+S")));
  miPrjSaveAs_ = Action(project, "miPrjSaveAs", QStringLiteral("Сохранить проект как..."));
  miPrjClose_ =
      Action(project, "miPrjClose", QStringLiteral("Закрыть проект"), QKeySequence(QStringLiteral("Ctrl+X")));
  QAction* miSettings = Action(project, "miSettings", QStringLiteral("Настройка"));
  miSettings->setVisible(false);
  project->addSeparator();
  // Exit goes through QWidget::close, so closeEvent's exchange guards and save question still
  // apply.
  QAction* miExit = Action(project, "miExit", QStringLiteral("Выход"), QKeySequence(QStringLiteral("Alt+X")));

  QMenu* run = menuBar()->addMenu(QStringLiteral("Запуск"));
  run->setObjectName(QStringLiteral("miRun"));
  miRunStart_ = Action(run, "miRunStart", QStringLiteral("Начать сбор данных"));
  miRunStop_ = Action(run, "miRunStop", QStringLiteral("Остановить сбор данных"));
  run->addSeparator();
  // Checkable so the item's check mark mirrors the server state that OpcServerChanged sets.
  OPCmenu_ = Action(run, "OPCmenu", QString::fromUtf8(kOpcStartCaption));
  OPCmenu_->setIcon(MenuImage(4));
  OPCmenu_->setCheckable(true);

  QMenu* settings = menuBar()->addMenu(QStringLiteral("Настройки"));
  settings->setObjectName(QStringLiteral("miSettingsMenu"));
  QAction* miDBSet = Action(settings, "miDBSet", QStringLiteral("Настройки программы"));
  QAction* N2 = Action(settings, "N2", QStringLiteral("Настройки ОРС клиента"));

  QMenu* view = menuBar()->addMenu(QStringLiteral("Вид"));
  view->setObjectName(QStringLiteral("miView"));
  OPCmenuForm_ = Action(view, "OPCmenuForm", QStringLiteral("Информация OPC подключений"));
  OPCmenuForm_->setCheckable(true);

  QMenu* help = menuBar()->addMenu(QStringLiteral("Помощь"));
  help->setObjectName(QStringLiteral("miHelpMenu"));
  QAction* miHelp = Action(help, "miHelp", QStringLiteral("Справка"), QKeySequence(Qt::Key_F1));
  QAction* miAbout = Action(help, "miAbout", QStringLiteral("О программе..."));

  // Project commands go straight to the shell's project object, which calls back through the
  // ProjectUi overrides for questions and paths.
  connect(miPrjNew_, &QAction::triggered, this, [this] { shell_.Project().NewProject(); });
  connect(miPrjOpen_, &QAction::triggered, this, [this] { shell_.Project().Open(); });
  connect(miPrjSave_, &QAction::triggered, this, [this] { shell_.Project().Save(); });
  connect(miPrjSaveAs_, &QAction::triggered, this, [this] { shell_.Project().SaveAs(); });
  connect(miPrjClose_, &QAction::triggered, this, [this] { shell_.Project().Close(); });
  connect(miExit, &QAction::triggered, this, &QWidget::close);
  // Starting and stopping collection is handled by the editor itself, not by the shell.
  connect(miRunStart_, &QAction::triggered, editor_, &TfrmNetTree::StartCollection);
  connect(miRunStop_, &QAction::triggered, editor_, &TfrmNetTree::StopCollection);
  connect(OPCmenu_, &QAction::triggered, this, &TfrmMain::OPCmenuClick);
  connect(miDBSet, &QAction::triggered, this, &TfrmMain::miDBSetClick);
  connect(N2, &QAction::triggered, this, &TfrmMain::N2Click);
  connect(OPCmenuForm_, &QAction::triggered, this, &TfrmMain::OPCmenuformClick);
  connect(miHelp, &QAction::triggered, this, &TfrmMain::miHelpClick);
  connect(miAbout, &QAction::triggered, this, &TfrmMain::miAboutClick);
}

// Builds five status panes from left to right: clock, project picture and text, exchange picture
// and text, the free message, and the OPC server state.
void TfrmMain::MakeStatusBar() {
  auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QLatin1String(name));
    return l;
  };
  auto pane = [this](QLabel* image, QLabel* text) {
    auto* w = new QWidget(this);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    image->setFixedSize(16, 16);
    layout->addWidget(image);
    layout->addWidget(text);
    return w;
  };
  clock_ = label("RzClockStatus");
  clock_->setText(QTime::currentTime().toString(QStringLiteral("h:mm:ss")));
  // Sized for the widest time plus 8 px so the pane does not change width as the digits tick.
  clock_->setMinimumWidth(clock_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 8);
  clock_->setAlignment(Qt::AlignCenter);
  projectImage_ = label("gsProjectStatusImage");
  projectText_ = label("gsProjectStatus");
  // Minimum widths come from the longest text each pane shows, so the bar does not shift when the
  // text changes.
  projectText_->setMinimumWidth(
      projectText_->fontMetrics().horizontalAdvance(QStringLiteral("Текущий проект сохранен")) + 4);
  exchangeImage_ = label("gsExchangeStatusImage");
  exchangeText_ = label("gsExchangeStatus");
  exchangeText_->setMinimumWidth(
      exchangeText_->fontMetrics().horizontalAdvance(QStringLiteral("есть обмен")) + 4);
  message_ = label("spMessage");
  opcStatus_ = label("OPCStatus");
  opcStatus_->setText(QString::fromUtf8(kOpcStoppedPane));
  // Measured from the stopped caption set just above; the started caption may be a different
  // width.
  opcStatus_->setMinimumWidth(opcStatus_->fontMetrics().horizontalAdvance(opcStatus_->text()) + 12);

  // Panes apart as the operator knows them, each in its own frame.
  statusBar()->setStyleSheet(QStringLiteral("QStatusBar::item { border: 1px solid palette(mid); }"));
  statusBar()->addWidget(clock_);
  statusBar()->addWidget(pane(projectImage_, projectText_));
  statusBar()->addWidget(pane(exchangeImage_, exchangeText_));
  // Stretch 1 lets the message pane take all remaining width.
  statusBar()->addWidget(message_, 1);
  statusBar()->addWidget(opcStatus_);

  // Owned by the window; refreshes the clock once a second for the window's whole life.
  auto* tick = new QTimer(this);
  connect(tick, &QTimer::timeout, this,
          [this] { clock_->setText(QTime::currentTime().toString(QStringLiteral("h:mm:ss"))); });
  tick->start(1000);
}

void TfrmMain::MakeTray() {
  // A desktop without a tray gets none, quietly; minimising then leaves the window in the
  // task bar, since nothing could bring it back otherwise.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  // Uses the window icon, so this must run after the constructor sets it.
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setObjectName(QStringLiteral("TrayIcon"));
  tray_->setToolTip(QString::fromUtf8(kProgramTitle));
  auto* pmTray = new QMenu(this);
  pmTray->setObjectName(QStringLiteral("pmTray"));
  QAction* miTray01 = Action(pmTray, "miTray01", QStringLiteral("О программе"));
  // The two collection items are kept so FollowEditorActions can enable them; they stay null when
  // no tray exists.
  miTray02_ = Action(pmTray, "miTray02", QStringLiteral("Начать сбор данных"));
  miTray03_ = Action(pmTray, "miTray03", QStringLiteral("Остановить сбор данных"));
  pmTray->addSeparator();
  QAction* miTray05 = Action(pmTray, "miTray05", QStringLiteral("Выход"));
  connect(miTray01, &QAction::triggered, this, &TfrmMain::miAboutClick);
  connect(miTray02_, &QAction::triggered, editor_, &TfrmNetTree::StartCollection);
  connect(miTray03_, &QAction::triggered, editor_, &TfrmNetTree::StopCollection);
  connect(miTray05, &QAction::triggered, this, &QWidget::close);
  tray_->setContextMenu(pmTray);
  // Only a double click restores the window; the context menu covers the other commands.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) RestoreFromTray();
  });
  tray_->show();
}

// The editor's buttons trigger the same menu actions and handlers, so each command has a single
// path and the same guards.
void TfrmMain::ConnectEditor() {
  TfrmNetTree* e = editor_;
  connect(e, &TfrmNetTree::NewRequested, miPrjNew_, &QAction::trigger);
  connect(e, &TfrmNetTree::OpenRequested, miPrjOpen_, &QAction::trigger);
  connect(e, &TfrmNetTree::SaveRequested, miPrjSave_, &QAction::trigger);
  connect(e, &TfrmNetTree::CloseRequested, miPrjClose_, &QAction::trigger);
  connect(e, &TfrmNetTree::SettingsRequested, this, &TfrmMain::miDBSetClick);
  connect(e, &TfrmNetTree::OpcStartToggled, this, &TfrmMain::OPCStartBtnToggled);
  connect(e, &TfrmNetTree::OpcShowToggled, this, &TfrmMain::OPCmenuformClick);
  connect(e, &TfrmNetTree::ExitRequested, this, &QWidget::close);
  connect(e, &TfrmNetTree::HelpRequested, this, &TfrmMain::miHelpClick);
  connect(e, &TfrmNetTree::ActionsUpdated, this, &TfrmMain::FollowEditorActions);
  // The editor reports a picture index and a text; StatusImage turns the index into a pixmap, and
  // an out-of-range index clears the picture.
  connect(e, &TfrmNetTree::ProjectPaneChanged, this, [this](int image, const QString& text) {
    projectImage_->setPixmap(StatusImage(image));
    projectText_->setText(text);
  });
  connect(e, &TfrmNetTree::ExchangePaneChanged, this, [this](int image, const QString& text) {
    exchangeImage_->setPixmap(StatusImage(image));
    exchangeText_->setText(text);
  });
}

// Enables the project, run and tray items from the editor's numbered switches each time the editor
// reports a change in its actions.
void TfrmMain::FollowEditorActions() {
  const TfrmNetTree& e = *editor_;
  miPrjNew_->setEnabled(e.SwitchOn(1));
  miPrjOpen_->setEnabled(e.SwitchOn(2));
  miPrjSave_->setEnabled(e.SwitchOn(3));
  // Save As follows Save's switch without the veto of a saved project, which is exactly
  // the Close switch.
  miPrjSaveAs_->setEnabled(e.SwitchOn(4));
  miPrjClose_->setEnabled(e.SwitchOn(4));
  // The tray items are null on a desktop without a tray, hence the null checks.
  for (QAction* start : {miRunStart_, miTray02_}) {
    if (start) start->setEnabled(e.SwitchOn(5));
  }
  for (QAction* stop : {miRunStop_, miTray03_}) {
    if (stop) stop->setEnabled(e.SwitchOn(20));
  }
}

// Returns 0 once editor_ has been cleared during destruction.
intptr_t TfrmMain::OnNotification(const platform::Message& m) {
  return editor_ ? editor_->OnEditorNotification(m) : 0;
}

// Start-up is the shell's; it calls back into SettingsRead, StartedUp and OpcServerChanged as it
// runs.
bool TfrmMain::FormCreate(std::string* error) { return shell_.StartUp(error); }

void TfrmMain::ShowAtStart() {
  // startMinimised_ comes from StartedUp, so FormCreate must run first; with a tray present,
  // changeEvent then hides the minimised window.
  if (startMinimised_) {
    showMinimized();
  } else {
    showMaximized();
  }
}

// ---- ShellView ----

void TfrmMain::ShowEditor() { editor_->ShowEditor(true, ProjectStateKind::kNone); }

void TfrmMain::SettingsRead(const ProgramOptions& o) {
  // Window geometry and tree width are restored only when the options ask for saving; otherwise
  // the window keeps its default layout.
  if (o.Save) {
    setGeometry(o.Left, o.Top, o.Width, o.Height);
    editor_->SetTreeWidth(o.TreeWidth);
  }
  editor_->SetImagesShown(o.PictShow);
  // The last run's server only when asked for; otherwise both fields start empty.
  if (o.OPClientAdjustAutoload) {
    clientForm_->SetFields(o.OPClientHostName, o.OPClientServerID);
  } else {
    clientForm_->SetFields("", "");
  }
}

// The tree argument is ignored; the editor starts collection on its own tree.
void TfrmMain::StartCollection(NetTree&) { editor_->StartCollection(); }

void TfrmMain::OpcServerChanged(bool started) {
  // For example, started = true shows the started caption, offers the stop caption with picture 5,
  // and checks the item; false reverses all three.
  opcStatus_->setText(QString::fromUtf8(started ? kOpcStartedPane : kOpcStoppedPane));
  OPCmenu_->setText(QString::fromUtf8(started ? kOpcStopCaption : kOpcStartCaption));
  OPCmenu_->setIcon(MenuImage(started ? 5 : 4));
  OPCmenu_->setChecked(started);
  editor_->SetOpcStarted(started);
}

void TfrmMain::StartedUp(const ProgramOptions& o) {
  startMinimised_ = o.GoToTray;
  editor_->SetEmulationVisible(o.EmulEnable);
  // A connect at start-up went past the window: its list is filled now.
  clientForm_->Refresh();
}

// Main thread: the bridge shows or hides the panel from its connect, disconnect and option.
void TfrmMain::ExtChannelsShown(bool shown) { editor_->ExtChannelsPanel()->setVisible(shown); }

// The client fields are written every time, but geometry only when Save is set.
void TfrmMain::SettingsWriting(ProgramOptions& o) {
  o.OPClientHostName = clientForm_->HostName();
  o.OPClientServerID = clientForm_->ServerName();
  if (!o.Save) return;
  // normalGeometry stores the restored size and position, so a maximised or minimised window does
  // not save its full-screen or hidden frame.
  const QRect r = normalGeometry();
  o.Left = r.x();
  o.Top = r.y();
  o.Width = r.width();
  o.Height = r.height();
  o.TreeWidth = editor_->TreeWidth();
}

// ---- ProjectUi ----

ProjectUi::Answer TfrmMain::AskYesNoCancel(const std::string& text) {
  // Any result other than Yes or No, such as closing the box, counts as Cancel.
  switch (asker_.Ask(this, QMessageBox::Warning, Q(text),
                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes: return Answer::kYes;
    case QMessageBox::No: return Answer::kNo;
    default: return Answer::kCancel;
  }
}

std::optional<std::filesystem::path> TfrmMain::AskSavePath(const std::string& title) {
  const QString file =
      asker_.AskSaveFile(this, Q(title), QString::fromUtf8(ProjectCommands::kFilter), QStringLiteral("net"));
  // An empty name means the dialog was cancelled, reported as no path.
  if (file.isEmpty()) return std::nullopt;
  return std::filesystem::path(file.toStdString());
}

std::optional<std::filesystem::path> TfrmMain::AskOpenPath(const std::string& title) {
  const QString file =
      asker_.AskOpenFile(this, Q(title), QString::fromUtf8(ProjectCommands::kFilter), QStringLiteral("net"));
  if (file.isEmpty()) return std::nullopt;
  return std::filesystem::path(file.toStdString());
}

void TfrmMain::SetCaption(const std::string& caption) { setWindowTitle(Q(caption)); }

void TfrmMain::ShowStatus(const std::string& text) { message_->setText(Q(text)); }

void TfrmMain::ShowTree(bool visible) { editor_->SetTreeVisible(visible); }

void TfrmMain::ShowError(const std::string& text) {
  // Modal; the answer is discarded because Ok is the only button.
  asker_.Ask(this, QMessageBox::Critical, Q(text), QMessageBox::Ok);
}

// ---- Commands ----

void TfrmMain::OPCmenuClick() { shell_.SetOpcServerStarted(!shell_.OpcServerStarted()); }

// Takes the state the button shows instead of flipping, so the button and server cannot drift
// apart.
void TfrmMain::OPCStartBtnToggled(bool down) { shell_.SetOpcServerStarted(down); }

void TfrmMain::OPCmenuformClick(bool shown) {
  // Keeps the View item's check mark in step whether the menu or the editor's button toggled the
  // panel.
  editor_->SetOpcPanelShown(shown);
  OPCmenuForm_->setChecked(shown);
}

void TfrmMain::miDBSetClick() {
  // A stack dialog edits a copy built from the current settings; the settings change only when it
  // is accepted.
  TfrmDBSet dialog(shell_.Settings(), this);
  connect(&dialog, &TfrmDBSet::HelpRequested, &dialog,
          [this, &dialog] { ShowHelp(asker_, &dialog, helpFile_, QString::fromLatin1(kSettingsHelpTopic)); });
  if (dialog.exec() == QDialog::Accepted) {
    ProgramOptions& o = shell_.Settings();
    // The accepted result is copied into the shell's settings, and the editor is given the two
    // options it shows.
    TakeOver(dialog.Result(), o);
    editor_->SetEmulationVisible(o.EmulEnable);
    editor_->SetImagesShown(o.PictShow);
  }
  // Whichever button closed it, the editor hears the access level.
  shell_.OptionsChanged();
}

void TfrmMain::miAboutClick() {
  // Parented to the window and shown modally.
  auto* about = new TfrmAbout(this);
  about->exec();
}

void TfrmMain::miHelpClick() { ShowHelp(asker_, this, helpFile_); }

// Modal; returns when the client form is closed.
void TfrmMain::N2Click() { clientForm_->exec(); }

// ---- Start and end ----

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The splash appears only on the first show, and only if SetSplashEnabled did not turn it off.
  if (!splashPending_) return;
  splashPending_ = false;
  // Unlike a pause of the whole window thread, the splash closes on a timer, so OPC clients
  // and the notifications of collection are served meanwhile.
  splash_ = new TStartW;
  splash_->ShowForAWhile();
}

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Hides only when a tray exists; without one, hiding would leave no way back. The hide is queued
  // to run after the state change has been handled.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_) {
    // Out of the task bar; the tray icon brings it back.
    QTimer::singleShot(0, this, &QWidget::hide);
  }
}

void TfrmMain::RestoreFromTray() {
  // Clears only the minimised bit, so a window that was maximised returns maximised.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

// Checks run in order: a single exchange refuses first, then cyclic collection, and only then is
// the user asked about an unsaved project.
bool TfrmMain::FormCloseQuery() {
  const auto refuse = [this](const char* first) {
    asker_.Beep();
    asker_.Ask(this, QMessageBox::Warning,
               QString::fromUtf8(first) + QLatin1Char('\n') + QString::fromUtf8(kWaitAdvice),
               QMessageBox::Ok);
    return false;
  };
  // Beeps, shows the refusal with the advice, and returns false, so the close is ignored.
  if (Notifier().SingleExchange()) return refuse(kSingleExchangeRefusal);
  if (Notifier().CyclicExchange()) return refuse(kCollectionRefusal);
  return shell_.Project().ConfirmDiscard();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Once the program has ended, for example through EndNow, the close is accepted without any
  // guard or question.
  if (ended_ || FormCloseQuery()) {
    event->accept();
    RunEnd();
  } else {
    event->ignore();
  }
}

// RunEnd sets ended_ before close(), so closeEvent skips FormCloseQuery and asks nothing.
void TfrmMain::EndNow() {
  RunEnd();
  close();
}

// Runs at most once, whichever of closeEvent, EndNow or the destructor comes first; ProgramEnded
// is emitted only then, with the result of the shell's shutdown.
void TfrmMain::RunEnd() {
  if (ended_) return;
  ended_ = true;
  settingsSaved_ = shell_.ShutDown();
  if (tray_) tray_->hide();
  emit ProgramEnded(settingsSaved_);
}

}  // namespace korvel
