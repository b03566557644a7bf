// "Select Server": the servers of the local registry and of discovery on the host typed in the
// bridge window, one row each with its ProgID, description, Data Access versions and vendor.
//
// Threads: the window thread; the search runs when the dialog is made (discovery answers or
// times out within the client's connect time-out).
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "platform/server_locate.h"

class QTreeWidget;

namespace korvel {

class TServerSelectDlg : public QDialog {
  Q_OBJECT
 public:
  using Search = std::function<bool(const std::string& host, std::vector<platform::FoundServer>&, std::string*)>;
  // `search` empty: platform::SearchServers.
  TServerSelectDlg(const std::string& host, Search search = {}, QWidget* parent = nullptr);

  // The name of the server chosen (its ProgID, or its URL for a server only discovery knows);
  // empty when none is selected.
  std::string ProgId() const;
  const std::string& SearchError() const { return error_; }

 private:
  QTreeWidget* list_;
  std::vector<platform::FoundServer> servers_;
  std::string error_;
};

}  // namespace korvel
