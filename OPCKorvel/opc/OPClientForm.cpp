/*
 * Builds the bridge window and connects it to a TOPClient. Button clicks call the bridge directly
 * on the window thread. The bridge's callbacks, which may run on its reader thread, go through a
 * shared Sink and reach the form only by queued calls. Row changes are collected in changed_, and
 * one queued RedrawChangedRows redraws a burst of them. The three option boxes are loaded from
 * options_ on each show and written back whenever the window closes.
 */
#include "opc/OPClientForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <mutex>

#include "opc/BrowseUnit.h"
#include "opc/OPClientUnit.h"
#include "shell/asker_u.h"
#include "shell/settings_u.h"

namespace korvel {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* kTitleText =
    "Настройки соединения с другими ОРС серверами для обеспечения возможности трансляции их каналов в "
    "каналы OPCKorvel";

}  // namespace

// What the reader thread may reach: the window while it lives.
struct TOPClientForm::Sink {
  std::mutex mu;
  // The form pointer is read and cleared only under mu. A callback that outlives the window finds
  // null and queues nothing.
  TOPClientForm* form = nullptr;
};

// The constructor builds the widgets, wires the buttons and interlocks, and installs the bridge
// callbacks last, once every widget they reach exists.
TOPClientForm::TOPClientForm(TOPClient& bridge, ProgramOptions& options, Asker& asker, QWidget* parent)
    : QDialog(parent), bridge_(bridge), options_(options), asker_(asker), sink_(std::make_shared<Sink>()) {
  setObjectName(QStringLiteral("OPClientForm"));
  setWindowTitle(QStringLiteral("Varnex OPC Client"));
  const auto named = [](QWidget* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
  };

  auto* title = new QLabel(QString::fromUtf8(kTitleText), this);
  title->setObjectName(QStringLiteral("TitleText"));
  title->setWordWrap(true);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  CompNameE_ = new QLineEdit(this);
  named(CompNameE_, "CompNameE");
  OPCServerName_ = new QLineEdit(this);
  named(OPCServerName_, "OPCServerName");
  OPCServerNameButton_ = new QToolButton(this);
  named(OPCServerNameButton_, "OPCServerNameButton");
  OPCServerNameButton_->setText(QStringLiteral("..."));
  auto* serverRow = new QHBoxLayout;
  serverRow->setSpacing(2);
  serverRow->addWidget(OPCServerName_, 1);
  serverRow->addWidget(OPCServerNameButton_);

  ConnectButton_ = new QPushButton(QStringLiteral("Connect"), this);
  named(ConnectButton_, "ConnectButton");
  DisconnectButton_ = new QPushButton(QStringLiteral("Disconnect"), this);
  named(DisconnectButton_, "DisconnectButton");
  BrowseButton_ = new QPushButton(QStringLiteral("Пролистать"), this);
  named(BrowseButton_, "BrowseButton");
  // Without auto-default, pressing Enter in a field does not click Connect or any other button.
  for (QPushButton* b : {ConnectButton_, DisconnectButton_, BrowseButton_}) b->setAutoDefault(false);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(ConnectButton_);
  buttonRow->addWidget(DisconnectButton_);
  buttonRow->addWidget(BrowseButton_);
  buttonRow->addStretch(1);

  ItemList_ = new QTreeWidget(this);
  named(ItemList_, "ItemList");
  // The column order matches the order in which Refresh and RedrawRow fill the texts.
  ItemList_->setHeaderLabels(
      {QStringLiteral("Элемент"), QStringLiteral("Значение"), QStringLiteral("Качество"), QStringLiteral("Время")});
  ItemList_->setRootIsDecorated(false);
  ItemList_->setUniformRowHeights(true);
  ItemList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  ItemList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ItemList_->setAllColumnsShowFocus(true);
  ItemList_->setColumnWidth(0, 220);
  ItemList_->setColumnWidth(1, 110);
  ItemList_->setColumnWidth(2, 190);

  MsgLog_ = new QListWidget(this);
  named(MsgLog_, "MsgLog");
  MsgLog_->setMinimumHeight(90);

  ch_AutoLoadLastServPar_ =
      new QCheckBox(QStringLiteral("Автозагрузка параметров последнего запущенного сервера"), this);
  named(ch_AutoLoadLastServPar_, "ch_AutoLoadLastServPar");
  ch_AutoStartOPCClient_ = new QCheckBox(QStringLiteral("АвтоConnect при входе в программу"), this);
  named(ch_AutoStartOPCClient_, "ch_AutoStartOPCClient");
  ch_OPCChannelTranslate_ =
      new QCheckBox(QStringLiteral("Отображение полученных данных как каналов OPCKorvel"), this);
  named(ch_OPCChannelTranslate_, "ch_OPCChannelTranslate");

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(QStringLiteral("Имя компьютера  подключаемого сервера ( для локальных не задаётся )"),
                               this),
                    0, 0, 1, 2);
  fields->addWidget(CompNameE_, 1, 0, 1, 2);
  fields->addWidget(new QLabel(QStringLiteral("Имя ОРС сервера"), this), 2, 0, 1, 2);
  fields->addLayout(serverRow, 3, 0, 1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addLayout(fields);
  layout->addLayout(buttonRow);
  layout->addWidget(ItemList_, 3);
  layout->addWidget(new QLabel(QStringLiteral("Сообщения"), this));
  layout->addWidget(MsgLog_, 1);
  layout->addWidget(ch_AutoLoadLastServPar_);
  layout->addWidget(ch_AutoStartOPCClient_);
  layout->addWidget(ch_OPCChannelTranslate_);
  resize(700, 600);

  // One browse dialog is made as the form's child and reused on every click.
  browse_ = new TBrowseDlg(this);

  connect(ConnectButton_, &QPushButton::clicked, this, &TOPClientForm::ConnectButtonClick);
  connect(DisconnectButton_, &QPushButton::clicked, this, &TOPClientForm::DisconnectButtonClick);
  connect(BrowseButton_, &QPushButton::clicked, this, &TOPClientForm::BrowseButtonClick);
  connect(OPCServerNameButton_, &QToolButton::clicked, this, &TOPClientForm::OPCServerNameButtonClick);
  // The interlocks: a box clicked may tick or untick its partner.
  const auto boxes = [this] {
    // The translate box is read along with the other two, but `show` writes back only the two
    // boxes the interlocks can change.
    return TOPClientOptions{ch_AutoLoadLastServPar_->isChecked(), ch_AutoStartOPCClient_->isChecked(),
                            ch_OPCChannelTranslate_->isChecked()};
  };
  const auto show = [this](const TOPClientOptions& o) {
    ch_AutoLoadLastServPar_->setChecked(o.AutoLoadLastServPar);
    ch_AutoStartOPCClient_->setChecked(o.AutoStartOPCClient);
  };
  // Ticking auto-connect while auto-load is unticked gives {true, true}, so auto-load shows ticked
  // too.
  connect(ch_AutoStartOPCClient_, &QCheckBox::clicked, this, [=](bool checked) {
    TOPClientOptions o = boxes();
    AutoStartOPCClientClicked(o, checked);
    show(o);
  });
  // Unticking auto-load unticks auto-connect as well.
  connect(ch_AutoLoadLastServPar_, &QCheckBox::clicked, this, [=](bool checked) {
    TOPClientOptions o = boxes();
    AutoLoadLastServParClicked(o, checked);
    show(o);
  });
  // The bridge applies the translate option at once, while options_ takes it only when the window
  // closes.
  connect(ch_OPCChannelTranslate_, &QCheckBox::clicked, this,
          [this](bool checked) { bridge_.ChannelsTranslateChanged(checked); });

  // The bridge's events, from whichever thread, reach the widgets on this one.
  sink_->form = this;
  // The handler that was set before is captured and called first, so it still gets every log line.
  auto log = bridge_.OnLog;
  // The callbacks capture the shared Sink rather than the form. The lock is held while the call is
  // queued, so the destructor cannot clear the pointer between the check and the queueing.
  bridge_.OnLog = [log, sink = sink_](const std::string& line) {
    if (log) log(line);
    std::lock_guard l(sink->mu);
    if (TOPClientForm* f = sink->form)
      QMetaObject::invokeMethod(f, [f, text = Q(line)] { f->AddLogLine(text); }, Qt::QueuedConnection);
  };
  bridge_.OnConnectionChanged = [sink = sink_](bool connected) {
    std::lock_guard l(sink->mu);
    if (TOPClientForm* f = sink->form) {
      QMetaObject::invokeMethod(
          f, [f, connected] { connected ? f->Refresh() : f->UpdateButtons(); }, Qt::QueuedConnection);
    }
  };
  bridge_.OnRowChanged = [sink = sink_](size_t row) {
    std::lock_guard l(sink->mu);
    TOPClientForm* f = sink->form;
    // Mark returns true only for the first row since the last Take. If rows 3, 5 and 3 are marked
    // before the window runs, one call is queued and it redraws 3, then 5.
    if (f && f->changed_.Mark(row))
      QMetaObject::invokeMethod(f, [f] { f->RedrawChangedRows(); }, Qt::QueuedConnection);
  };
  // Sets the buttons before the first show, from the bridge's current state.
  UpdateButtons();
}

TOPClientForm::~TOPClientForm() {
  // After this, no callback can queue a call to the form.
  std::lock_guard l(sink_->mu);
  sink_->form = nullptr;
}

std::string TOPClientForm::HostName() const { return CompNameE_->text().toStdString(); }
std::string TOPClientForm::ServerName() const { return OPCServerName_->text().toStdString(); }

void TOPClientForm::SetFields(const std::string& host, const std::string& server) {
  CompNameE_->setText(Q(host));
  OPCServerName_->setText(Q(server));
}

void TOPClientForm::UpdateButtons() {
  // Connected enables Disconnect and Browse, and not connected enables only Connect.
  const TOPClientButtons b = ButtonsFor(bridge_.Connected());
  ConnectButton_->setEnabled(b.Connect);
  DisconnectButton_->setEnabled(b.Disconnect);
  BrowseButton_->setEnabled(b.Browse);
}

void TOPClientForm::AddLogLine(const QString& line) {
  MsgLog_->addItem(line);
  MsgLog_->scrollToBottom();
}

void TOPClientForm::Refresh() {
  // The pending marks are dropped because the list is rebuilt from the current rows. A redraw
  // already queued then finds nothing to do.
  changed_.Take();
  ItemList_->clear();
  QList<QTreeWidgetItem*> items;
  for (const TExtItemRow& row : bridge_.Rows())
    items.push_back(new QTreeWidgetItem({Q(row.ItemId), Q(row.ValueText), Q(row.QualityText), Q(row.TimeText)}));
  // All rows are added in one call instead of one at a time.
  ItemList_->addTopLevelItems(items);
  UpdateButtons();
}

void TOPClientForm::RedrawChangedRows() {
  for (size_t row : changed_.Take()) RedrawRow(row);
}

void TOPClientForm::RedrawRow(size_t row) {
  const auto r = bridge_.Row(row);
  // The row index is the bridge's row and also the position in the list.
  QTreeWidgetItem* item = ItemList_->topLevelItem(static_cast<int>(row));
  // A row the list does not show yet belongs to a connection it has not been filled from.
  if (!r || !item || item->text(0) != Q(r->ItemId)) return Refresh();
  item->setText(1, Q(r->ValueText));
  item->setText(2, Q(r->QualityText));
  item->setText(3, Q(r->TimeText));
}

void TOPClientForm::ConnectButtonClick() {
  std::string error;
  // The list is refreshed even after a failure, so it shows whatever rows the bridge now holds.
  if (!bridge_.Connect(ServerName(), HostName(), &error)) asker_.Ask(this, QMessageBox::Critical, Q(error), QMessageBox::Ok);
  Refresh();
}

void TOPClientForm::DisconnectButtonClick() {
  bridge_.Disconnect();
  // Only the buttons change; the list keeps its last texts.
  UpdateButtons();
}

void TOPClientForm::BrowseButtonClick() {
  // The browse dialog holds the client only while it is shown modally.
  browse_->Attach(bridge_.UaClient());
  browse_->exec();
  browse_->Detach();
}

void TOPClientForm::OPCServerNameButtonClick() {
  TServerSelectDlg dialog(HostName(), ServerSearch, this);
  // A cancelled dialog or an empty choice leaves the field as it was.
  if (dialog.exec() == QDialog::Accepted && !dialog.ProgId().empty()) OPCServerName_->setText(Q(dialog.ProgId()));
}

void TOPClientForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The boxes are reloaded from the options on every show, so ticks left from an earlier showing
  // are replaced.
  ch_AutoLoadLastServPar_->setChecked(options_.OPClientAdjustAutoload);
  ch_AutoStartOPCClient_->setChecked(options_.OPCClientAutoStart);
  ch_OPCChannelTranslate_->setChecked(options_.OPChannelsTranslate);
  UpdateButtons();
}

// No cancel: what the boxes show when the window closes is taken.
void TOPClientForm::done(int result) {
  // All three options are written whatever the result, because closing by any route keeps what the
  // boxes show.
  options_.OPClientAdjustAutoload = ch_AutoLoadLastServPar_->isChecked();
  options_.OPCClientAutoStart = ch_AutoStartOPCClient_->isChecked();
  options_.OPChannelsTranslate = ch_OPCChannelTranslate_->isChecked();
  QDialog::done(result);
}

}  // namespace korvel
