/*
 * Builds the server-choice dialog: the constructor runs the search once, adds one row for each
 * named server found to a four-column list, shows any search error in a label below the list, and
 * preselects the first row. Each row keeps the server's name as UserRole data on column 0, and
 * ProgId reads the current row's name from there. OK and a double click accept the dialog; Cancel
 * rejects it.
 */
#include "opc/ServerSelectDlg.h"

#include <QDialogButtonBox>
#include <algorithm>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "opc/OPClientState.h"
#include "opc/OPClientUnit.h"

namespace korvel {

namespace {

// Converts each std::string from the search results into the QString that the list cells and the
// label need.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TServerSelectDlg::TServerSelectDlg(const std::string& host, Search search, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ServerSelectDlg"));
  setWindowTitle(QStringLiteral("Select Server"));
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("ServerList"));
  list_->setHeaderLabels({QStringLiteral("Prog ID"), QStringLiteral("User"), QStringLiteral("DA Support"),
                          QStringLiteral("Vendor")});
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setAllColumnsShowFocus(true);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OKButton"));
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A double click on a row accepts the dialog the same way the OK button does.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  // An empty `search` falls back to platform::SearchServers with BridgeClientConfig(). A caller
  // can pass any function with the same signature instead.
  if (!search) {
    search = [](const std::string& h, std::vector<platform::FoundServer>& out, std::string* error) {
      return platform::SearchServers(h, BridgeClientConfig(), out, error);
    };
  }
  // The bool that the search returns is not read. The rows come from servers_ and the message from
  // error_, so servers that were found still get rows when error_ is also set.
  search(host, servers_, &error_);
  for (const auto& s : servers_) {
    // Clients and discovery servers found beside the servers are nothing to connect to.
    if (s.name.empty()) continue;
    auto* row = new QTreeWidgetItem(list_, {Q(s.name), Q(s.description), Q(DaSupportText(s.categories)), Q(s.vendor)});
    // The name is stored apart from the displayed text, so ProgId returns exactly what the search
    // reported.
    row->setData(0, Qt::UserRole, Q(s.name));
  }
  if (!error_.empty()) {
    auto* note = new QLabel(Q(error_), this);
    note->setObjectName(QStringLiteral("SearchError"));
    note->setWordWrap(true);
    layout->addWidget(note);
  }
  layout->addWidget(buttons);
  // Every column in sight: a long description is cut, not pushing the vendor out of view.
  const int widest[] = {230, 200, 90, 140};
  // Each column is sized to its contents and then clamped to 80 through widest[c]. For example,
  // 300 px of description becomes 200, and a 50 px vendor becomes 80. widest has one entry for
  // each of the four header labels.
  for (int c = 0; c < list_->columnCount(); ++c) {
    list_->resizeColumnToContents(c);
    list_->setColumnWidth(c, std::clamp(list_->columnWidth(c), 80, widest[c]));
  }
  // The first row is preselected so that OK without a click returns the first server. With no rows
  // nothing is current, and ProgId returns empty.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  resize(680, 320);
}

std::string TServerSelectDlg::ProgId() const {
  const QTreeWidgetItem* row = list_->currentItem();
  // With no current row, the result is an empty string.
  return row ? row->data(0, Qt::UserRole).toString().toStdString() : std::string();
}

}  // namespace korvel
