// The bridge window "Varnex OPC Client": the external server's host and name, connect,
// disconnect and browse, the item list with the last value, quality and time of every item,
// the message log and the three bridge options.
//
// Threads: the window thread owns every widget. The bridge's reader thread only marks rows and
// queues log lines and connection changes; they reach the widgets through queued calls, a
// changed row once per pass however often it changed meanwhile.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "opc/OPClientState.h"
#include "opc/ServerSelectDlg.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace korvel {

class Asker;
class TBrowseDlg;
class TOPClient;
struct ProgramOptions;

class TOPClientForm : public QDialog {
  Q_OBJECT
 public:
  // `bridge`, `options` and `asker` outlive the window; the bridge's callbacks are taken over
  // (OnLog still reaches the one set before) while no connection runs.
  TOPClientForm(TOPClient& bridge, ProgramOptions& options, Asker& asker, QWidget* parent = nullptr);
  ~TOPClientForm() override;

  void ConnectButtonClick();
  void DisconnectButtonClick();
  void BrowseButtonClick();
  void OPCServerNameButtonClick();

  // The host and server fields, as the settings file keeps them.
  std::string HostName() const;
  std::string ServerName() const;
  void SetFields(const std::string& host, const std::string& server);
  // The item list and buttons as the bridge stands now (after a connect made elsewhere).
  void Refresh();

  // The server search of "Select Server"; tests put their own.
  TServerSelectDlg::Search ServerSearch;

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow
  void done(int result) override;              // FormClose

 private:
  struct Sink;
  void UpdateButtons();
  void AddLogLine(const QString& line);
  void RedrawChangedRows();
  void RedrawRow(size_t row);

  TOPClient& bridge_;
  ProgramOptions& options_;
  Asker& asker_;
  std::shared_ptr<Sink> sink_;
  TChangedRows changed_;
  TBrowseDlg* browse_;

  QLineEdit* CompNameE_;
  QLineEdit* OPCServerName_;
  QToolButton* OPCServerNameButton_;
  QPushButton* ConnectButton_;
  QPushButton* DisconnectButton_;
  QPushButton* BrowseButton_;
  QTreeWidget* ItemList_;
  QListWidget* MsgLog_;
  QCheckBox* ch_AutoLoadLastServPar_;
  QCheckBox* ch_AutoStartOPCClient_;
  QCheckBox* ch_OPCChannelTranslate_;
};

}  // namespace korvel
