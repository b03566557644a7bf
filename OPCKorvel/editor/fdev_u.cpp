/*
 * The instrument page, shown for nodes of level 2: a name row, type and address fields, a hidden
 * set-points box, a check button, a configuration button and a read-only memo. Each control's
 * change goes through Apply to the node's TDev, and ShowValues puts the TDev's values back into
 * the controls. Both buttons run on the page's worker. The check posts its text to the memo. The
 * configuration read asks its questions on the window thread and waits for each answer.
 */
#include "editor/fdev_u.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/editcmd_u.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"
#include "network/notify_u.h"

using korvel::TreeNode;

// Level 2 is the level AddDeviceNode places instruments at, so Node() only yields instrument nodes
// here.
TfDev::TfDev(korvel::NetTree& tree, QWidget* parent) : TfPage(tree, 2, korvel::kDevPageMasks, parent) {
  setObjectName(QStringLiteral("fDev"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);

  Edit1_ = NameRow<korvel::TDev>(grid, "Название прибора");
  SE1_ = MakeSpin("SE1", 0, 255, 0);
  AddRow(grid, 2, "Тип прибора", SE1_, Qt::AlignLeft);
  SE2_ = MakeSpin("SE2", 0, 255, 1);
  AddRow(grid, 3, "Сетевой адрес", SE2_, Qt::AlignLeft);
  grid->setColumnStretch(1, 1);

  ChB1_ = new QCheckBox(QString::fromUtf8("Определять уставки приборов"), this);
  ChB1_->setObjectName(QStringLiteral("ChB1"));
  // It stays hidden even though it is masked: ApplyMasks only enables or disables widgets that are
  // not progress bars, and never shows them.
  ChB1_->hide();
  layout->addWidget(ChB1_);
  auto* buttons = new QHBoxLayout;
  Button1_ = MakeButton("Button1", "Проверка связи");
  Button2_ = MakeButton("Button2", "Считать конфиг.");
  buttons->addWidget(Button1_);
  buttons->addWidget(Button2_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  Memo1_ = MakeMemo();
  layout->addWidget(Memo1_, 1);

  // The binding walk after each change copies the instrument's values into its channels.
  NumberField(SE1_, &korvel::TDev::SetDeviceType);
  NumberField(SE2_, &korvel::TDev::SetAddress);
  // setChecked in ShowValues also fires toggled; Apply ignores it while the editor has set the
  // filling flag.
  connect(ChB1_, &QCheckBox::toggled, this, [this](bool on) {
    Apply([on](TreeNode& node) {
      node.DataAs<korvel::TDev>()->SetReadSetPoints(on);
      return true;
    });
  });
  connect(Button1_, &QPushButton::clicked, this, &TfDev::Button1Click);
  connect(Button2_, &QPushButton::clicked, this, &TfDev::Button2Click);

  // The worker is made at the first button press.
  SetMaskedControls({Edit1_, SE1_, SE2_, Button1_, Memo1_, ChB1_, Button2_});
}

// Waits, serving the window thread, so a running check or configuration read cannot post into or
// ask through a page that is going away.
TfDev::~TfDev() { EndWorker(); }

void TfDev::ShowValues(TreeNode* node) {
  const auto dev = node->DataAs<korvel::TDev>();
  // A node whose data is not a TDev leaves the controls as they were.
  if (!dev) return;
  Memo1_->clear();
  Edit1_->setText(QString::fromStdString(dev->Name()));
  SE1_->setValue(dev->DeviceType());
  SE2_->setValue(dev->Address());
  ChB1_->setChecked(dev->ReadSetPoints());
  // The name row's hint is the only one on this page; a refusal shown for the previous node is
  // cleared.
  findChild<QLabel*>(QStringLiteral("NameHint"))->hide();
}

void TfDev::Button1Click() {
  RunCheck(Memo1_, [](TreeNode& node) {
    std::string text;
    // The memo shows only the text TestInstrument fills in.
    korvel::TestInstrument(*node.DataAs<korvel::TDev>(), &text);
    return text;
  });
}

void TfDev::Button2Click() {
  const auto node = Node();
  if (!node) return;
  korvel::NetTree& tree = tree_;
  // The captured shared pointer keeps the node alive for the whole read, even if it leaves the
  // tree meanwhile.
  Worker().RunJob([this, &tree, node] {
    korvel::Notifier().SingleExState(true);
    // The question is the window thread's; without one to ask, the answer is No.
    const auto askYes = [this](const std::string& question) {
      bool yes = false;
      // `yes` is read as soon as this call returns, so the answer must be in by then.
      platform::InvokeOnOwner(korvel::Notifier().ApplicationTarget(),
                              [&] { yes = Ask(QString::fromStdString(question)); });
      return yes;
    };
    korvel::ReadConfiguration(tree, node.get(), askYes);
    korvel::Notifier().SingleExState(false);
  });
}
