// "Select OPC Server": the servers of a computer under their category nodes.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "serverclass_u.h"

class TdopcServerBrowseDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TdopcServerBrowseDlg(QWidget* parent = nullptr);

  void SearchClick();
  // A server node fills name and class id; a category node empties both.
  void TreeView1Change();
  void OkClick();

  // In: the computer name; out: the computer typed in and, when confirmed, the server's name.
  static bool Execute(QString& computerName, QString& serverName, QWidget* parent);

  // The search; replaced by tests. Defaults to the local registry and discovery.
  std::function<bool(const std::string& computer, std::vector<opcprobe::FoundServer>&, std::string* error)>
      Search;
  std::function<void(const QString&)> ShowMessage;  // "no OPC Server found on selected Computer"

  QLineEdit* eComputername = nullptr;
  QLineEdit* eServerName = nullptr;
  QLineEdit* eServerClsId = nullptr;
  QPushButton* bSearch = nullptr;
  QPushButton* bOk = nullptr;
  QPushButton* bCancel = nullptr;
  QTreeWidget* TreeView1 = nullptr;

 private:
  std::vector<opcprobe::FoundServer> servers_;
};
