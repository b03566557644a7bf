/*
 * Lets the operator search a computer for OPC servers and pick one. SearchClick fills servers_
 * through the replaceable Search function and builds the tree from CategoryTree's grouping,
 * storing on each server node its position in servers_. Changing the current node copies that
 * server's name and class id into the read-only fields, and OkClick accepts only when a name is
 * shown. Execute runs the dialog modally and hands back the typed computer name whether or not the
 * dialog was accepted.
 */
#include "dOPCServerDlg.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "connection_u.h"
#include "dlgparts_u.h"

namespace {
QString Text(const std::string& s) { return QString::fromStdString(s); }
// The offset lets 0, which toULongLong gives for the missing role on category nodes, mean "no
// server".
constexpr int kServerIndexRole = Qt::UserRole;  // on server nodes: the index in servers_ + 1
}  // namespace

TdopcServerBrowseDlg::TdopcServerBrowseDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Select OPC Server");
  Search = [](const std::string& computer, std::vector<opcprobe::FoundServer>& out, std::string* error) {
    // The default search uses the connection's default configuration.
    return opcprobe::SearchServers(computer, opcprobe::TOPCConnection::DefaultConfig(), out, error);
  };
  ShowMessage = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
  eComputername = new QLineEdit;
  eServerName = new QLineEdit;
  eServerName->setReadOnly(true);
  eServerClsId = new QLineEdit;
  eServerClsId->setReadOnly(true);
  bSearch = new QPushButton("&Search");
  bOk = new QPushButton("&Ok");
  bCancel = new QPushButton("&Cancel");
  bSearch->setDefault(true);
  TreeView1 = new QTreeWidget;
  TreeView1->setHeaderHidden(true);

  auto* computer = new QHBoxLayout;
  computer->addWidget(eComputername, 1);
  computer->addWidget(bSearch);
  auto* form = new QFormLayout;
  form->addRow("Computername", computer);
  form->addRow("Servername", eServerName);
  form->addRow("Server Class ID", eServerClsId);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(TreeView1, 1);
  layout->addLayout(ButtonRow({bOk, bCancel}));
  resize(480, 420);

  connect(bSearch, &QPushButton::clicked, this, &TdopcServerBrowseDlg::SearchClick);
  connect(bOk, &QPushButton::clicked, this, &TdopcServerBrowseDlg::OkClick);
  connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, &TdopcServerBrowseDlg::TreeView1Change);
}

void TdopcServerBrowseDlg::SearchClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TreeView1->clear();
  // Lets the cleared tree and the wait cursor paint before the search blocks.
  QApplication::processEvents();
  std::string error;
  // The error text is kept only for the message shown when nothing was found.
  Search(eComputername->text().trimmed().toStdString(), servers_, &error);
  for (const opcprobe::CategoryNode& category : opcprobe::CategoryTree(servers_)) {
    auto* node = new QTreeWidgetItem(TreeView1, {Text(category.text)});
    for (size_t i : category.servers) {
      auto* server = new QTreeWidgetItem(node, {Text(servers_[i].description)});
      // Example: servers_[0] is stored as 1 and servers_[4] as 5.
      server->setData(0, kServerIndexRole, static_cast<qulonglong>(i + 1));
    }
    node->setExpanded(true);
  }
  QApplication::restoreOverrideCursor();
  // Only an empty tree raises the message, and the search's error text is appended in parentheses
  // when there is one.
  if (TreeView1->topLevelItemCount() == 0) {
    ShowMessage(error.empty() ? QString("no OPC Server found on selected Computer")
                              : "no OPC Server found on selected Computer (" + Text(error) + ")");
  }
}

void TdopcServerBrowseDlg::TreeView1Change() {
  const QTreeWidgetItem* node = TreeView1->currentItem();
  const qulonglong index = node ? node->data(0, kServerIndexRole).toULongLong() : 0;
  // Catches a null current node, a category node (index 0) and any index past the end of servers_.
  if (index == 0 || index > servers_.size()) {
    eServerName->clear();
    eServerClsId->clear();
    return;
  }
  eServerName->setText(Text(servers_[index - 1].name));
  eServerClsId->setText(Text(servers_[index - 1].classId));
}

void TdopcServerBrowseDlg::OkClick() {
  // OK with no server shown closes as cancelled, so Execute returns false and leaves serverName
  // unchanged.
  if (eServerName->text().isEmpty()) {
    reject();
  } else {
    accept();
  }
}

bool TdopcServerBrowseDlg::Execute(QString& computerName, QString& serverName, QWidget* parent) {
  TdopcServerBrowseDlg dialog(parent);
  dialog.eComputername->setText(computerName);
  const bool ok = dialog.exec() == QDialog::Accepted;
  // Written back even on cancel, so the caller keeps what was typed.
  computerName = dialog.eComputername->text();
  if (ok) serverName = dialog.eServerName->text();
  return ok;
}
