// The property pages inside the editor, against the simulator on pseudo-terminals: edits that
// follow every keystroke, names refused at entry, the masks while a worker runs, the searches.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "editor/editcmd_u.h"
#include "editor/fnet_u.h"
#include "editor/itemslib_u.h"
#include "editor/net_tree_model.h"
#include "editor/nettree_u.h"
#include "editor/qt_message_pump.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/net_u.h"
#include "network/notify_u.h"
#include "simulator.h"
#include "temp_dir.h"

using korvel::TreeNode;

namespace {

constexpr int kWorkerWait = 60000;  // ms; a search of 256 ports pauses 0.4 s in all

// The simulator's lines at their pseudo-terminals; every other name at a path that does not
// exist, so that the machine's own serial ports stay out of the searches.
bool WriteClosedPortMap(const korvel::sim::Simulator& sim, const std::filesystem::path& file) {
  std::ofstream out(file);
  out << "[Ports]\n";
  const auto lines = sim.PortMap();
  for (int i = 1; i <= 256; ++i) {
    const std::string name = "COM" + std::to_string(i);
    const auto it = lines.find(name);
    out << name << "=" << (it != lines.end() ? it->second : "/nonexistent/korvel-tty" + std::to_string(i)) << "\n";
  }
  return static_cast<bool>(out);
}

korvel::sim::InstrumentConfig Meter(uint8_t address, uint16_t type) {
  korvel::sim::InstrumentConfig c;
  c.address = address;
  c.type = type;
  c.defaultValue.value = 1.5;
  return c;
}

}  // namespace

class PagesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<korvel::NetTree> tree_, ext_;
  std::unique_ptr<QtMessagePump> pump_;
  std::unique_ptr<TfrmNetTree> editor_;
  std::unique_ptr<korvel::sim::Simulator> sim_;
  std::unique_ptr<TempDir> dir_;
  TreeNode *net_ = nullptr, *port_ = nullptr;
  QStringList asked_;
  bool answer_ = true;

  QTreeView* View() const { return editor_->findChild<QTreeView*>(QStringLiteral("Tree")); }
  void Select(TreeNode* node) { View()->setCurrentIndex(editor_->Model()->IndexOf(node)); }
  template <class W>
  W* On(const char* page, const char* name) const {
    QWidget* p = editor_->findChild<QWidget*>(QLatin1String(page));
    return p ? p->findChild<W*>(QLatin1String(name)) : nullptr;
  }
  TfPage* Page(const char* name) const { return editor_->findChild<TfPage*>(QLatin1String(name)); }
  bool WorkerEnds(TfPage* page) {
    return QTest::qWaitFor([&] { return !page->WorkerBusy() && !korvel::Notifier().SingleExchange(); }, kWorkerWait);
  }
  std::vector<std::string> PortCaptions() const {
    std::vector<std::string> out;
    for (const auto& n : tree_->Children(net_)) out.push_back(n->Caption());
    return out;
  }

 private slots:
  void init() {
    korvel::Notifier().Reset();
    sim_ = std::make_unique<korvel::sim::Simulator>();
    dir_ = std::make_unique<TempDir>();
    QVERIFY(sim_->AddInstrument("COM7", Meter(2, 3)));
    QVERIFY(sim_->AddInstrument("COM9", Meter(5, 3)));
    QVERIFY(WriteClosedPortMap(*sim_, *dir_ / "ports.ini"));
    setenv("SERLINK_PORTS", (*dir_ / "ports.ini").c_str(), 1);
    QVERIFY(sim_->Start());

    tree_ = std::make_unique<korvel::NetTree>();
    ext_ = std::make_unique<korvel::NetTree>();
    net_ = korvel::AddNetNode(*tree_);
    port_ = korvel::AddPortNode(*tree_, net_);
    korvel::AddDeviceNode(*tree_, port_);

    editor_ = std::make_unique<TfrmNetTree>(*tree_, *ext_);
    pump_ = std::make_unique<QtMessagePump>(
        [this](const platform::Message& m) { return editor_->OnEditorNotification(m); });
    korvel::Notifier().SetApplicationTarget(pump_->Id());
    tree_->SetOwner(pump_->Id());
    asked_.clear();
    answer_ = true;
    editor_->SetAsker([this](const QString& q) {
      asked_ << q;
      return answer_;
    });
    editor_->resize(900, 500);
    editor_->ShowEditor(true, korvel::ProjectStateKind::kSaved);
    editor_->SetTreeVisible(true);
    korvel::Notifier().AccessState(true);
    View()->expandAll();
    QVERIFY(QTest::qWaitForWindowExposed(editor_.get()));
  }

  void cleanup() {
    for (TfPage* page : editor_->findChildren<TfPage*>()) QVERIFY(WorkerEnds(page));
    editor_.reset();
    pump_.reset();
    korvel::Notifier().Reset();
    tree_.reset();
    ext_.reset();
    sim_.reset();
    unsetenv("SERLINK_PORTS");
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
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kSaved);
  }

  void networkNameFollowsEveryKeystroke() {
    Select(net_);
    QLineEdit* edit = On<QLineEdit>("fNet", "Edit1");
    edit->clear();
    QCOMPARE(net_->Caption(), std::string());
    const QString typed = QStringLiteral("Цех 2");
    for (int i = 0; i < typed.size(); ++i) {
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, typed.mid(i, 1), Qt::NoModifier);
      QCOMPARE(QString::fromStdString(net_->Caption()), typed.left(i + 1));
    }
    QCOMPARE(net_->DataAs<korvel::TNet>()->Name(), typed.toStdString());
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kModified);
  }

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
    const std::string record = net->SaveToRecord();
    const std::string caption = net_->Caption();
    QLineEdit* edit = On<QLineEdit>("fNet", field.toLatin1().constData());
    edit->setText(text);
    QCOMPARE(net->SaveToRecord(), record);
    QCOMPARE(net_->Caption(), caption);
    QCOMPARE(korvel::Notifier().Project(), korvel::ProjectStateKind::kSaved);
    bool hintShown = false;
    for (QLabel* hint : Page("fNet")->findChildren<QLabel*>(QStringLiteral("NameHint"))) hintShown |= hint->isVisible();
    QVERIFY(hintShown);
    // A good text takes again and the hint goes.
    edit->setText(field == "Edit1" ? QStringLiteral("Цех 3") : QStringLiteral("10.0.0.3"));
    for (QLabel* hint : Page("fNet")->findChildren<QLabel*>(QStringLiteral("NameHint"))) QVERIFY(!hint->isVisible());
  }

  void portSearchAnsweredNoChangesNothing() {
    Select(net_);
    answer_ = false;
    QTest::mouseClick(On<QPushButton>("fNet", "Button1"), Qt::LeftButton);
    QCOMPARE(asked_,
             QStringList{QStringLiteral("Выполнить поиск доступных COM-портов?\nТекущая настройка сети будет заменена!")});
    QVERIFY(!Page("fNet")->WorkerBusy());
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
    QVERIFY(!gauge->isVisible());
    struct Seen {
      bool button, edit, gauge, tree;
    };
    std::vector<Seen> seen;
    // The library's progress (the bar's reset to 0 comes before the worker starts).
    connect(gauge, &QProgressBar::valueChanged, this, [&](int value) {
      if (value > 0) seen.push_back({button->isEnabled(), edit->isEnabled(), gauge->isVisible(), View()->isEnabled()});
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WorkerEnds(page));
    QTRY_COMPARE(gauge->value(), 100);
    QVERIFY(!seen.empty());
    for (const Seen& s : seen) {
      QVERIFY(!s.button && !s.edit && !s.tree);
      QVERIFY(s.gauge);
    }
    QCOMPARE(PortCaptions(), (std::vector<std::string>{"COM7/9600", "COM9/9600"}));
    QCOMPARE(tree_->Child(net_, 0)->DataAs<korvel::TCOM>()->PortName(), std::string("COM7"));
    // Idle again: the bar hides, the controls come back, the page still shows the network.
    QVERIFY(!gauge->isVisible());
    QVERIFY(button->isEnabled() && edit->isEnabled());
    QVERIFY(page->isVisible());
  }
};

QTEST_MAIN(PagesTest)
#include "pages_test.moc"
