// "Items to Group": the group that the explorer's items go to.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

class TSelGroupDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TSelGroupDlg(QWidget* parent = nullptr);

  // Lists the names and selects the first, if there is one.
  void SetGroups(const QStringList& names);
  // The selected name, or empty.
  QString SelectedGroup() const;

  // The chosen group's name; empty when cancelled or nothing was chosen.
  static QString Execute(const QStringList& names, QWidget* parent);

  QListWidget* GroupList = nullptr;
  QPushButton* bOk = nullptr;
  QPushButton* bCancel = nullptr;
};
