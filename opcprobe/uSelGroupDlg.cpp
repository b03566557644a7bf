/*
 * A modal list for picking one group name: Execute fills it, runs it and returns the current row's
 * text if the dialog is accepted and that row is still selected; otherwise it returns an empty
 * string.
 */
#include "uSelGroupDlg.h"

#include <QLabel>
#include <QVBoxLayout>

#include "dlgparts_u.h"

TSelGroupDlg::TSelGroupDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Items to Group");
  GroupList = new QListWidget;
  bOk = new QPushButton("&OK");
  bCancel = new QPushButton("&Cancel");
  bOk->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Possible Groups"));
  layout->addWidget(GroupList);
  layout->addLayout(ButtonRow({bOk, bCancel}));
  resize(280, 300);
  connect(bOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A double-click makes the clicked row current, so accepting returns that name.
  connect(GroupList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

void TSelGroupDlg::SetGroups(const QStringList& names) {
  GroupList->clear();
  GroupList->addItems(names);
  if (GroupList->count() > 0) GroupList->setCurrentRow(0);
}

QString TSelGroupDlg::SelectedGroup() const {
  const QListWidgetItem* item = GroupList->currentItem();
  // A current row the user has deselected yields an empty name, like cancelling.
  return item && item->isSelected() ? item->text() : QString();
}

QString TSelGroupDlg::Execute(const QStringList& names, QWidget* parent) {
  TSelGroupDlg dialog(parent);
  dialog.SetGroups(names);
  return dialog.exec() == QDialog::Accepted ? dialog.SelectedGroup() : QString();
}
