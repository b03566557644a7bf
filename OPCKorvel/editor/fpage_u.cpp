/*
 * The base of the property pages. A page holds the shown node weakly and takes it back through
 * Node() only while it is attached and at the page's level. Edits run Apply: under TreeLock the
 * change runs, then RebindBelow, and a tree change is sent after the lock is released. Editor
 * notifications update the four state values, which then go through the mask table onto the
 * controls. Long jobs go to a worker made on demand, and EndWorker waits for it while serving the
 * window thread.
 */
#include "editor/fpage_u.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "editor/editcmd_u.h"
#include "network/notify_u.h"
#include "network/thcycle_u.h"

using korvel::TreeNode;

TfPage::TfPage(korvel::NetTree& tree, int level, const korvel::PageMaskTable& masks, QWidget* parent)
    : QWidget(parent), tree_(tree), level_(level), masks_(masks) {
  // The state values as they stand: a page made after a notification still follows it.
  const korvel::EditorNotifier& n = korvel::Notifier();
  state_.editAllowed = n.EditAllowed();
  state_.singleExchange = n.SingleExchange();
  state_.cyclicExchange = n.CyclicExchange();
  state_.fullAccess = n.FullAccess();
}

TfPage::~TfPage() { EndWorker(); }

void TfPage::EndWorker() {
  // No worker was ever made, so there is nothing to wait for.
  if (!worker_) return;
  // The job may be sending to this thread: serve it until it ends.
  korvel::WaitServing([this] { return !WorkerBusy(); });
  // Reset only after the job ended, so the thread object is destroyed idle.
  worker_.reset();
}

void TfPage::ShowNode(TreeNode* node) {
  // A weak pointer keeps a node removed from the tree from being held alive by the page.
  node_ = node ? node->weak_from_this() : std::weak_ptr<TreeNode>();
  if (node) ShowValues(node);
}

void TfPage::OnEditorNotification(const platform::Message& m) {
  // The masks are reapplied only when the notification changed one of the state values.
  if (korvel::ApplyNotification(state_, m)) ApplyMasks();
}

// A zero timeout turns WaitIdle into a poll. With no worker the page is not busy.
bool TfPage::WorkerBusy() const { return worker_ && !worker_->WaitIdle(std::chrono::milliseconds(0)); }

void TfPage::SetMaskedControls(std::vector<QWidget*> controls) {
  masked_ = std::move(controls);
  ApplyMasks();
}

void TfPage::ApplyMasks() {
  const std::vector<bool> on = korvel::PageControlsOn(masks_, state_);
  // Controls and flags pair by index; any extra on either side is ignored, e.g. five controls
  // against seven flags leave the last two flags unused.
  for (size_t i = 0; i < masked_.size() && i < on.size(); ++i) {
    QWidget* w = masked_[i];
    if (!w) continue;
    if (qobject_cast<QProgressBar*>(w)) {
      w->setVisible(on[i]);
    } else {
      w->setEnabled(on[i]);
    }
  }
}

std::shared_ptr<TreeNode> TfPage::Node() const {
  auto node = node_.lock();
  // Null when the node expired, was detached, or is of another level than this page.
  return node && node->Attached() && node->Level() == level_ ? node : nullptr;
}

void TfPage::Apply(const std::function<bool(TreeNode&)>& change) {
  // Values put in while filling fire the same signals as the user's edits; this keeps them from
  // being written back.
  if (filling_) return;
  const auto node = Node();
  if (!node) return;
  {
    // The lock covers the change and the rebinding, but not TreeChange, so its receivers do not
    // run under TreeLock.
    std::lock_guard lock(tree_.TreeLock);
    // A change that did nothing rebinds nothing and sends nothing.
    if (!change(*node)) return;
    korvel::RebindBelow(tree_, node.get());
  }
  korvel::Notifier().TreeChange();
}

void TfPage::ApplyName(QLineEdit* edit, QLabel* hint, const std::function<bool(TreeNode&, const std::string&)>& set) {
  if (filling_) return;
  // Starts as taken, so when Apply does nothing (no node) the hint is hidden.
  bool taken = true;
  Apply([&](TreeNode& node) { return taken = set(node, edit->text().toStdString()); });
  hint->setVisible(!taken);
}

QLabel* TfPage::MakeHint(QWidget* parent) {
  auto* hint = new QLabel(QString::fromUtf8(korvel::kNameRefusedHint), parent);
  hint->setObjectName(QStringLiteral("NameHint"));
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("color: #b00000;"));
  hint->hide();
  return hint;
}

void TfPage::PostText(QPlainTextEdit* memo, const std::string& text) {
  // Queued to the memo's thread, so posts from the worker arrive in order; each one replaces the
  // memo's whole text.
  QMetaObject::invokeMethod(memo, [memo, t = QString::fromStdString(text)] { memo->setPlainText(t); },
                            Qt::QueuedConnection);
}

void TfPage::RunCheck(QPlainTextEdit* memo, std::function<std::string(TreeNode&)> check) {
  memo->setPlainText(QString::fromUtf8("Ждите..."));
  // Taken on the window thread; a null node is carried into the job, which then posts the error
  // text.
  const auto node = Node();
  Worker().RunJob([this, memo, node, check = std::move(check)] {
    korvel::Notifier().SingleExState(true);
    PostText(memo, node ? check(*node) : std::string("Ошибка программы!"));
    korvel::Notifier().SingleExState(false);
  });
}

QPushButton* TfPage::MakeButton(const char* name, const char* caption) {
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(QLatin1String(name));
  return button;
}

QSpinBox* TfPage::MakeSpin(const char* name, int min, int max, int shown) {
  auto* spin = new QSpinBox(this);
  spin->setObjectName(QLatin1String(name));
  // The range is set before the value, so a shown value such as 255 is not clamped to the default
  // range of 0 to 99.
  spin->setRange(min, max);
  spin->setValue(shown);
  return spin;
}

QPlainTextEdit* TfPage::MakeMemo() {
  auto* memo = new QPlainTextEdit(this);
  memo->setObjectName(QStringLiteral("Memo1"));
  memo->setReadOnly(true);
  return memo;
}

QLineEdit* TfPage::MakeNameEdit() {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QStringLiteral("Edit1"));
  edit->setMaxLength(255);  // a short text
  return edit;
}

void TfPage::AddRow(QGridLayout* grid, int row, const char* caption, QWidget* control, Qt::Alignment align) {
  // With no caption only column 1 is filled, as for the hint row under the name.
  if (caption) grid->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0);
  grid->addWidget(control, row, 1, align);
}

korvel::TThreadSingle& TfPage::Worker() {
  if (!worker_) worker_ = std::make_unique<korvel::TThreadSingle>();
  return *worker_;
}
