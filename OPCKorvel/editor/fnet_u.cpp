/*
 * The network page, shown for level-0 nodes. It has three text fields, each with its own refusal
 * hint, a port-search button and a progress bar. Each keystroke goes through ApplyName to the
 * node's TNet. The search asks first, then runs SearchPorts on the page's worker. The library
 * reports progress as messages to the page's QtMessagePump, which hands them to OnProgress to move
 * the bar.
 */
#include "editor/fnet_u.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/editcmd_u.h"
#include "editor/qt_message_pump.h"
#include "network/net_u.h"

using korvel::TreeNode;

namespace {

constexpr int kMaxText = 255;

// The label is the field's buddy, so its mnemonic focuses the field. Both widgets are owned by
// `page` and stacked in `layout` in order.
QLineEdit* AddField(QVBoxLayout* layout, QWidget* page, const char* name, const char* caption) {
  auto* label = new QLabel(QString::fromUtf8(caption), page);
  auto* edit = new QLineEdit(page);
  edit->setObjectName(QLatin1String(name));
  edit->setMaxLength(kMaxText);
  label->setBuddy(edit);
  layout->addWidget(label);
  layout->addWidget(edit);
  return edit;
}

}  // namespace

TfNet::TfNet(korvel::NetTree& tree, QWidget* parent) : TfPage(tree, 0, korvel::kNetPageMasks, parent) {
  setObjectName(QStringLiteral("fNet"));
  auto* layout = new QVBoxLayout(this);
  Edit1_ = AddField(layout, this, "Edit1", "Название компьютера");
  // Each field has a hint of its own, so a refused address does not show under the name.
  QLabel* hint1 = MakeHint(this);
  layout->addWidget(hint1);
  Edit2_ = AddField(layout, this, "Edit2", "IP - адрес");
  QLabel* hint2 = MakeHint(this);
  layout->addWidget(hint2);
  Edit3_ = AddField(layout, this, "Edit3", "Маска подсети");
  QLabel* hint3 = MakeHint(this);
  layout->addWidget(hint3);
  layout->addSpacing(8);
  Button1_ = new QPushButton(QString::fromUtf8("Поиск COM-портов"), this);
  Button1_->setObjectName(QStringLiteral("Button1"));
  layout->addWidget(Button1_, 0, Qt::AlignLeft);
  Gauge1_ = new QProgressBar(this);
  Gauge1_->setObjectName(QStringLiteral("Gauge1"));
  Gauge1_->setRange(0, 100);
  layout->addWidget(Gauge1_);
  layout->addStretch(1);

  // The caption follows the name with every keystroke.
  connect(Edit1_, &QLineEdit::textChanged, this, [this, hint1] {
    ApplyName(Edit1_, hint1, [](TreeNode& node, const std::string& text) {
      const auto net = node.DataAs<korvel::TNet>();
      // A refused name returns false: nothing is rebound, no tree change is sent and the hint
      // shows. The caption takes the name as the object stored it, not the raw text.
      if (!net->SetName(text)) return false;
      node.SetCaption(net->Name());
      return true;
    });
  });
  connect(Edit2_, &QLineEdit::textChanged, this, [this, hint2] {
    // The setter's answer alone decides the hint; the caption is not touched.
    ApplyName(Edit2_, hint2,
              [](TreeNode& node, const std::string& text) { return node.DataAs<korvel::TNet>()->SetIpAddress(text); });
  });
  connect(Edit3_, &QLineEdit::textChanged, this, [this, hint3] {
    ApplyName(Edit3_, hint3,
              [](TreeNode& node, const std::string& text) { return node.DataAs<korvel::TNet>()->SetSubnetMask(text); });
  });
  connect(Button1_, &QPushButton::clicked, this, &TfNet::Button1Click);

  // The pump exists before any job starts, so its id can go with the first search.
  progress_ = std::make_unique<QtMessagePump>([this](const platform::Message& m) { return OnProgress(m); });
  // Unlike the instrument page, the worker is made here, ahead of the first search.
  Worker();
  // The gauge is a progress bar, so the masks show or hide it instead of disabling it.
  SetMaskedControls({Edit1_, Button1_, Gauge1_, Edit2_, Edit3_});
}

// A search still running may be sending progress to progress_ and Gauge1_; this waits, serving,
// while both still exist.
TfNet::~TfNet() { EndWorker(); }

void TfNet::ShowValues(TreeNode* node) {
  const auto net = node->DataAs<korvel::TNet>();
  if (!net) return;
  Edit1_->setText(QString::fromStdString(net->Name()));
  Edit2_->setText(QString::fromStdString(net->IpAddress()));
  Edit3_->setText(QString::fromStdString(net->SubnetMask()));
  // Hides all three hints at once.
  for (QLabel* hint : findChildren<QLabel*>(QStringLiteral("NameHint"))) hint->hide();
}

void TfNet::Button1Click() {
  const auto node = Node();
  if (!node) return;
  // Declining leaves the gauge and the tree untouched.
  if (!Ask(QString::fromUtf8("Выполнить поиск доступных COM-портов?\nТекущая настройка сети будет заменена!"))) return;
  Gauge1_->setValue(0);
  korvel::NetTree& tree = tree_;
  const platform::TargetId target = progress_->Id();
  // The job does not capture `this`: its only way back to the page is progress messages sent to
  // `target`.
  Worker().RunJob([&tree, node, target] { korvel::SearchPorts(tree, node.get(), target); });
}

intptr_t TfNet::OnProgress(const platform::Message& m) {
  // Registered once, at the first message; the id is compared against every message the pump
  // delivers.
  static const platform::MessageId kProgress = platform::RegisterMessage("SX_SearchAvailableCOMPorts");
  // Other messages are ignored, and every message is answered with 0.
  if (m.id == kProgress) Gauge1_->setValue(korvel::PortSearchPercent(m.wparam));
  return 0;
}
