// The property pages inside the editor, against the simulator on pseudo-terminals: edits that
// follow every keystroke, names refused at entry, the masks while a worker runs, the searches.
#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QLineSeries>
#include <QMessageBox>
#include <QScatterSeries>
#include <QTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "editor/editcmd_u.h"
#include "editor/fcom_u.h"
#include "editor/fdev_u.h"
#include "editor/fnet_u.h"
#include "editor/itemslib_u.h"
#include "editor/net_tree_model.h"
#include "editor/nettree_u.h"
#include "editor/qt_message_pump.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/net_u.h"
#include "network/notify_u.h"
#include "network/thcycle_u.h"
#include "network/sl_api.h"
#include "network/trend_u.h"
#include "serlink.h"
#include "shown_editor.h"
#include "simulator.h"
#include "temp_dir.h"

using korvel::TreeNode;

namespace {

// The bound, in ms, for every wait on a worker or on a diagnostics figure below; a wait that runs
// out fails its check instead of hanging the run.
constexpr int kWorkerWait = 60000;  // ms; a search of 256 ports pauses 0.4 s in all

// The simulator's lines at their pseudo-terminals; every other name at a path that does not
// exist, so that the machine's own serial ports stay out of the searches.
bool WriteClosedPortMap(const korvel::sim::Simulator& sim, const std::filesystem::path& file) {
  // Creates or truncates the map file; init points SERLINK_PORTS at this file before the simulator
  // starts.
  std::ofstream out(file);
  out << "[Ports]\n";
  const auto lines = sim.PortMap();
  // Writes one line for each name from COM1 to COM256. COM7 maps to its pseudo-terminal path from
  // PortMap. COM40 has no simulated line, so it maps to /nonexistent/korvel-tty40, which the "no
  // such device" row of portCheckShowsWaitThenResult uses.
  for (int i = 1; i <= 256; ++i) {
    const std::string name = "COM" + std::to_string(i);
    const auto it = lines.find(name);
    out << name << "=" << (it != lines.end() ? it->second : "/nonexistent/korvel-tty" + std::to_string(i)) << "\n";
  }
  // False if the file could not be opened or any write failed; init checks this with QVERIFY.
  return static_cast<bool>(out);
}

// Every simulated instrument reads 1.5 by default, which is why channelTestTexts expects "Ok!
// Измеренное значение 1.5".
korvel::sim::InstrumentConfig Meter(uint8_t address, uint16_t type, bool multichannel = false) {
  korvel::sim::InstrumentConfig c;
  c.address = address;
  c.type = type;
  c.multichannel = multichannel;
  c.defaultValue.value = 1.5;
  return c;
}

// The name and channel count the catalogue gives for a type; both stay empty or zero when the
// lookup fails.
struct Catalogued {
  std::string name;
  int channels = 0;
};
Catalogued Catalogue(uint16_t type) {
  // The library writes the name and the map through these pointers into 4096-byte buffers that
  // this function owns.
  std::vector<char> name(4096), map(4096);
  char* n = name.data();
  char* m = map.data();
  uint16_t channels = 0, extra = 0;
  // A nonzero code yields an empty name and 0 channels, so any caption compared with it would then
  // have to be empty.
  if (SL_GetDeviceInfoByType(type, &n, &channels, &extra, &m) != 0) return {};
  // The name is converted from code page 1251 so it can be compared with node captions held as
  // std::string.
  return {korvel::FromCp1251(name.data()), channels};
}

// The catalogue as a faulty one would be: a group of type 3's map whose first item is no number.
int32_t FaultyCatalogue(uint16_t type, char** name, uint16_t* channels, uint16_t* extra, char** map) {
  // Calls the real library first and replaces the map only for type 3, only on success, and only
  // when a map buffer exists. For "[0][x,1][2]" the middle group is refused, and the channels
  // numbered 0 and 2 remain, captioned "Channel 1" and "Channel 3" in
  // faultyMapGroupLeavesNoLockHeld.
  const int32_t rc = korvel::RealSlApi().GetDeviceInfoByType(type, name, channels, extra, map);
  if (rc == 0 && type == 3 && map && *map) std::strcpy(*map, "[0][x,1][2]");
  return rc;
}

// What a trend chart draws: each line's points and the marks, as (ms since 1970, value).
struct Drawn {
  QList<QList<QPointF>> lines;
  QList<QPointF> marks;
};
// Walks the chart's series in order. If there is more than one scatter series, the last one
// becomes the marks. Line series with no points are skipped, so an empty line never counts among
// the drawn stretches.
Drawn DrawnOn(QChartView* view) {
  Drawn d;
  for (QAbstractSeries* s : view->chart()->series()) {
    if (auto* marks = qobject_cast<QScatterSeries*>(s)) {
      d.marks = marks->points();
    } else if (auto* line = qobject_cast<QLineSeries*>(s); line && line->count() > 0) {
      d.lines << line->points();
    }
  }
  return d;
}
// The x value is milliseconds since 1970, taken as a double, so the result compares exactly with
// the points the chart holds.
QPointF Point(korvel::TDateTime t, double v) { return QPointF(double(korvel::ToUnixMillis(t)), v); }

}  // namespace

// Each test slot gets a fresh simulator, port map, tree and editor from init. cleanup waits for
// the workers and then tears everything down in roughly the reverse order.
class PagesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<korvel::NetTree> tree_, ext_;
  // Passes platform messages to the editor's OnEditorNotification; init points the notifier and
  // the tree at this pump's id.
  std::unique_ptr<QtMessagePump> pump_;
  std::unique_ptr<TfrmNetTree> editor_;
  std::unique_ptr<korvel::sim::Simulator> sim_;
  std::unique_ptr<TempDir> dir_;
  // The network and port nodes that init creates; tree_ owns them, so they become invalid once
  // tree_ is reset.
  TreeNode *net_ = nullptr, *port_ = nullptr;
  // Every question the scripted asker received, in order; each test starts with it empty.
  QStringList asked_;
  // The reply the scripted asker gives to every question; it is reset to yes in init.
  bool answer_ = true;

  // Finds the editor's tree view by its object name "Tree".
  QTreeView* View() const { return editor_->findChild<QTreeView*>(QStringLiteral("Tree")); }
  // Sets the current index through the editor's model, as a click would, so the editor shows that
  // node's page.
  void Select(TreeNode* node) { View()->setCurrentIndex(editor_->Model()->IndexOf(node)); }
  template <class W>
  W* On(const char* page, const char* name) const {
    QWidget* p = editor_->findChild<QWidget*>(QLatin1String(page));
    return p ? p->findChild<W*>(QLatin1String(name)) : nullptr;
  }
  // Finds a page of the editor by its object name.
  TfPage* Page(const char* name) const { return editor_->findChild<TfPage*>(QLatin1String(name)); }
  // Both conditions must hold: the page's worker is idle and the notifier reports no single
  // exchange running. checkWaitsForTheHeldPortLock shows the exchange flag set while a worker
  // waits.
  bool WorkerEnds(TfPage* page) {
    return QTest::qWaitFor([&] { return !page->WorkerBusy() && !korvel::Notifier().SingleExchange(); }, kWorkerWait);
  }
  // The port node as the operator leaves it before a search: on a line, checked, with an
  // old instrument.
  void PreparePort(const std::string& com, uint8_t first, uint8_t last) {
    // Sets the line and the address range to search.
    auto port = port_->DataAs<korvel::TCOM>();
    port->SetPortName(com);
    port->SetSearchFirst(first);
    port->SetSearchLast(last);
    // Checks the port (state 1) so that instrumentSearchReplacesInstruments can see the search set
    // it back to 0.
    korvel::ApplyNodeCheck(*tree_, port_, 1);
    // Marks the project saved, so a later kModified proves the page changed it.
    korvel::Notifier().ProjectState(korvel::ProjectStateKind::kSaved);
    // Selects the port last, so the page loads the values set above.
    Select(port_);
  }
  // The editor over the tree, its questions answered by the test or by the operator's boxes.
  void OpenEditor(bool scripted) {
    // Destroys the old editor before a new one is built over the same trees.
    editor_.reset();
    editor_ = std::make_unique<TfrmNetTree>(*tree_, *ext_);
    // Unscripted editors ask through their own message boxes, which
    // readConfigurationQuestionIsCaptioned answers by polling.
    if (scripted) {
      editor_->SetAsker([this](const QString& q) {
        asked_ << q;
        return answer_;
      });
    }
    // The pages must be shown, because many checks test isVisible.
    QVERIFY(ShowEditorForTest(*editor_));
  }
  // Captions of a node's children, in tree order.
  std::vector<std::string> Captions(TreeNode* parent) const {
    std::vector<std::string> out;
    for (const auto& n : tree_->Children(parent)) out.push_back(n->Caption());
    return out;
  }
  // Captions of the ports under the network node, in tree order.
  std::vector<std::string> PortCaptions() const {
    std::vector<std::string> out;
    for (const auto& n : tree_->Children(net_)) out.push_back(n->Caption());
    return out;
  }

 private slots:
  // The notifier is reset before anything can post to it.
  void init() {
    korvel::Notifier().Reset();
    sim_ = std::make_unique<korvel::sim::Simulator>();
    dir_ = std::make_unique<TempDir>();
    // COM7 carries type 3 meters at addresses 2 and 5. COM9 has one at address 5. COM11 has a
    // plain type 17 at address 1, a multichannel type 17 at 2 and a multichannel type 30 at 3.
    QVERIFY(sim_->AddInstrument("COM7", Meter(2, 3)));
    QVERIFY(sim_->AddInstrument("COM7", Meter(5, 3)));
    QVERIFY(sim_->AddInstrument("COM9", Meter(5, 3)));
    QVERIFY(sim_->AddInstrument("COM11", Meter(1, 17)));
    QVERIFY(sim_->AddInstrument("COM11", Meter(2, 17, true)));
    QVERIFY(sim_->AddInstrument("COM11", Meter(3, 30, true)));
    // The map is written and the variable set before the simulator starts and before any page can
    // search.
    QVERIFY(WriteClosedPortMap(*sim_, *dir_ / "ports.ini"));
    setenv("SERLINK_PORTS", (*dir_ / "ports.ini").c_str(), 1);
    QVERIFY(sim_->Start());

    tree_ = std::make_unique<korvel::NetTree>();
    ext_ = std::make_unique<korvel::NetTree>();
    // The tree starts as one network, one port and one instrument;
    // portSearchAnsweredNoChangesNothing relies on that port's default caption "COM1/9600".
    net_ = korvel::AddNetNode(*tree_);
    port_ = korvel::AddPortNode(*tree_, net_);
    korvel::AddDeviceNode(*tree_, port_);

    // The pump answers 0 while no editor exists, for example between editor_.reset() and the new
    // editor in OpenEditor.
    pump_ = std::make_unique<QtMessagePump>(
        [this](const platform::Message& m) { return editor_ ? editor_->OnEditorNotification(m) : 0; });
    korvel::Notifier().SetApplicationTarget(pump_->Id());
    tree_->SetOwner(pump_->Id());
    // Each test starts with no recorded questions and an asker that answers yes.
    asked_.clear();
    answer_ = true;
    OpenEditor(true);
  }

  void cleanup() {
    // Every page's worker must end first, so the teardown starts only after the workers have
    // stopped.
    for (TfPage* page : editor_->findChildren<TfPage*>()) QVERIFY(WorkerEnds(page));
    editor_.reset();
    // The pump goes after the editor it forwards to.
    pump_.reset();
    korvel::Notifier().Reset();
    tree_.reset();
    ext_.reset();
    sim_.reset();
    unsetenv("SERLINK_PORTS");
    // The temporary directory goes last, after the variable that names the map file inside it is
    // unset.
    dir_.reset();
  }

  // Showing a node's values is not an edit: the project stays as it was.
  void selectingShowsValuesWithoutChange() {
    auto net = net_->DataAs<korvel::TNet>();
    QVERIFY(net->SetIpAddress("10.1.2.3"));
    Select(net_);
    QVERIFY(Page("fNet")->isVisible());
    QCOMPARE(On<QLineEdit>("fNet", "Edit1")->text(), QString::fromStdString(net->Name()));
    QCOMPARE(On<QLineEdit>("fNet", "Edit2")->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(On<QLineEdit>("fNet", "Edit3")->text(), QStringLiteral("255.255.255.255"));
    // Showing the values did not count as an edit, so the project is still saved.
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kSaved);
  }

  void networkNameFollowsEveryKeystroke() {
    Select(net_);
    QLineEdit* edit = On<QLineEdit>("fNet", "Edit1");
    // Clearing the field already reaches the node: its caption is empty at once.
    edit->clear();
    QCOMPARE(net_->Caption(), std::string());
    const QString typed = QStringLiteral("Цех 2");
    for (int i = 0; i < typed.size(); ++i) {
      // Each character is sent as its own key event carrying text; Key_unknown is passed because
      // Cyrillic letters have no Qt key code. After the third key the caption is "Цех".
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, typed.mid(i, 1), Qt::NoModifier);
      QCOMPARE(QString::fromStdString(net_->Caption()), typed.left(i + 1));
    }
    // toStdString gives UTF-8, the form in which the network keeps its name.
    QCOMPARE(net_->DataAs<korvel::TNet>()->Name(), typed.toStdString());
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kModified);
  }

  // Rows: a bar in the name, a character outside code page 1251 in the name, and a bar in the
  // address.
  void refusedNameShowsHintAndKeepsOld_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("name with a bar") << "Edit1" << "Цех|2";
    QTest::newRow("name outside code page 1251") << "Edit1" << "Цех 日";
    QTest::newRow("address with a bar") << "Edit2" << "10.0.0.1|";
  }
  void refusedNameShowsHintAndKeepsOld() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    Select(net_);
    auto net = net_->DataAs<korvel::TNet>();
    // The saved record and the caption are captured so the test can show the refused text changed
    // neither.
    const std::string record = net->SaveToRecord();
    const std::string caption = net_->Caption();
    // Turns the field name into the const char* that On expects.
    QLineEdit* edit = On<QLineEdit>("fNet", field.toLatin1().constData());
    edit->setText(text);
    QCOMPARE(net->SaveToRecord(), record);
    QCOMPARE(net_->Caption(), caption);
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kSaved);
    bool hintShown = false;
    // The page may hold more than one NameHint label; any one of them being visible is enough.
    for (QLabel* hint : Page("fNet")->findChildren<QLabel*>(QStringLiteral("NameHint"))) hintShown |= hint->isVisible();
    QVERIFY(hintShown);
    // A good text takes again and the hint goes.
    edit->setText(field == "Edit1" ? QStringLiteral("Цех 3") : QStringLiteral("10.0.0.3"));
    // After the good text, every NameHint label is hidden.
    for (QLabel* hint : Page("fNet")->findChildren<QLabel*>(QStringLiteral("NameHint"))) QVERIFY(!hint->isVisible());
  }

  void portSearchAnsweredNoChangesNothing() {
    Select(net_);
    // The scripted asker now answers no.
    answer_ = false;
    QTest::mouseClick(On<QPushButton>("fNet", "Button1"), Qt::LeftButton);
    // Exactly one question is asked, with this text.
    QCOMPARE(asked_,
             QStringList{QStringLiteral("Выполнить поиск доступных COM-портов?\nТекущая настройка сети будет заменена!")});
    // Answering no starts no worker.
    QVERIFY(!Page("fNet")->WorkerBusy());
    // The one default port is still there.
    QCOMPARE(PortCaptions(), std::vector<std::string>{"COM1/9600"});
  }

  // The ports found replace the old ones; while the search runs only the progress bar is
  // usable, on this page and in the editor.
  void portSearchReplacesPortsWithMasksWhileRunning() {
    Select(net_);
    TfPage* page = Page("fNet");
    auto* gauge = On<QProgressBar>("fNet", "Gauge1");
    auto* button = On<QPushButton>("fNet", "Button1");
    auto* edit = On<QLineEdit>("fNet", "Edit1");
    // The bar is hidden before the search.
    QVERIFY(!gauge->isVisible());
    // At each progress step: whether the button, the name field and the tree view are enabled, and
    // whether the bar is visible.
    struct Seen {
      bool button, edit, gauge, tree;
    };
    std::vector<Seen> seen;
    // The library's progress (the bar's reset to 0 comes before the worker starts).
    connect(gauge, &QProgressBar::valueChanged, this, [&](int value) {
      // Only values above 0 are recorded, which skips the reset that comes before the worker
      // starts.
      if (value > 0) seen.push_back({button->isEnabled(), edit->isEnabled(), gauge->isVisible(), View()->isEnabled()});
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WorkerEnds(page));
    // QTRY lets the last progress value arrive through the event loop after the worker has ended.
    QTRY_COMPARE(gauge->value(), 100);
    QVERIFY(!seen.empty());
    for (const Seen& s : seen) {
      // At every recorded step the button, the field and the tree are disabled and the bar is
      // visible.
      QVERIFY(!s.button && !s.edit && !s.tree);
      QVERIFY(s.gauge);
    }
    // Only the three lines the simulator serves are found, in this order, each at 9600; names
    // mapped to nonexistent paths give no port.
    QCOMPARE(PortCaptions(), (std::vector<std::string>{"COM7/9600", "COM9/9600", "COM11/9600"}));
    QCOMPARE(tree_->Child(net_, 0)->DataAs<korvel::TCOM>()->PortName(), std::string("COM7"));
    // Idle again: the bar hides, the controls come back, the page still shows the network.
    QVERIFY(!gauge->isVisible());
    QVERIFY(button->isEnabled() && edit->isEnabled());
    QVERIFY(page->isVisible());
  }

  void portPageShowsValues() {
    auto port = port_->DataAs<korvel::TCOM>();
    port->SetPortName("COM7");
    // CB2 then has no matching entry, so it shows index -1 and empty text.
    port->SetBaudRate(14400);  // not in the list
    Select(port_);
    QVERIFY(Page("fCOM")->isVisible());
    QVERIFY(!Page("fNet")->isVisible());
    auto* cb1 = On<QComboBox>("fCOM", "CB1");
    // The item's data holds the bare port name, while its text adds an arrow and the device path.
    QCOMPARE(cb1->currentData().toString(), QStringLiteral("COM7"));
    // The line's device is shown next to its name.
    QCOMPARE(cb1->currentText(), QStringLiteral("COM7 → %1").arg(QString::fromStdString(sim_->DevicePath("COM7"))));
    // Shows how CB2 looks when the rate is not in its list.
    QCOMPARE(On<QComboBox>("fCOM", "CB2")->currentIndex(), -1);
    QCOMPARE(On<QComboBox>("fCOM", "CB2")->currentText(), QString());
    // Showing an unlisted rate left the project unchanged.
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kSaved);
    // Choosing a rate renames the node.
    On<QComboBox>("fCOM", "CB2")->setCurrentIndex(On<QComboBox>("fCOM", "CB2")->findText("19200"));
    // The caption takes the form name/rate.
    QCOMPARE(port_->Caption(), std::string("COM7/19200"));
    QCOMPARE(port->BaudRate(), 19200);
  }

  // The port page shows the port's counters while collection runs, each fault of the line
  // in its own counter, and clears them on reset.
  void portPageShowsChangingDiagnostics() {
    auto port = port_->DataAs<korvel::TCOM>();
    port->SetPortName("COM7");
    // The port is checked, with a checked instrument of type 3 at address 2 and one checked
    // channel of period 0 bound to it; this is what collection polls.
    korvel::ApplyNodeCheck(*tree_, port_, 1);
    TreeNode* devNode = tree_->Child(port_, 0).get();
    auto dev = devNode->DataAs<korvel::TDev>();
    dev->SetDeviceType(3);
    dev->SetAddress(2);
    dev->SetCheckState(1);
    auto chan = korvel::AddChannelNode(*tree_, devNode)->DataAs<korvel::TChan>();
    chan->BindToInstrument(dev.get());
    chan->SetCheckState(1);
    chan->SetPeriod(0);
    Select(port_);
    auto* requests = On<QLabel>("fCOM", "DiagRequests");
    auto* timeouts = On<QLabel>("fCOM", "DiagTimeouts");
    auto* result = On<QLabel>("fCOM", "DiagLastResult");
    QVERIFY(requests && timeouts && result);
    // Before collection the counters read 0 and the last result reads a dash.
    QCOMPARE(requests->text(), QStringLiteral("0"));
    QCOMPARE(result->text(), QString::fromUtf8("—"));

    korvel::StartCollection(*tree_);
    // The page reads the counters by itself while it is shown: the figure grows.
    QVERIFY(QTest::qWaitFor([&] { return requests->text().toInt() > 0; }, kWorkerWait));
    // Two waits, the second for a figure above the first, prove the label is refreshed repeatedly
    // and not just once.
    const int seen = requests->text().toInt();
    QVERIFY(QTest::qWaitFor([&] { return requests->text().toInt() > seen; }, kWorkerWait));
    QVERIFY(On<QLabel>("fCOM", "DiagGoodAnswers")->text().toInt() > 0);
    // After good answers the last result begins with code 0 and a colon.
    QVERIFY(result->text().startsWith(QStringLiteral("0: ")));

    korvel::sim::Faults silent;
    silent.silent = true;
    // Silencing address 2 on COM7 makes the timeout counter grow and the last result turn to code
    // -14.
    sim_->SetFaults("COM7", 2, silent);
    QVERIFY(QTest::qWaitFor([&] { return timeouts->text().toInt() > 0; }, kWorkerWait));
    QVERIFY(QTest::qWaitFor([&] { return result->text().startsWith(QStringLiteral("-14: ")); }, kWorkerWait));
    // Collection stops before the reset, so no new request moves the counters afterwards.
    korvel::StopCollection(*tree_);

    QTest::mouseClick(On<QPushButton>("fCOM", "DiagReset"), Qt::LeftButton);
    // The reset clears both the labels and the port's own diagnostics snapshot.
    QCOMPARE(requests->text(), QStringLiteral("0"));
    QCOMPARE(timeouts->text(), QStringLiteral("0"));
    QCOMPARE(result->text(), QString::fromUtf8("—"));
    QCOMPARE(port->Diagnostics()->Snapshot().requests, 0u);
  }

  void searchRangeEmptiedFieldKeepsValue() {
    PreparePort("COM7", 1, 10);
    auto* se1 = On<QSpinBox>("fCOM", "SE1");
    // An emptied field writes nothing, so SearchFirst stays 1; typing "4" into it then sets 4.
    se1->clear();
    QCOMPARE(port_->DataAs<korvel::TCOM>()->SearchFirst(), 1);
    QTest::keyClicks(se1, "4");
    QCOMPARE(port_->DataAs<korvel::TCOM>()->SearchFirst(), 4);
  }

  void instrumentSearchBelowFirstDoesNothing() {
    // With first 10 above last 5, the search starts no worker, keeps the one old instrument and
    // sends nothing to COM7.
    PreparePort("COM7", 10, 5);
    QTest::mouseClick(On<QPushButton>("fCOM", "Button2"), Qt::LeftButton);
    QVERIFY(!Page("fCOM")->WorkerBusy());
    QCOMPARE(tree_->ChildCount(port_), size_t(1));
    QCOMPARE(sim_->RequestCount("COM7"), uint64_t(0));
  }

  // Each address of the range asked once; the old instruments gone, the project changed,
  // the port unchecked; the bar at 100 % whatever the range.
  void instrumentSearchReplacesInstruments_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QStringList>("found");
    // COM7 answers at 2 and 5, so 1..10 finds both and 5..5 finds only 5; 100..103 finds nothing,
    // yet the bar still ends at 100.
    QTest::newRow("1..10") << 1 << 10 << QStringList{"2", "5"};
    QTest::newRow("5..5") << 5 << 5 << QStringList{"5"};
    QTest::newRow("100..103: a range away from 1 also ends at 100 %") << 100 << 103 << QStringList{};
  }
  void instrumentSearchReplacesInstruments() {
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QStringList, found);
    // Every row's numbers fit in uint8_t, the largest being 103.
    PreparePort("COM7", static_cast<uint8_t>(first), static_cast<uint8_t>(last));
    TfPage* page = Page("fCOM");
    auto* gauge = On<QProgressBar>("fCOM", "Gauge1");
    auto* cancel = On<QPushButton>("fCOM", "Button3");
    auto* search = On<QPushButton>("fCOM", "Button2");
    // Cancel is hidden while idle and appears together with the bar once the search starts.
    QVERIFY(!cancel->isVisible());
    QTest::mouseClick(search, Qt::LeftButton);
    QVERIFY(cancel->isVisible() && gauge->isVisible());
    QVERIFY(WorkerEnds(page));
    QTRY_VERIFY(!cancel->isVisible());
    QCOMPARE(gauge->value(), 100);
    // One request per address: 1..10 gives 10 and 100..103 gives 4.
    QCOMPARE(sim_->RequestCount("COM7"), uint64_t(last - first + 1));
    QStringList addresses;
    // Addresses are collected in tree order and compared with the expected finds.
    for (const auto& dev : tree_->Children(port_)) addresses << QString::number(dev->DataAs<korvel::TDev>()->Address());
    QCOMPARE(addresses, found);
    // Every found instrument takes the catalogue's name and channel count for type 3, and its
    // first channel is captioned "Channel 1".
    const Catalogued type3 = Catalogue(3);
    for (const auto& dev : tree_->Children(port_)) {
      QCOMPARE(dev->Caption(), type3.name);
      QCOMPARE(tree_->ChildCount(dev.get()), size_t(type3.channels));
      QCOMPARE(tree_->Child(dev.get(), 0)->Caption(), std::string("Channel 1"));
    }
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kModified);
    // The search unchecks both the port node and the port data that PreparePort had checked.
    QCOMPARE(port_->CheckState(), 0);
    QCOMPARE(port_->DataAs<korvel::TCOM>()->CheckState(), 0);
    // The search button is enabled again.
    QVERIFY(search->isEnabled());
  }

  // A plain type 17 answers command 198 and keeps the catalogue's name; the multichannel
  // meters are recognised with their channel names.
  void multichannelMetersRecognised() {
    // Addresses 1..3 on COM11 hold the plain type 17 and the two multichannel meters.
    PreparePort("COM11", 1, 3);
    QTest::mouseClick(On<QPushButton>("fCOM", "Button2"), Qt::LeftButton);
    QVERIFY(WorkerEnds(Page("fCOM")));
    QCOMPARE(Captions(port_), (std::vector<std::string>{Catalogue(17).name, "Tavik-40", "Tavik-18"}));
    // The plain type 17 keeps the catalogue's channel count.
    QCOMPARE(tree_->ChildCount(tree_->Child(port_, 0).get()), size_t(Catalogue(17).channels));
    const auto forty = Captions(tree_->Child(port_, 1).get());
    QCOMPARE(forty.size(), size_t(40));
    // In the 40-channel meter, indices 0..23 are "Channel 1".."Channel 24", followed by 16
    // discrete channels; the 18-channel meter has 12 numbered channels followed by 6 discrete
    // ones.
    QCOMPARE(forty[23], std::string("Channel 24"));
    QCOMPARE(forty[24], std::string("Дискретный 1"));
    QCOMPARE(forty[39], std::string("Дискретный 16"));
    const auto eighteen = Captions(tree_->Child(port_, 2).get());
    QCOMPARE(eighteen.size(), size_t(18));
    QCOMPARE(eighteen[11], std::string("Channel 12"));
    QCOMPARE(eighteen[12], std::string("Diskret 1"));
    QCOMPARE(eighteen[17], std::string("Diskret 6"));
  }

  // Silent addresses take the whole reply time each: cancelling after the two finds stops
  // the loop early and keeps them.
  void cancelKeepsTheFinds() {
    // Addresses 1..3 on COM11 answer and 4..40 are silent, each costing a full reply time.
    PreparePort("COM11", 1, 40);
    auto* gauge = On<QProgressBar>("fCOM", "Gauge1");
    auto* cancel = On<QPushButton>("fCOM", "Button3");
    QTest::mouseClick(On<QPushButton>("fCOM", "Button2"), Qt::LeftButton);
    // With 40 addresses each one is 2.5 % of the bar, so 5 % means addresses 1 and 2 have been
    // asked.
    QTRY_VERIFY_WITH_TIMEOUT(gauge->value() >= 5, kWorkerWait);  // address 2 asked
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(WorkerEnds(Page("fCOM")));
    // The instruments already found stay, with the multichannel meter from address 2 second, and
    // the bar stops short of 100.
    QVERIFY(tree_->ChildCount(port_) >= 2);
    QCOMPARE(tree_->Child(port_, 1)->Caption(), std::string("Tavik-40"));
    QVERIFY(gauge->value() < 100);
  }

  void portCheckShowsWaitThenResult_data() {
    QTest::addColumn<QString>("com");
    QTest::addColumn<QString>("text");
    // An empty expected text stands for any reply that is not empty and does not start with "Ok!";
    // COM40 maps to a path that does not exist.
    QTest::newRow("line present") << "COM7" << "Ok! COM-порт доступен для обмена с приборами.";
    QTest::newRow("no such device") << "COM40" << "";
  }
  void portCheckShowsWaitThenResult() {
    QFETCH(QString, com);
    QFETCH(QString, text);
    PreparePort(com.toStdString(), 1, 1);
    auto* memo = On<QPlainTextEdit>("fCOM", "Memo1");
    QStringList shown;
    // Records every text change of the memo; exactly two are expected, first the wait text and
    // then the result.
    connect(memo, &QPlainTextEdit::textChanged, this, [&] { shown << memo->toPlainText(); });
    QTest::mouseClick(On<QPushButton>("fCOM", "Button1"), Qt::LeftButton);
    QVERIFY(WorkerEnds(Page("fCOM")));
    // QTRY lets the result posted by the worker arrive.
    QTRY_COMPARE(shown.size(), 2);
    QCOMPARE(shown[0], QStringLiteral("Ждите..."));
    if (!text.isEmpty()) {
      QCOMPARE(shown[1], text);
    } else {
      QVERIFY(!shown[1].startsWith("Ok!") && !shown[1].isEmpty());
    }
  }

  // An instrument with one channel (reading 0) on `com`, bound as the editor binds it.
  TreeNode* ChannelOn(const std::string& com, uint8_t type, uint8_t address) {
    port_->DataAs<korvel::TCOM>()->SetPortName(com);
    // Adds a second instrument after the one from init, so the new node is the port's second
    // child.
    TreeNode* dev = korvel::AddDeviceNode(*tree_, port_);
    dev->DataAs<korvel::TDev>()->SetDeviceType(type);
    dev->DataAs<korvel::TDev>()->SetAddress(address);
    TreeNode* chan = korvel::AddChannelNode(*tree_, dev);
    // Binds the new channel to its instrument the way the editor does.
    korvel::RebindBelow(*tree_, port_);
    // Expands every row so the new nodes exist in the view before one is selected.
    View()->expandAll();
    return chan;
  }

  void clearingThePeriodKeepsIt() {
    TreeNode* node = ChannelOn("COM7", 3, 2);
    auto chan = node->DataAs<korvel::TChan>();
    chan->SetPeriod(30);
    Select(node);
    auto* se2 = On<QSpinBox>("fChan", "SE2");
    // SE2 shows the channel's period.
    QCOMPARE(se2->value(), 30);
    se2->clear();
    // An emptied field keeps the period at 30; typing "7" then sets 7 and marks the project
    // modified.
    QCOMPARE(chan->Period(), 30);
    QTest::keyClicks(se2, "7");
    QCOMPARE(chan->Period(), 7);
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kModified);
  }

  void channelTestTexts_data() {
    QTest::addColumn<QString>("com");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("text");
    // Type 3 at address 2 on COM7 answers with its default 1.5. Address 9 on COM11 has no
    // instrument, and types 17 and 30 there both give the same refusal text.
    QTest::newRow("answering meter") << "COM7" << 3 << 2 << "Ok! Измеренное значение 1.5";
    QTest::newRow("silent type 17") << "COM11" << 17 << 9 << "Для данного прибора тест каналов невозможен.";
    QTest::newRow("silent type 30") << "COM11" << 30 << 9 << "Для данного прибора тест каналов невозможен.";
  }
  void channelTestTexts() {
    QFETCH(QString, com);
    QFETCH(int, type);
    QFETCH(int, address);
    QFETCH(QString, text);
    Select(ChannelOn(com.toStdString(), static_cast<uint8_t>(type), static_cast<uint8_t>(address)));
    auto* memo = On<QPlainTextEdit>("fChan", "Memo1");
    QTest::mouseClick(On<QPushButton>("fChan", "Button1"), Qt::LeftButton);
    // The wait text is there right after the click, before the worker ends.
    QCOMPARE(memo->toPlainText(), QStringLiteral("Ждите..."));
    QVERIFY(WorkerEnds(Page("fChan")));
    QTRY_COMPARE(memo->toPlainText(), text);
  }

  void readConfigurationAsksForTheMeters_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("last");
    // The "17 no" row expects the catalogue's name and count, with its last channel "Channel N"
    // where N is that count; the type 3 row expects no question.
    const QString catalogued17 = QString::fromStdString(Catalogue(17).name);
    QTest::newRow("17 yes") << 17 << true << "Добавляется Tavik-40 ?" << "Tavik-40" << 40 << "Дискретный 16";
    QTest::newRow("17 no") << 17 << false << "Добавляется Tavik-40 ?" << catalogued17 << Catalogue(17).channels
                           << QStringLiteral("Channel %1").arg(Catalogue(17).channels);
    QTest::newRow("30 yes") << 30 << true << "Добавляется Tavik-18 ?" << "Tavik-18" << 18 << "Diskret 6";
    QTest::newRow("3 asks nothing") << 3 << true << "" << QString::fromStdString(Catalogue(3).name)
                                    << Catalogue(3).channels << QStringLiteral("Channel %1").arg(Catalogue(3).channels);
  }
  void readConfigurationAsksForTheMeters() {
    QFETCH(int, type);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(QString, last);
    // Address 2 on COM11 is the simulator's multichannel type 17, whatever type the node is given.
    TreeNode* dev = ChannelOn("COM11", static_cast<uint8_t>(type), 2)->Parent();
    Select(dev);
    answer_ = yes;
    QTest::mouseClick(On<QPushButton>("fDev", "Button2"), Qt::LeftButton);
    QVERIFY(WorkerEnds(Page("fDev")));
    // An empty question means nothing may be asked; otherwise exactly that question, once.
    QCOMPARE(asked_, question.isEmpty() ? QStringList{} : QStringList{question});
    QCOMPARE(QString::fromStdString(dev->Caption()), name);
    const auto names = Captions(dev);
    QCOMPARE(int(names.size()), channels);
    QCOMPARE(QString::fromStdString(names.back()), last);
    for (size_t i = 0; i < names.size(); ++i) {
      const auto chan = tree_->Child(dev, i);
      // Every channel the reading made is unchecked.
      QCOMPARE(chan->CheckState(), 0);
      // For a yes on type 17 or 30, the channel at index i has number i; channel 0 is captioned
      // "Channel 1".
      if (yes && type != 3) QCOMPARE(chan->DataAs<korvel::TChan>()->Number(), uint16_t(i));
    }
  }

  // A type typed on the instrument page reaches its channels.
  void instrumentEditsReachChannels() {
    TreeNode* chan = ChannelOn("COM7", 3, 2);
    TreeNode* dev = chan->Parent();
    Select(dev);
    auto* se1 = On<QSpinBox>("fDev", "SE1");
    se1->clear();
    // An emptied SE1 leaves the type at 3.
    QCOMPARE(dev->DataAs<korvel::TDev>()->DeviceType(), 3);
    QTest::keyClicks(se1, "5");
    QCOMPARE(dev->DataAs<korvel::TDev>()->DeviceType(), 5);
    // Typing "5" changes the type on the instrument and on its bound channel alike.
    QCOMPARE(chan->DataAs<korvel::TChan>()->DeviceType(), 5);
  }

  // A polling pass holds the port lock: the check waits for it, showing "Ждите...", and
  // answers once the pass let go.
  void checkWaitsForTheHeldPortLock() {
    TreeNode* dev = ChannelOn("COM7", 3, 2)->Parent();
    Select(dev);
    auto* memo = On<QPlainTextEdit>("fDev", "Memo1");
    // Holding the port's named lock from the test occupies the port as a polling pass would.
    auto pass = std::make_unique<platform::NamedLockGuard>(port_->DataAs<korvel::TCOM>()->PortLock());
    QTest::mouseClick(On<QPushButton>("fDev", "Button1"), Qt::LeftButton);
    // The exchange flag shows the check has started and is waiting.
    QTRY_VERIFY(korvel::Notifier().SingleExchange());
    QTest::qWait(300);  // a check that did not wait would have answered by now
    QCOMPARE(memo->toPlainText(), QStringLiteral("Ждите..."));
    // While the lock is held, no request reaches COM7.
    QCOMPARE(sim_->RequestCount("COM7"), uint64_t(0));
    // Releasing the lock lets the check talk to the meter and report.
    pass.reset();
    QVERIFY(WorkerEnds(Page("fDev")));
    QTRY_VERIFY(memo->toPlainText().startsWith(QStringLiteral("Ok! На связи ")));
  }

  void instrumentCheckShowsWaitThenResult() {
    Select(ChannelOn("COM7", 3, 2)->Parent());
    auto* memo = On<QPlainTextEdit>("fDev", "Memo1");
    QTest::mouseClick(On<QPushButton>("fDev", "Button1"), Qt::LeftButton);
    // The wait text is there right after the click, before the worker ends.
    QCOMPARE(memo->toPlainText(), QStringLiteral("Ждите..."));
    QVERIFY(WorkerEnds(Page("fDev")));
    QTRY_VERIFY(memo->toPlainText().startsWith(QStringLiteral("Ok! На связи ")));
  }
  // The chart draws the channel's ring: a stretch that was not good breaks the line and
  // leaves a mark; a value set later reaches the chart without another selection.
  void channelTrendBreaksWhereNotGood() {
    TreeNode* node = ChannelOn("COM7", 3, 2);
    auto chan = node->DataAs<korvel::TChan>();
    // Every time is an offset from one moment; at(-50) is 50 s before it.
    const korvel::TDateTime now = korvel::Now();
    const auto at = [now](double s) { return korvel::AddSeconds(now, s); };
    korvel::TTrend& trend = chan->Trend();
    trend.AddValue(at(-50), 1);
    trend.AddValue(at(-45), 2);
    // The failure at -40 s ends the first stretch and puts a mark at (-40 s, 2), so the values
    // fall into two lines: -50 s and -45 s, then -30 s and -25 s.
    trend.AddQuality(at(-40), korvel::kQualitySensorFailure, 2);
    trend.AddValue(at(-30), 3);
    trend.AddValue(at(-25), 4);
    Select(node);
    // The chart is found on the channel page by its object name "Trend".
    auto* view = Page("fChan")->findChild<QChartView*>(QStringLiteral("Trend"));
    QVERIFY(view && view->isVisible());
    Drawn d = DrawnOn(view);
    QCOMPARE(d.lines, (QList<QList<QPointF>>{{Point(at(-50), 1), Point(at(-45), 2)},
                                             {Point(at(-30), 3), Point(at(-25), 4)}}));
    QCOMPARE(d.marks, QList<QPointF>{Point(at(-40), 2)});

    // The new value is drawn without the node being selected again.
    chan->SetValue(7.5);
    QTRY_COMPARE(DrawnOn(view).lines.size(), 3);  // a pause of over three periods before it
    d = DrawnOn(view);
    // The new line holds only the point at the channel's ValueTime.
    QCOMPARE(d.lines.back().size(), 1);
    QCOMPARE(d.lines.back().front(), Point(chan->ValueTime(), 7.5));
  }

  // The configuration reading asks in a box captioned "Подтверждение".
  void readConfigurationQuestionIsCaptioned() {
    TreeNode* dev = ChannelOn("COM11", 17, 2)->Parent();
    // The editor now asks through real message boxes instead of the scripted asker.
    OpenEditor(false);
    Select(dev);
    QString title, text;
    QTimer poll;
    // Every 20 ms the timer looks for an active modal QMessageBox; when one appears, it stops
    // itself, records the title and text, and answers No.
    connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll.stop();
      title = box->windowTitle();
      text = box->text();
      box->button(QMessageBox::No)->click();
    });
    // The timer starts before the click, so it is already running whenever the box opens,
    // including inside the box's own event loop.
    poll.start(20);
    QTest::mouseClick(On<QPushButton>("fDev", "Button2"), Qt::LeftButton);
    QVERIFY(WorkerEnds(Page("fDev")));
    QCOMPARE(title, QStringLiteral("Подтверждение"));
    QCOMPARE(text, QStringLiteral("Добавляется Tavik-40 ?"));
    // Answering No keeps the catalogue's name for type 17.
    QCOMPARE(QString::fromStdString(dev->Caption()), QString::fromStdString(Catalogue(17).name));
  }

  // A map group that is no number makes no channel, and the reading lets go of every lock.
  void faultyMapGroupLeavesNoLockHeld() {
    // A copy of the real function table with only the catalogue lookup replaced.
    korvel::SlApi faulty = korvel::RealSlApi();
    faulty.GetDeviceInfoByType = FaultyCatalogue;
    korvel::SetSlApi(&faulty);
    // The guard's deleter removes the replacement when the test returns, including an early return
    // from a failed QCOMPARE; faulty is declared first, so it outlives the guard.
    const std::unique_ptr<void, void (*)(void*)> restore(&faulty, [](void*) { korvel::SetSlApi(nullptr); });
    TreeNode* dev = ChannelOn("COM7", 3, 2)->Parent();
    Select(dev);
    QTest::mouseClick(On<QPushButton>("fDev", "Button2"), Qt::LeftButton);
    QVERIFY(WorkerEnds(Page("fDev")));
    // The refused group makes no channel: only two remain.
    QCOMPARE(Captions(dev), (std::vector<std::string>{"Channel 1", "Channel 3"}));
    QCOMPARE(tree_->Child(dev, 1)->DataAs<korvel::TChan>()->Number(), uint16_t(2));
    // try_lock succeeds only if no one holds the tree lock; it is released at once.
    QVERIFY(tree_->TreeLock.try_lock());
    tree_->TreeLock.unlock();
    platform::NamedLock& portLock = dev->DataAs<korvel::TDev>()->PortLock();
    // A zero wait succeeds only if the port's named lock is free.
    QVERIFY(portLock.TryLockFor(std::chrono::milliseconds(0)));
    portLock.Unlock();
  }
};

// QTEST_MAIN builds the application and runs every private slot, with init before and cleanup
// after each; the moc include supplies the code for the Q_OBJECT class declared in this file.
QTEST_MAIN(PagesTest)
#include "pages_test.moc"
