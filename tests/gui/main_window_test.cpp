// The main window over the shell: OPC start and stop, the exit guards and the save question,
// the settings dialog with its interlocks and passwords, the settings the window writes, the
// help.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "editor/nettree_u.h"
#include "fdbset_u.h"
#include "help_u.h"
#include "mainform_u.h"
#include "network/notify_u.h"
#include "scripted_asker.h"
#include "started_main_window.h"

using namespace korvel;

namespace {

// Returns a placeholder naming the label when it is missing, so a QCOMPARE failure shows which
// label was absent instead of crashing.
QString Text(QWidget* root, const char* name) {
  auto* label = root->findChild<QLabel*>(QLatin1String(name));
  return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Returns null for an unknown name; most callers dereference it at once, and only the menu table
// checks it first.
QAction* ActionOf(QWidget* root, const char* name) { return root->findChild<QAction*>(QLatin1String(name)); }

// Aborts the run naming the widget when the lookup fails, so a renamed control cannot turn into a
// null dereference.
template <class T>
T* Child(QWidget* root, const char* name) {
  T* w = root->findChild<T*>(QLatin1String(name));
  if (!w) qFatal("no child %s", name);
  return w;
}

}  // namespace

// Every slot builds a main window over a fresh temporary directory and a scripted asker that
// records message boxes, answers file dialogs and URL opening, then checks widgets, shell state
// and the ini file written when the window ends.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Where the ini file is read and written; it is replaced in each init.
  std::unique_ptr<QTemporaryDir> dir_;
  ScriptedAsker asker_;

  QString Path(const QString& name) const { return dir_->filePath(name); }
  // Called before Started so the window reads these keys at start; CRLF endings match how the file
  // is checked later. A failed QVERIFY here only returns from this helper.
  void WriteSettings(const QByteArray& text) {
    QFile f(Path(QStringLiteral("Korvel.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Empty when no file exists yet, so contains checks on it simply fail.
  QString Settings() const {
    QFile f(Path(QStringLiteral("Korvel.ini")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
  }
  std::unique_ptr<TfrmMain> Started() { return StartedMainWindow(dir_->path(), asker_); }

 private slots:
  // A fresh directory per slot keeps one slot's settings file out of the next.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    asker_ = ScriptedAsker{};
  }
  // Also called in the middle of the exit slot, to end the exchange before the second close.
  void cleanup() {
    Notifier().SingleExState(false);
    Notifier().CycleExState(false);
  }

  void captionAndPanesAtStart() {
    auto w = Started();
    QCOMPARE(w->windowTitle(), QStringLiteral("OPCKorvel v2.45"));
    QCOMPARE(Text(w.get(), "OPCStatus"), QStringLiteral("OPC сервер остановлен"));
    QCOMPARE(ActionOf(w.get(), "OPCmenu")->text(), QStringLiteral("Запуск &OPC сервера"));
    // The clock label must read as H:MM:SS or HH:MM:SS, with nothing before or after.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{1,2}:\\d\\d:\\d\\d$"))
                .match(Text(w.get(), "RzClockStatus"))
                .hasMatch());
    struct Item {
      const char* name;
      const char* caption;
      const char* shortcut;
    };
    // An empty shortcut means the action has none, since an empty key sequence converts to an
    // empty string.
    const Item items[] = {
        {"miPrjNew", "Новый проект", "Ctrl+N"},
        {"miPrjOpen", "Открыть проект", "Ctrl+O"},
        {"miPrjSave", "Сохранить проект", "Ctrl+S"},
        {"miPrjSaveAs", "Сохранить проект как...", ""},
        {"miPrjClose", "Закрыть проект", "Ctrl+X"},
        {"miExit", "Выход", "Alt+X"},
        {"miRunStart", "Начать сбор данных", ""},
        {"miRunStop", "Остановить сбор данных", ""},
        {"miDBSet", "Настройки программы", ""},
        {"N2", "Настройки ОРС клиента", ""},
        {"OPCmenuForm", "Информация OPC подключений", ""},
        {"miHelp", "Справка", "F1"},
        {"miAbout", "О программе...", ""},
    };
    for (const Item& i : items) {
      QAction* a = ActionOf(w.get(), i.name);
      QVERIFY2(a, i.name);
      QCOMPARE(a->text(), QString::fromUtf8(i.caption));
      QCOMPARE(a->shortcut().toString(), QString::fromUtf8(i.shortcut));
    }
    // The item exists but must stay hidden.
    QVERIFY(!ActionOf(w.get(), "miSettings")->isVisible());
  }

  void opcStartAndStopFromMenuAndToolbar() {
    auto w = Started();
    QAction* menu = ActionOf(w.get(), "OPCmenu");
    // One trigger starts the server and the status label, caption and check mark follow; a second
    // trigger reverses all three.
    menu->trigger();
    QVERIFY(w->Shell().OpcServerStarted());
    QCOMPARE(Text(w.get(), "OPCStatus"), QStringLiteral("OPC сервер запущен"));
    QCOMPARE(menu->text(), QStringLiteral("Останов &OPC сервера"));
    QVERIFY(menu->isChecked());
    menu->trigger();
    QVERIFY(!w->Shell().OpcServerStarted());
    QCOMPARE(Text(w.get(), "OPCStatus"), QStringLiteral("OPC сервер остановлен"));
    QCOMPARE(menu->text(), QStringLiteral("Запуск &OPC сервера"));

    // The toolbar button applies the state it shows, whatever the state was.
    w->OPCStartBtnToggled(true);
    // The second call with true must leave the server started rather than stop it.
    w->OPCStartBtnToggled(true);
    QVERIFY(w->Shell().OpcServerStarted());
    QVERIFY(menu->isChecked());
    QCOMPARE(menu->text(), QStringLiteral("Останов &OPC сервера"));
    w->OPCStartBtnToggled(false);
    QVERIFY(!w->Shell().OpcServerStarted());
    QVERIFY(!menu->isChecked());
  }

  void opcPanelFollowsItsMenuItem() {
    auto w = Started();
    QAction* item = ActionOf(w.get(), "OPCmenuForm");
    QVERIFY(item->isCheckable() && !item->isChecked());
    QVERIFY(w->Editor().OpcPanelPlace()->isHidden());
    item->trigger();
    QVERIFY(item->isChecked());
    QVERIFY(!w->Editor().OpcPanelPlace()->isHidden());
    // Called as the editor's own button would call it, this unticks the menu item and hides the
    // panel again.
    w->OPCmenuformClick(false);  // the editor's button
    QVERIFY(!item->isChecked());
    QVERIFY(w->Editor().OpcPanelPlace()->isHidden());
  }

  // Without a tray there is no icon, and minimising leaves the window where it can be found.
  void withoutATrayTheIconIsQuietlyAbsent() {
    // Only meaningful where no tray exists, so it skips otherwise.
    if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("this desktop has a tray");
    auto w = Started();
    QVERIFY(!w->findChild<QSystemTrayIcon*>());
    w->showMinimized();
    // Lets the minimise request be handled before checking that the window did not vanish.
    QCoreApplication::processEvents();
    QVERIFY(w->isVisible());
  }

  void goToTrayWithLoadStartsMinimised() {
    // GoToTray acts only together with Load=1; with Load=0 the same key is ignored, as a later
    // slot shows.
    WriteSettings("[Main]\r\nLoad=1\r\nGoToTray=1\r\n");
    auto w = Started();
    w->ShowAtStart();
    QVERIFY(w->isMinimized());
  }

  // The splash closes on a timer: the event loop, and with it the OPC clients, runs meanwhile.
  void theSplashDoesNotHoldTheEventLoop() {
    auto w = Started();
    // The splash only appears when enabled before ShowAtStart.
    w->SetSplashEnabled(true);
    w->ShowAtStart();
    QWidget* splash = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QLatin1String("StartW") && top->isVisible()) splash = top;
    }
    QVERIFY(splash);
    bool served = false;
    // A zero-delay timer fires only if the event loop runs; it must fire within a second while the
    // splash is still visible.
    QTimer::singleShot(0, [&] { served = true; });
    QTRY_VERIFY_WITH_TIMEOUT(served, 1000);
    QVERIFY(splash->isVisible());
    splash->close();
    // A second display shows no splash.
    w->hide();
    w->show();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      QVERIFY(!(top->objectName() == QLatin1String("StartW") && top->isVisible()));
    }
  }

  // The menus follow the editor's switches, and the panes its states, through the
  // notifications that reach the window thread.
  void menusAndPanesFollowTheEditor() {
    auto w = Started();
    w->show();
    // A new project starts modified, so Save becomes enabled and the status says so.
    ActionOf(w.get(), "miPrjNew")->trigger();
    QCOMPARE(Text(w.get(), "gsProjectStatus"), QStringLiteral("Текущий проект изменен"));
    QCOMPARE(Text(w.get(), "gsExchangeStatus"), QStringLiteral("нет обмена"));
    QVERIFY(ActionOf(w.get(), "miPrjSave")->isEnabled());
    // Presetting the answer lets the save dialog return this path without input.
    asker_.saveAnswer = Path(QStringLiteral("plant.net"));
    ActionOf(w.get(), "miPrjSave")->trigger();
    QCOMPARE(Text(w.get(), "gsProjectStatus"), QStringLiteral("Текущий проект сохранен"));
    QVERIFY(!ActionOf(w.get(), "miPrjSave")->isEnabled());
    QVERIFY(ActionOf(w.get(), "miPrjSaveAs")->isEnabled());
    QVERIFY(ActionOf(w.get(), "miRunStart")->isEnabled());
    QVERIFY(!ActionOf(w.get(), "miRunStop")->isEnabled());

    ActionOf(w.get(), "miRunStart")->trigger();
    QVERIFY(w->Shell().CollectionRunning());
    QCOMPARE(Text(w.get(), "gsExchangeStatus"), QStringLiteral("есть обмен"));
    // While collecting, the project actions and Start are disabled and only Stop remains.
    for (const char* off : {"miRunStart", "miPrjNew", "miPrjOpen", "miPrjSaveAs", "miPrjClose"}) {
      QVERIFY2(!ActionOf(w.get(), off)->isEnabled(), off);
    }
    QVERIFY(ActionOf(w.get(), "miRunStop")->isEnabled());
    // Close is refused during collection; once stopped, the same close succeeds.
    QVERIFY(!w->close());  // refused while collecting
    ActionOf(w.get(), "miRunStop")->trigger();
    QVERIFY(!w->Shell().CollectionRunning());
    QVERIFY(ActionOf(w.get(), "miRunStart")->isEnabled());
    QVERIFY(w->close());
  }

  void loadOpcStartsTheServerAndShowsIt() {
    // With Load=1, LoadOPC starts the OPC server during start-up, so the status shows it before
    // any user action.
    WriteSettings("[Main]\r\nLoad=1\r\nLoadOPC=1\r\n");
    auto w = Started();
    QVERIFY(w->Shell().OpcServerStarted());
    QCOMPARE(Text(w.get(), "OPCStatus"), QStringLiteral("OPC сервер запущен"));
    QCOMPARE(ActionOf(w.get(), "OPCmenu")->text(), QStringLiteral("Останов &OPC сервера"));
  }

  // Each row sets one of the two exchange flags and gives the first line of the refusal; the
  // second line is the same for both rows.
  void exitIsRefusedDuringAnExchange_data() {
    QTest::addColumn<bool>("single");
    QTest::addColumn<QString>("first");
    QTest::newRow("page worker") << true << "Выход невозможен, программа находится в режиме обмена данными.";
    QTest::newRow("collection") << false << "Выход невозможен, программа находится в режиме сбора данных.";
  }
  void exitIsRefusedDuringAnExchange() {
    QFETCH(bool, single);
    QFETCH(QString, first);
    auto w = Started();
    w->show();
    if (single) {
      Notifier().SingleExState(true);
    } else {
      Notifier().CycleExState(true);
    }
    // The refused close must not end the program; it beeps once and raises one warning with only
    // OK.
    QVERIFY(!w->close());
    QVERIFY(!w->Ended());
    QCOMPARE(asker_.beeps, 1);
    QCOMPARE(asker_.boxes.size(), 1);
    QCOMPARE(asker_.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(asker_.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(asker_.boxes[0].text,
             first + "\nДождитесь окончания обмена или прервите его для выхода из программы.");
    // Clearing both flags ends the exchange, after which the close is accepted and the window
    // reports it ended.
    cleanup();
    QVERIFY(w->close());
    QVERIFY(w->Ended());
  }

  void saveQuestionCancelKeepsRunningYesForTheDefaultProjectAsksAName() {
    auto w = Started();
    w->show();
    ActionOf(w.get(), "miPrjNew")->trigger();
    QCOMPARE(w->windowTitle(), QStringLiteral("OPCKorvel v2.45 - noname.prj"));
    QCOMPARE(Text(w.get(), "spMessage"), QStringLiteral("Открыт проект - noname.prj"));
    QCOMPARE(w->Shell().Project().ProjectState(), ProjectStateKind::kModified);

    // Cancel on the save question stops the close, and no save dialog is opened.
    asker_.answers = {QMessageBox::Cancel};
    QVERIFY(!w->close());
    QVERIFY(!w->Ended());
    QCOMPARE(asker_.boxes.size(), 1);
    QCOMPARE(asker_.boxes[0].text, QStringLiteral("Текущий проект был изменен. Сохранить?"));
    QCOMPARE(asker_.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(asker_.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QVERIFY(asker_.saveTitles.isEmpty());

    // Yes for noname.prj asks for a name; cancelling that still ends the program.
    asker_.answers = {QMessageBox::Yes};
    // Clearing the save answer is what cancels the name dialog, so no noname.prj file may be left
    // behind.
    asker_.saveAnswer.clear();
    QVERIFY(w->close());
    QVERIFY(w->Ended());
    QCOMPARE(asker_.saveTitles, QStringList{QStringLiteral("Сохранить проект")});
    // The filter is passed in pipe form, and the default suffix is net.
    QCOMPARE(asker_.filters.last(), QStringLiteral("Проект (*.net)|*.net"));
    QCOMPARE(asker_.suffixes.last(), QStringLiteral("net"));
    QVERIFY(!QFile::exists(Path(QStringLiteral("noname.prj"))));
  }

  void yesSavesUnderTheChosenNameBeforeTheEnd() {
    auto w = Started();
    ActionOf(w.get(), "miPrjNew")->trigger();
    asker_.answers = {QMessageBox::Yes};
    // With a name given, the file exists once close returns, so saving happens before the end.
    asker_.saveAnswer = Path(QStringLiteral("plant.net"));
    QVERIFY(w->close());
    QVERIFY(QFile::exists(Path(QStringLiteral("plant.net"))));
  }

  void openAndSaveAsUseTheirDialogs() {
    auto w = Started();
    ActionOf(w.get(), "miPrjNew")->trigger();
    asker_.saveAnswer = Path(QStringLiteral("a.net"));
    // Save As opens the save dialog; the title and status then carry the new name.
    ActionOf(w.get(), "miPrjSaveAs")->trigger();
    QCOMPARE(asker_.saveTitles, QStringList{QStringLiteral("Сохранить проект")});
    QCOMPARE(w->windowTitle(), QStringLiteral("OPCKorvel v2.45 - a.net"));
    QCOMPARE(Text(w.get(), "spMessage"), QStringLiteral("Текущий проект сохранен - a.net"));

    ActionOf(w.get(), "miPrjClose")->trigger();
    QCOMPARE(w->windowTitle(), QStringLiteral("OPCKorvel v2.45"));
    // An empty open answer cancels the open dialog, leaving the title unchanged.
    asker_.openAnswer.clear();
    ActionOf(w.get(), "miPrjOpen")->trigger();
    QCOMPARE(asker_.openTitles, QStringList{QStringLiteral("Загрузить проект")});
    QCOMPARE(w->windowTitle(), QStringLiteral("OPCKorvel v2.45"));  // cancelled: nothing opened
    asker_.openAnswer = Path(QStringLiteral("a.net"));
    ActionOf(w.get(), "miPrjOpen")->trigger();
    // Opening the file just saved yields a saved, not modified, project.
    QCOMPARE(w->windowTitle(), QStringLiteral("OPCKorvel v2.45 - a.net"));
    QCOMPARE(w->Shell().Project().ProjectState(), ProjectStateKind::kSaved);
  }

  // OK without touching anything turns access control off: the file then has AccessOn=0 and
  // no AccessState.
  void settingsOkWithoutTouchingTurnsAccessControlOff() {
    WriteSettings("[Main]\r\nAccessOn=1\r\nAccessState=57206319\r\n");
    auto w = Started();
    // The stored state gives access level 1 at start.
    QCOMPARE(w->Shell().Settings().AccessLevel, 1);
    bool hiddenGroup = false;
    OnNextModal([&](QWidget* dialog) {
      QVERIFY(dialog);
      // The network group is checked while the dialog is open; then OK is pressed with nothing
      // changed.
      hiddenGroup = !Child<QGroupBox>(dialog, "gbNetwork")->isVisible();
      Child<QPushButton>(dialog, "btnOK")->click();
    });
    ActionOf(w.get(), "miDBSet")->trigger();
    QVERIFY(hiddenGroup);
    QVERIFY(!w->Shell().Settings().AccessOn);
    // With access control off the notifier reports full access.
    QVERIFY(Notifier().FullAccess());
    // Destroying the window writes the settings file, so the file is read only after reset.
    w.reset();
    QVERIFY2(Settings().contains("AccessOn=0\r\n"), qPrintable(Settings()));
    QVERIFY2(!Settings().contains("AccessState"), qPrintable(Settings()));
  }

  // The user level of the file survives a cancelled dialog, and the editor hears it again.
  void settingsCancelTakesNothingOverButTheAccessLevelIsSentAgain() {
    WriteSettings("[Main]\r\nAccessOn=1\r\nAccessState=5\r\nchRepCount=4\r\n");
    auto w = Started();
    QVERIFY(!Notifier().FullAccess());
    Notifier().AccessState(true);  // whatever the editor believed, the close re-sends
    OnNextModal([&](QWidget* dialog) {
      QVERIFY(dialog);
      // A spin box changed and then cancelled must not reach the settings.
      Child<QSpinBox>(dialog, "RepCount")->setValue(9);
      Child<QPushButton>(dialog, "btnCancel")->click();
    });
    ActionOf(w.get(), "miDBSet")->trigger();
    QCOMPARE(w->Shell().Settings().chRepCount, 4);
    QVERIFY(!Notifier().FullAccess());
    w.reset();
    // The file keeps access control on, with AccessState rewritten as 0.
    QVERIFY2(Settings().contains("AccessOn=1\r\n") && Settings().contains("AccessState=0\r\n"),
             qPrintable(Settings()));
  }

  void settingsOkTakesTheControlsOver() {
    auto w = Started();
    OnNextModal([&](QWidget* dialog) {
      QVERIFY(dialog);
      // Choosing the float radio clears the string option; a spin box at its maximum and a ticked
      // checkbox are taken over with it.
      Child<QRadioButton>(dialog, "OPCfloatRb")->click();
      Child<QSpinBox>(dialog, "DisIntEdit")->setValue(43200);
      Child<QCheckBox>(dialog, "chbxSaveOnExit")->click();
      Child<QPushButton>(dialog, "btnOK")->click();
    });
    ActionOf(w.get(), "miDBSet")->trigger();
    const ProgramOptions& o = w->Shell().Settings();
    QVERIFY(!o.OPCstring);
    QVERIFY(o.OPCfloat);
    // The item server's own OPCstring flag is checked too; the text is only the failure message.
    QVERIFY2(!w->Shell().ItemServer().OPCstring, "the server switches at its next read");
    QCOMPARE(o.chDisablingInt, 43200);
    QVERIFY(o.Save);
    w.reset();
    // Save=1: the placement and the tree width are written too.
    for (const char* key : {"Left=", "Top=", "Width=", "Height=", "TreeWidth=", "chDisablingInt=43200"}) {
      QVERIFY2(Settings().contains(QLatin1String(key)), key);
    }
  }

  // Unchecking the emulation box while the button is down releases the button and hides it.
  void settingsEmulationOffReleasesAndHidesTheButton() {
    WriteSettings("[Main]\r\nLoad=1\r\nEmulEnable=1\r\n");
    auto w = Started();
    QAction* emul = ActionOf(w.get(), "EmulBtn");
    QVERIFY(emul && emul->isVisible());
    // The button is pressed before the dialog so its release can be observed.
    emul->setChecked(true);
    OnNextModal([&](QWidget* dialog) {
      QVERIFY(dialog);
      Child<QCheckBox>(dialog, "EmulCh")->click();
      Child<QPushButton>(dialog, "btnOK")->click();
    });
    ActionOf(w.get(), "miDBSet")->trigger();
    QVERIFY(!emul->isVisible());
    QVERIFY(!emul->isChecked());
    QVERIFY(!w->Shell().Settings().EmulEnable);
  }

  void withoutSaveThePlacementKeysAreGone() {
    // With Save=0 the placement keys already in the file are dropped when the window rewrites it.
    WriteSettings("[Main]\r\nSave=0\r\nLeft=10\r\nTop=10\r\nWidth=500\r\nHeight=400\r\nTreeWidth=300\r\n");
    Started().reset();
    for (const char* key : {"Left=", "Top=", "Width=", "Height=", "TreeWidth="}) {
      QVERIFY2(!Settings().contains(QLatin1String(key)), key);
    }
  }

  void withSaveThePlacementIsAppliedAndKept() {
    WriteSettings("[Main]\r\nSave=1\r\nLeft=40\r\nTop=30\r\nWidth=700\r\nHeight=500\r\nTreeWidth=300\r\n");
    auto w = Started();
    // The saved width and height are applied as the normal geometry and written back unchanged.
    QCOMPARE(w->normalGeometry().size(), QSize(700, 500));
    w.reset();
    QVERIFY2(Settings().contains("Width=700\r\n") && Settings().contains("Height=500\r\n"),
             qPrintable(Settings()));
  }

  // Load=0: the start-up switches that hang on it are ignored and written back as 0.
  void withoutLoadTheStartSwitchesAreIgnoredAndCleared() {
    WriteSettings("[Main]\r\nLoad=0\r\nLoadOPC=1\r\nGoToTray=1\r\nEmulEnable=1\r\n");
    auto w = Started();
    QVERIFY(!w->Shell().OpcServerStarted());
    QCOMPARE(Text(w.get(), "OPCStatus"), QStringLiteral("OPC сервер остановлен"));
    w->ShowAtStart();
    QVERIFY(!w->isMinimized());
    w.reset();
    for (const char* key : {"LoadOPC=0\r\n", "GoToTray=0\r\n", "EmulEnable=0\r\n"}) {
      QVERIFY2(Settings().contains(QLatin1String(key)), key);
    }
  }

  void settingsDialogInterlocks() {
    ProgramOptions o;
    o.Load = true;
    o.AutoRun = true;
    // The dialog is built straight over an options struct, without a main window.
    TfrmDBSet dialog(o);
    auto* autoLoad = Child<QCheckBox>(&dialog, "chbxAutoLoad");
    auto* autoRun = Child<QCheckBox>(&dialog, "chbxAutoRun");
    QVERIFY(autoRun->isEnabled() && autoRun->isChecked());
    // Unticking auto load disables and clears auto run as well.
    autoLoad->click();
    QVERIFY(!autoRun->isEnabled());
    QVERIFY(!autoRun->isChecked());

    struct Pair {
      const char* box;
      const char* edit;
    };
    // Each checkbox enables its spin box; two clicks return the spin box to enabled.
    for (const Pair p : {Pair{"Deactivating", "DisIntEdit"}, Pair{"Sync", "TimeSyncEdit"}}) {
      auto* box = Child<QCheckBox>(&dialog, p.box);
      auto* edit = Child<QSpinBox>(&dialog, p.edit);
      QVERIFY2(edit->isEnabled(), p.edit);
      box->click();
      QVERIFY2(!edit->isEnabled(), p.edit);
      box->click();
      QVERIFY2(edit->isEnabled(), p.edit);
    }
    // Disabling interval runs from 1 to 43200, sync goes up to 24, the repeat count runs from 1 to
    // 10.
    QCOMPARE(Child<QSpinBox>(&dialog, "DisIntEdit")->maximum(), 43200);
    QCOMPARE(Child<QSpinBox>(&dialog, "DisIntEdit")->minimum(), 1);
    QCOMPARE(Child<QSpinBox>(&dialog, "TimeSyncEdit")->maximum(), 24);
    QCOMPARE(Child<QSpinBox>(&dialog, "RepCount")->maximum(), 10);
    QCOMPARE(Child<QSpinBox>(&dialog, "RepCount")->minimum(), 1);

    Child<QPushButton>(&dialog, "btnOK")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    ProgramOptions after = o;
    // TakeOver copies the dialog's result into the options, so the unticked boxes arrive as false.
    TakeOver(dialog.Result(), after);
    QVERIFY(!after.Load);
    QVERIFY(!after.AutoRun);
  }

  void settingsDialogPasswords() {
    // Default options leave access control off, so the password field and its button start
    // disabled.
    TfrmDBSet dialog(ProgramOptions{});
    auto* accessOn = Child<QCheckBox>(&dialog, "chbxAccessOn");
    auto* access = Child<QLineEdit>(&dialog, "edAccess");
    auto* password = Child<QLineEdit>(&dialog, "edPassword");
    auto* enter = Child<QPushButton>(&dialog, "btnPasEnter");
    QVERIFY(!accessOn->isChecked());
    QVERIFY(!password->isEnabled() && !enter->isEnabled());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // Turning access control on shows the full level and enables password entry.
    accessOn->click();
    QCOMPARE(access->text(), QStringLiteral("Полный"));
    QVERIFY(password->isEnabled() && enter->isEnabled());

    password->setText(QStringLiteral("kelp"));
    // The first password lowers the level to user and locks the access checkbox.
    enter->click();
    QCOMPARE(access->text(), QStringLiteral("Пользователь"));
    QVERIFY(!accessOn->isEnabled());
    QCOMPARE(password->text(), QStringLiteral("kelp"));  // the field is not cleared
    password->setText(QStringLiteral("wrong"));
    // A wrong password leaves the level where it was.
    enter->click();
    QCOMPARE(access->text(), QStringLiteral("Пользователь"));
    password->setText(QStringLiteral("prawk"));
    // The other password restores full access and unlocks the checkbox.
    enter->click();
    QCOMPARE(access->text(), QStringLiteral("Полный"));
    QVERIFY(accessOn->isEnabled());
  }

  void helpOpensTheFileAtItsTopicOrSaysItIsMissing() {
    auto w = Started();
    const QString file = Path(QStringLiteral("OPCKorvel.html"));
    // The help file does not exist yet, so the first request must report it missing with its path
    // and open no URL.
    w->SetHelpFile(file);
    ActionOf(w.get(), "miHelp")->trigger();
    QCOMPARE(asker_.urls.size(), 0);
    QCOMPARE(asker_.boxes.size(), 1);
    QVERIFY2(asker_.boxes[0].text.contains(file), qPrintable(asker_.boxes[0].text));
    QVERIFY(asker_.boxes[0].text.startsWith(QStringLiteral("Файл справки не найден")));

    QFile help(file);
    // An empty file is enough for the help to open as a local file URL.
    QVERIFY(help.open(QIODevice::WriteOnly));
    help.close();
    ActionOf(w.get(), "miHelp")->trigger();
    QCOMPARE(asker_.urls.size(), 1);
    QCOMPARE(asker_.urls[0], QUrl::fromLocalFile(file));

    // The settings dialog's help button opens the same file at the IDH_016 fragment; Cancel then
    // closes the dialog.
    OnNextModal([&](QWidget* dialog) {
      QVERIFY(dialog);
      Child<QPushButton>(dialog, "btnHelp")->click();
      Child<QPushButton>(dialog, "btnCancel")->click();
    });
    ActionOf(w.get(), "miDBSet")->trigger();
    QCOMPARE(asker_.urls.size(), 2);
    QCOMPARE(asker_.urls[1].fragment(), QStringLiteral("IDH_016"));

    // When the URL cannot be opened, the window shows a different failure box.
    asker_.urlOpens = false;
    ActionOf(w.get(), "miHelp")->trigger();
    QVERIFY(asker_.boxes.last().text.startsWith(QStringLiteral("Не удалось открыть справку")));
  }

  void theHelpBesideTheProgramHasTheSettingsTopic() {
    // Reads the help file shipped beside the program to confirm it holds the anchor the settings
    // dialog links to.
    QFile help(QStringLiteral(KORVEL_HELP_FILE));
    QVERIFY(help.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(help.readAll());
    QVERIFY(text.contains(QStringLiteral("id=\"IDH_016\"")));
  }

  void fileFiltersInQtForm() {
    // The pipe form pairs descriptions with patterns; each pair becomes "description (patterns)",
    // pairs join with ";;", and semicolons between patterns become spaces.
    QCOMPARE(QtFileFilter(QStringLiteral("Проект (*.net)|*.net")), QStringLiteral("Проект (*.net)"));
    QCOMPARE(QtFileFilter(QStringLiteral("Проект|*.net|Все файлы|*.*")),
             QStringLiteral("Проект (*.net);;Все файлы (*.*)"));
    QCOMPARE(QtFileFilter(QStringLiteral("Тексты|*.txt;*.log")), QStringLiteral("Тексты (*.txt *.log)"));
  }

  void aboutBoxTexts() {
    auto w = Started();
    QString title, texts, button;
    OnNextModal([&](QWidget* dialog) {
      QVERIFY(dialog);
      title = dialog->windowTitle();
      // Label texts are joined with "|" so each expected line can be matched whole by its trailing
      // separator.
      for (QLabel* l : dialog->findChildren<QLabel*>()) texts += l->text() + "|";
      auto* ok = Child<QPushButton>(dialog, "btnOK");
      button = ok->text();
      ok->click();
    });
    ActionOf(w.get(), "miAbout")->trigger();
    QCOMPARE(title, QStringLiteral("О Программе..."));
    QVERIFY2(texts.contains(QStringLiteral("OPC сервер удалённого контроля приборов|")), qPrintable(texts));
    QVERIFY2(texts.contains(QStringLiteral("версия 2.45|")), qPrintable(texts));
    // The escape is compared by code point, so a look-alike character would fail.
    QCOMPARE(button, QStringLiteral("O\u041a"));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
