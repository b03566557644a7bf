/*
 * Channel property page for level-3 nodes. The constructor builds the form and wires each field to
 * a TChan setter through the page's Apply and NumberField helpers. ShowValues fills the fields and
 * the trend from the selected channel, and the test button runs a one-value read through RunCheck
 * into the memo. The worker is started in the constructor and ended in the destructor.
 */
#include "editor/fchan_u.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/ftrend_u.h"
#include "network/chan_u.h"
#include "network/exchange_u.h"
#include "network/notify_u.h"

using korvel::TreeNode;

TfChan::TfChan(korvel::NetTree& tree, QWidget* parent) : TfPage(tree, 3, korvel::kChanPageMasks, parent) {
  setObjectName(QStringLiteral("fChan"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);

  Edit1_ = NameRow<korvel::TChan>(grid, "Название канала");
  // Reading number 0…255 starting at 0; poll period 0…10000 starting at 180.
  SE1_ = MakeSpin("SE1", 0, 255, 0);
  AddRow(grid, 2, "Адрес канала", SE1_, Qt::AlignLeft);
  SE2_ = MakeSpin("SE2", 0, 10000, 180);
  auto* period = new QHBoxLayout;
  period->addWidget(SE2_);
  period->addWidget(new QLabel(QString::fromUtf8(", c"), this));
  period->addStretch(1);
  grid->addWidget(new QLabel(QString::fromUtf8("Периодичность опроса"), this), 3, 0);
  grid->addLayout(period, 3, 1);
  grid->setColumnStretch(1, 1);

  ChBx1_ = new QCheckBox(QString::fromUtf8("Сохранять данные в БД"), this);
  ChBx1_->setObjectName(QStringLiteral("ChBx1"));
  // The box is hidden but still connected, so setting it in ShowValues still emits toggled.
  ChBx1_->hide();
  layout->addWidget(ChBx1_);
  Button1_ = MakeButton("Button1", "Проверка связи");
  layout->addWidget(Button1_, 0, Qt::AlignLeft);
  Memo1_ = MakeMemo();
  layout->addWidget(Memo1_, 1);
  Trend_ = new TTrendView(this);
  layout->addWidget(Trend_, 4);

  NumberField(SE1_, &korvel::TChan::SetNumber);
  NumberField(SE2_, &korvel::TChan::SetPeriod);  // also the next poll
  connect(ChBx1_, &QCheckBox::toggled, this, [this](bool on) {
    Apply([on](TreeNode& node) {
      node.DataAs<korvel::TChan>()->SetSaveToDb(on);
      return true;
    });
  });
  connect(Button1_, &QPushButton::clicked, this, &TfChan::Button1Click);

  Worker();
  SetMaskedControls({Edit1_, SE1_, Memo1_, Button1_, SE2_, ChBx1_});
}

TfChan::~TfChan() { EndWorker(); }

void TfChan::ShowValues(TreeNode* node) {
  const auto chan = node->DataAs<korvel::TChan>();
  if (!chan) return;
  Memo1_->clear();
  Edit1_->setText(QString::fromStdString(chan->Name()));
  SE1_->setValue(chan->Number());
  SE2_->setValue(chan->Period());
  ChBx1_->setChecked(chan->SaveToDb());
  // The name hint is found by its object name and hidden for every channel shown.
  findChild<QLabel*>(QStringLiteral("NameHint"))->hide();
  Trend_->SetChannel(chan);
}

void TfChan::Button1Click() {
  // The test's result code, the instrument type and the text that was read together produce the
  // memo text.
  RunCheck(Memo1_, [](TreeNode& node) {
    const auto chan = node.DataAs<korvel::TChan>();
    std::string text;
    const int rc = korvel::TestChannel(*chan, &text);
    return korvel::ChannelTestText(rc, chan->DeviceType(), text);
  });
}
