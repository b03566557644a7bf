/*
 * A modal dialog lists one level of the server's address space at a browse position its caller
 * owns, and returns the NodeId texts of the chosen leaves. Execute builds it only while connected
 * and starts it without going to the root, so it reopens where the last browse ended. Refresh
 * alone fills the list: branches come from the position, and leaves pass through ReadLeafInfo and
 * LeafPasses with the filter text, the datatype index and the rights. Open, double click, Space
 * and Backspace either move the position and refresh, or collect the selected leaves and accept.
 */
#include "dOPCBrowseDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "browsefilter_u.h"
#include "dlgparts_u.h"
#include "vartype_u.h"

namespace {
QString Text(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TdOPCDlgBrowse::TdOPCDlgBrowse(opcprobe::TBrowsePosition& position, opcprobe::TOPCConnection& connection,
                               QWidget* parent)
    : QDialog(parent), position_(position), connection_(connection) {
  setWindowTitle("Open OPC Item");
  ePath = new QLineEdit;
  ePath->setReadOnly(true);
  bBack = new QToolButton;
  bBack->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  bBack->setToolTip("Back");
  ListView = new QListWidget;
  ListView->setViewMode(QListView::ListMode);
  ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView->setIconSize(QSize(16, 16));
  // The filter lets Space and Backspace move through the tree before the list handles these keys
  // itself.
  ListView->installEventFilter(this);
  eFilter = new QLineEdit;
  cDataType = new QComboBox;
  // Filled in table order, so the combo index is the variant type number Refresh filters by.
  for (const char* name : opcprobe::kVarTypeNames) cDataType->addItem(name);
  chbxWritable = new QCheckBox("Writable");
  chbxReadable = new QCheckBox("Readable");
  bOpen = new QPushButton("&Open");
  bCancel = new QPushButton("&Cancel");
  bOpen->setDefault(true);
  lError = new QLabel;
  lError->setStyleSheet("color: red;");

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Path"));
  top->addWidget(ePath, 1);
  top->addWidget(bBack);
  auto* filters = new QGridLayout;
  filters->addWidget(new QLabel("Filter"), 0, 0);
  filters->addWidget(eFilter, 0, 1);
  filters->addWidget(chbxWritable, 0, 2);
  filters->addWidget(new QLabel("Datatyp"), 1, 0);
  filters->addWidget(cDataType, 1, 1);
  filters->addWidget(chbxReadable, 1, 2);
  filters->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(ListView, 1);
  layout->addLayout(filters);
  layout->addWidget(lError);
  layout->addLayout(ButtonRow({bOpen, bCancel}));
  resize(460, 420);

  connect(bBack, &QToolButton::clicked, this, &TdOPCDlgBrowse::GoUp);
  connect(bOpen, &QPushButton::clicked, this, &TdOPCDlgBrowse::OpenClick);
  connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListView, &QListWidget::itemDoubleClicked, this, &TdOPCDlgBrowse::OpenClick);
  // The filter text applies on Enter or on leaving the field, not on each keystroke.
  connect(eFilter, &QLineEdit::editingFinished, this, &TdOPCDlgBrowse::Refresh);
  connect(cDataType, &QComboBox::activated, this, &TdOPCDlgBrowse::Refresh);
  connect(chbxWritable, &QCheckBox::clicked, this, &TdOPCDlgBrowse::Refresh);
  connect(chbxReadable, &QCheckBox::clicked, this, &TdOPCDlgBrowse::Refresh);
}

void TdOPCDlgBrowse::Start(bool toRoot) {
  // Each start shows all datatypes again, while the filter text and the rights boxes keep their
  // state.
  cDataType->setCurrentIndex(0);
  if (toRoot) position_.ToRoot();
  Refresh();
}

void TdOPCDlgBrowse::Refresh() {
  const std::string filter = eFilter->text().toStdString();
  const auto varType = static_cast<uint16_t>(cDataType->currentIndex());
  // With neither box checked the rights are 0.
  const uint8_t rights = (chbxReadable->isChecked() ? opcprobe::kRightsReadable : 0) |
                         (chbxWritable->isChecked() ? opcprobe::kRightsWritable : 0);
  ePath->setText(position_.AtRoot() ? "root" : Text(position_.Path().back().Name));
  ListView->clear();
  lError->clear();
  std::vector<opcprobe::TBrowseEntry> branches, leaves;
  std::vector<opcprobe::TLeafInfo> infos;
  std::string error;
  // If listing fails, ReadLeafInfo is skipped and the error is shown; the list is then built from
  // whatever was gathered before the failure.
  if (!position_.List(&branches, &leaves, &error) ||
      !opcprobe::ReadLeafInfo(connection_, leaves, infos, &error))
    lError->setText(Text(error));
  const QIcon branchIcon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon leafIcon = style()->standardIcon(QStyle::SP_FileIcon);
  // Branches are never filtered; only leaves pass through LeafPasses.
  for (const auto& b : branches) {
    auto* entry = new QListWidgetItem(branchIcon, Text(b.Name), ListView, kBranch);
    // The NodeId text kept with each entry is what OpenClick returns.
    entry->setData(Qt::UserRole, Text(b.Node.toString()));
  }
  for (const auto& leaf : infos) {
    if (!opcprobe::LeafPasses(leaf, filter, varType, rights)) continue;
    auto* entry = new QListWidgetItem(leafIcon, Text(leaf.Entry.Name), ListView, kLeaf);
    entry->setData(Qt::UserRole, Text(leaf.Entry.Node.toString()));
  }
  if (ListView->count() > 0) {
    // Selecting the first row and focusing the list lets Enter, Space or Backspace act at once.
    ListView->setCurrentRow(0);
    ListView->setFocus();
  }
}

void TdOPCDlgBrowse::EnterBranch(const QString& name) {
  if (position_.Enter(name.toStdString())) Refresh();
}

void TdOPCDlgBrowse::GoUp() {
  if (position_.Up()) Refresh();
}

void TdOPCDlgBrowse::OpenClick() {
  // Open is the default button, so Enter in the filter field lands here and applies the filter
  // instead of closing the dialog.
  if (eFilter->hasFocus()) {
    Refresh();
    return;
  }
  const QListWidgetItem* current = ListView->currentItem();
  // A current branch is entered even when leaves are selected too.
  if (current && current->type() == kBranch) {
    EnterBranch(current->text());
    return;
  }
  itemIds_.clear();
  for (int i = 0; i < ListView->count(); ++i) {
    const QListWidgetItem* entry = ListView->item(i);
    // Ids follow the list order, not the order of selection.
    if (entry->type() == kLeaf && entry->isSelected()) itemIds_ << entry->data(Qt::UserRole).toString();
  }
  // With no leaf selected the dialog stays open.
  if (!itemIds_.isEmpty()) accept();
}

void TdOPCDlgBrowse::keyPressEvent(QKeyEvent* event) {
  // Inside the filter field, Backspace keeps its editing meaning.
  if (event->key() == Qt::Key_Backspace && !eFilter->hasFocus()) {
    GoUp();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Space enters the chosen branch and backspace goes up while the list has the focus.
bool TdOPCDlgBrowse::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const QListWidgetItem* current = ListView->currentItem();
    if (key == Qt::Key_Space && current && current->type() == kBranch) {
      EnterBranch(current->text());
      // Returning true consumes the key, so the list does not also act on it.
      return true;
    }
    if (key == Qt::Key_Backspace) {
      GoUp();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

QStringList TdOPCDlgBrowse::Execute(opcprobe::TBrowsePosition& position, opcprobe::TOPCConnection& connection,
                                    QWidget* parent) {
  // No connection gives the same empty list as a cancel.
  if (!connection.Connected()) return {};
  TdOPCDlgBrowse dialog(position, connection, parent);
  dialog.Start(false);
  return dialog.exec() == QDialog::Accepted ? dialog.ItemIds() : QStringList();
}
