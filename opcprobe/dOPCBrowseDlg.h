// The item browser "Open OPC Item": branches and leaves of the current browse position, with a
// name filter, a data type and access rights for the leaves.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

#include "connection_u.h"

class TdOPCDlgBrowse : public QDialog {
  Q_OBJECT

 public:
  TdOPCDlgBrowse(opcprobe::TBrowsePosition& position, opcprobe::TOPCConnection& connection,
                 QWidget* parent = nullptr);

  // On show: data type "EMPTY" (any), the root when asked, refresh.
  void Start(bool toRoot);
  // Applies filter, data type and rights; lists branches, then leaves; chooses the first.
  void Refresh();
  void EnterBranch(const QString& name);
  void GoUp();
  void OpenClick();
  // The full item IDs chosen when the dialog closed with OK.
  QStringList ItemIds() const { return itemIds_; }

  // The item IDs chosen from the current position; none when not connected or cancelled.
  static QStringList Execute(opcprobe::TBrowsePosition& position, opcprobe::TOPCConnection& connection,
                             QWidget* parent);

  // Kinds of list entries (QListWidgetItem::type()).
  static constexpr int kBranch = QListWidgetItem::UserType + 1, kLeaf = QListWidgetItem::UserType + 2;

  QLineEdit* ePath = nullptr;
  QToolButton* bBack = nullptr;
  QListWidget* ListView = nullptr;
  QLineEdit* eFilter = nullptr;
  QComboBox* cDataType = nullptr;
  QCheckBox* chbxWritable = nullptr;
  QCheckBox* chbxReadable = nullptr;
  QPushButton* bOpen = nullptr;
  QPushButton* bCancel = nullptr;
  QLabel* lError = nullptr;  // a failed browse, instead of a silent empty list

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  opcprobe::TBrowsePosition& position_;
  opcprobe::TOPCConnection& connection_;
  QStringList itemIds_;
};
