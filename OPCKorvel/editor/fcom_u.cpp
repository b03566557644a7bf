/*
 * Port property page for level-1 nodes: port name and baud rate choices, the instrument search
 * range, a connection test, the instrument search with cancel and progress, and a diagnostics box.
 * Field changes reach the TCOM through Apply, and the port caption is rebuilt from the name and
 * rate. The search runs SearchInstruments on the page worker with cancel_ as its flag; its
 * progress and its end reach the widgets only through queued calls on the window thread. A timer
 * refreshes the diagnostics every 500 ms while the page is visible.
 */
#include "editor/fcom_u.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/editcmd_u.h"
#include "editor/itemslib_u.h"
#include "network/com_u.h"
#include "network/exchange_u.h"
#include "network/notify_u.h"
#include "network/portdiag_u.h"
#include "network/sl_api.h"
#include "platform/port_map.h"

using korvel::TreeNode;

namespace {

constexpr int kListedPorts = 40;
constexpr int kDiagRefreshMs = 500;
// Baud rates offered; each list item keeps its rate as item data.
constexpr int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};

}  // namespace

TfCOM::TfCOM(korvel::NetTree& tree, QWidget* parent) : TfPage(tree, 1, korvel::kComPageMasks, parent) {
  setObjectName(QStringLiteral("fCOM"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);

  CB1_ = new QComboBox(this);
  CB1_->setObjectName(QStringLiteral("CB1"));
  grid->addWidget(new QLabel(QString::fromUtf8("COM-порт"), this), 0, 0);
  grid->addWidget(CB1_, 0, 1);
  CB2_ = new QComboBox(this);
  CB2_->setObjectName(QStringLiteral("CB2"));
  for (int rate : kRates) CB2_->addItem(QString::number(rate), rate);
  grid->addWidget(new QLabel(QString::fromUtf8("Скорость обмена"), this), 1, 0);
  grid->addWidget(CB2_, 1, 1);

  // Search range: the first address is 1…255 and starts at 1, the last is 0…255 and starts at 255;
  // Button2Click refuses a last address below the first.
  SE1_ = MakeSpin("SE1", 1, 255, 1);
  SE2_ = MakeSpin("SE2", 0, 255, 255);
  auto* range = new QHBoxLayout;
  range->addWidget(SE1_);
  range->addWidget(new QLabel(QStringLiteral("..."), this));
  range->addWidget(SE2_);
  range->addStretch(1);
  grid->addWidget(new QLabel(QString::fromUtf8("Диапазон поиска"), this), 2, 0);
  grid->addLayout(range, 2, 1);
  grid->setColumnStretch(1, 1);

  ChB1_ = new QCheckBox(QString::fromUtf8("Считывать значения из приборов"), this);
  ChB1_->setObjectName(QStringLiteral("ChB1"));
  // The box is hidden, yet toggling it still checks or unchecks the port.
  ChB1_->hide();
  layout->addWidget(ChB1_);

  auto* buttons = new QHBoxLayout;
  Button1_ = MakeButton("Button1", "Проверка связи");
  Button2_ = MakeButton("Button2", "Поиск приборов");
  Button3_ = MakeButton("Button3", "Отмена");
  Button3_->hide();
  buttons->addWidget(Button1_);
  buttons->addWidget(Button2_);
  buttons->addWidget(Button3_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  Gauge1_ = new QProgressBar(this);
  Gauge1_->setObjectName(QStringLiteral("Gauge1"));
  Gauge1_->setRange(0, 100);
  layout->addWidget(Gauge1_);
  layout->addWidget(MakeDiagnostics());
  Memo1_ = MakeMemo();
  layout->addWidget(Memo1_, 1);

  FillPortNames();

  connect(CB1_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    // The item data is the bare upper-case name, even where the item text shows a mapping.
    const std::string name = CB1_->itemData(index).toString().toStdString();
    Apply([&](TreeNode& node) {
      // A rejected name leaves the caption unchanged and returns false to Apply.
      if (!node.DataAs<korvel::TCOM>()->SetPortName(name)) return false;
      SetCaption(node);
      return true;
    });
  });
  connect(CB2_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    // Every offered rate fits in uint16_t; the highest, 57600, is below 65536.
    const auto rate = static_cast<uint16_t>(CB2_->itemData(index).toInt());
    Apply([&](TreeNode& node) {
      node.DataAs<korvel::TCOM>()->SetBaudRate(rate);
      SetCaption(node);
      return true;
    });
  });
  NumberField(SE1_, &korvel::TCOM::SetSearchFirst);
  NumberField(SE2_, &korvel::TCOM::SetSearchLast);
  connect(ChB1_, &QCheckBox::toggled, this, [this](bool on) {
    Apply([on](TreeNode& node) {
      // Only the port and its own node change; unlike ApplyNodeCheck, nothing is pushed down to
      // its instruments or up to its ancestors.
      node.DataAs<korvel::TCOM>()->SetCheckState(on ? 1 : 0);
      node.SetCheckState(on ? 1 : 0);
      return true;
    });
  });
  connect(Button1_, &QPushButton::clicked, this, &TfCOM::Button1Click);
  connect(Button2_, &QPushButton::clicked, this, &TfCOM::Button2Click);
  connect(Button3_, &QPushButton::clicked, this, &TfCOM::Button3Click);

  Worker();
  SetMaskedControls({CB1_, CB2_, Button1_, Memo1_, SE1_, SE2_, Button2_, Gauge1_, ChB1_});
}

TfCOM::~TfCOM() {
  // The flag is raised and serlink asked to stop before the worker is ended, so a running search
  // stops at its next address.
  cancel_ = true;
  if (const auto node = Node()) korvel::Sl().StopSearchAvailableDevices(korvel::HandleOf(node->DataAs<korvel::TCOM>()->Link()));
  EndWorker();
}

QGroupBox* TfCOM::MakeDiagnostics() {
  auto* box = new QGroupBox(QString::fromUtf8("Диагностика порта"), this);
  box->setObjectName(QStringLiteral("Diagnostics"));
  auto* grid = new QGridLayout(box);
  const auto value = [&](const QString& name) {
    auto* label = new QLabel(box);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  };
  // Counters in two columns of caption and value.
  int i = 0;
  for (const korvel::PortCounter& c : korvel::kPortCounters) {
    // Two counters per row: counter 0 takes columns 0–1, counter 1 takes columns 2–3, and counter
    // 2 starts the next row. diagValues_ keeps the order of kPortCounters, which ShowDiagnostics
    // relies on.
    const int row = i / 2, column = (i % 2) * 2;
    grid->addWidget(new QLabel(QString::fromUtf8(c.caption), box), row, column);
    diagValues_.push_back(value(QStringLiteral("Diag") + QString::fromUtf8(c.name)));
    grid->addWidget(diagValues_.back(), row, column + 1, Qt::AlignRight);
    ++i;
  }
  // The first free row: with 5 counters, (5+1)/2 = 3.
  int row = (i + 1) / 2;
  grid->addWidget(new QLabel(QString::fromUtf8("Длительность прохода"), box), row, 0);
  diagPass_ = value(QStringLiteral("DiagLastPassMs"));
  grid->addWidget(diagPass_, row, 1, Qt::AlignRight);
  // Beside the counters it clears: the operator resets them to watch a line after a change.
  auto* reset = new QPushButton(QString::fromUtf8("Сбросить"), box);
  reset->setObjectName(QStringLiteral("DiagReset"));
  grid->addWidget(reset, row, 3, Qt::AlignRight);
  ++row;
  grid->addWidget(new QLabel(QString::fromUtf8("Последний результат"), box), row, 0);
  diagResult_ = value(QStringLiteral("DiagLastResult"));
  diagResult_->setWordWrap(true);
  grid->addWidget(diagResult_, row, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  connect(reset, &QPushButton::clicked, this, [this] {
    if (const auto node = Node()) node->DataAs<korvel::TCOM>()->Diagnostics()->Reset();
    ShowDiagnostics();
  });
  diagTimer_ = new QTimer(this);
  diagTimer_->setInterval(kDiagRefreshMs);
  connect(diagTimer_, &QTimer::timeout, this, [this] {
    if (isVisible()) ShowDiagnostics();
  });
  diagTimer_->start();
  return box;
}

void TfCOM::ShowDiagnostics() {
  const auto node = Node();
  const auto port = node ? node->DataAs<korvel::TCOM>() : nullptr;
  // With no node or no port, an empty snapshot is shown.
  const korvel::PortDiagSnapshot s = port ? port->Diagnostics()->Snapshot() : korvel::PortDiagSnapshot{};
  for (size_t i = 0; i < diagValues_.size(); ++i) {
    // Each counter is read through its member pointer into the label at the same index.
    diagValues_[i]->setText(QString::number(s.*korvel::kPortCounters[i].field));
  }
  // Before the first pass, dashes stand in for the time and the result.
  if (s.passes == 0) {
    diagPass_->setText(QString::fromUtf8("—"));
    diagResult_->setText(QString::fromUtf8("—"));
    return;
  }
  // Shown with one decimal: 12.34 appears as 12.3 мс.
  diagPass_->setText(QString::fromUtf8("%1 мс").arg(s.lastPassMs, 0, 'f', 1));
  diagResult_->setText(QStringLiteral("%1: %2").arg(s.lastResult).arg(QString::fromStdString(korvel::LastResultText(s))));
}

void TfCOM::FillPortNames() {
  // COM1 … COM40 as always; a name the port map knows shows where it goes, and one beyond
  // the forty is listed too, so that an operator finds the line he mapped.
  for (int i = 1; i <= kListedPorts; ++i) {
    const QString name = QStringLiteral("COM%1").arg(i);
    CB1_->addItem(name, name);
  }
  // Each name in the port map is upper-cased. An existing COM1…COM40 entry is retitled "NAME →
  // path" and keeps its data; any other name is appended.
  const platform::PortMap map = platform::PortMap::Load();
  for (const std::string& key : map.Names()) {
    const QString name = QString::fromStdString(key).toUpper();
    const QString shown = QStringLiteral("%1 → %2").arg(name, QString::fromStdString(map.DevicePath(key, 0)));
    const int at = CB1_->findData(name);
    if (at >= 0) {
      CB1_->setItemText(at, shown);
    } else {
      CB1_->addItem(shown, name);
    }
  }
}

void TfCOM::SetCaption(TreeNode& node) {
  const auto port = node.DataAs<korvel::TCOM>();
  node.SetCaption(korvel::PortCaption(port->PortName(), port->BaudRate()));
}

void TfCOM::ShowValues(TreeNode* node) {
  const auto port = node->DataAs<korvel::TCOM>();
  if (!port) return;
  Memo1_->clear();
  // A name or rate missing from the lists gives index -1, which clears the selection; the change
  // handlers ignore -1, so nothing is written back to the port.
  CB1_->setCurrentIndex(CB1_->findData(QString::fromStdString(port->PortName())));
  CB2_->setCurrentIndex(CB2_->findData(static_cast<int>(port->BaudRate())));
  SE1_->setValue(port->SearchFirst());
  SE2_->setValue(port->SearchLast());
  ChB1_->setChecked(port->CheckState() != 0);
  ShowDiagnostics();
}

void TfCOM::Button1Click() {
  korvel::NetTree& tree = tree_;
  // The tree is captured by reference for TestPort.
  RunCheck(Memo1_, [&tree](TreeNode& node) {
    std::string text;
    korvel::TestPort(*node.DataAs<korvel::TCOM>(), &tree, &text);
    return text;
  });
}

void TfCOM::Button2Click() {
  const auto node = Node();
  // With no node, or a last address below the first, nothing starts.
  if (!node || SE2_->value() < SE1_->value()) return;
  Gauge1_->setValue(0);
  Gauge1_->setVisible(true);
  Button3_->setVisible(true);
  cancel_ = false;
  korvel::NetTree& tree = tree_;
  // The range is read here on the window thread; both values fit in uint8_t because the spin boxes
  // stop at 255.
  const auto first = static_cast<uint8_t>(SE1_->value());
  const auto last = static_cast<uint8_t>(SE2_->value());
  Worker().RunJob([this, &tree, node, first, last] {
    // Progress is posted with a queued call, so the gauge is set on the window thread and never
    // from the worker.
    korvel::SearchInstruments(tree, node.get(), first, last, cancel_, [this](int percent) {
      QMetaObject::invokeMethod(Gauge1_, [this, percent] { Gauge1_->setValue(percent); }, Qt::QueuedConnection);
    });
    // Only the cancel button is hidden when the search returns; the gauge keeps its last value.
    QMetaObject::invokeMethod(Button3_, [this] { Button3_->hide(); }, Qt::QueuedConnection);
  });
}

void TfCOM::Button3Click() {
  cancel_ = true;
  // The same stop as in the destructor, without ending the worker.
  if (const auto node = Node()) korvel::Sl().StopSearchAvailableDevices(korvel::HandleOf(node->DataAs<korvel::TCOM>()->Link()));
}
