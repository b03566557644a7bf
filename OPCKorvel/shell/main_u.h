// The main program without its windows: the start-up order of the main window, the OPC
// server's start and stop, and the orderly end. The headless program runs it as it is; the
// window program runs the same order and adds its views through a ShellView.
//
// Threads: the owner's thread (the program's main thread) plays the window thread: it calls
// StartUp, SetOpcServerStarted and ShutDown, runs the project commands and starts and stops
// collection. The OPC server's I/O thread calls the item server; the log function may be
// called from that thread and from polling threads, so it must be thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "editor/prjfunc_u.h"
#include "network/net_tree.h"
#include "opc/OPClientUnit.h"
#include "opc/OpcServerUnit.h"
#include "opc/PortDiagUnit.h"
#include "settings_u.h"

namespace opcua {
class Server;
struct ServerConfig;
}

namespace korvel {

inline constexpr const char* kProgramTitle = "OPCKorvel v2.45";

// The name of a signal that ends the program in order (SIGINT, SIGTERM, SIGHUP), for the log.
const char* EndSignalName(int sig);
inline constexpr const char* kShutdownReason = "VarnexOPCServer request shutdown";

// What the windows add to the start-up and the end. The program without windows takes the
// defaults: questions are never asked, texts go to the log. Window thread only.
class ShellView : public ProjectUi {
 public:
  // Editing allowed, no project: the editor's states before anything else happens.
  virtual void ShowEditor();
  // The settings file was read: placement, tree width, node images, emulation button.
  virtual void SettingsRead(const ProgramOptions& /*options*/) {}
  // AutoRun at start-up: the editor starts collection, so that its buttons follow.
  virtual void StartCollection(NetTree& tree);
  // The OPC server was started or stopped (at start-up or by a command).
  virtual void OpcServerChanged(bool /*started*/) {}
  // The editor's external-channel panel shown or hidden (the client bridge).
  virtual void ExtChannelsShown(bool /*shown*/) {}
  // The start-up is complete (the window minimises here when GoToTray asks).
  virtual void StartedUp(const ProgramOptions& /*options*/) {}
  // Just before the settings are written: the window's current placement and tree width.
  virtual void SettingsWriting(ProgramOptions& /*options*/) {}
};

struct ShellConfig {
  std::filesystem::path programFolder;           // settings file and default project
  std::optional<std::filesystem::path> project;  // --project: opened instead of the settings' one
  std::string bindAddress;  // empty: the security settings' ListenAddress
  uint16_t port = 4840;  // 0: any free port (Port() tells which)
  std::string progId = "OPCKorvel.TOPCVarnexServer.2";
  std::function<void(const std::string&)> log;  // one line, no line break; thread-safe
};

class ProgramShell {
 public:
  // `view` (the main window) outlives the shell; none for the program without windows.
  explicit ProgramShell(ShellConfig config, ShellView* view = nullptr);
  ~ProgramShell();  // ShutDown() unless done
  ProgramShell(const ProgramShell&) = delete;
  ProgramShell& operator=(const ProgramShell&) = delete;

  // The main window's creation order without windows: tree cleared, settings read (which may
  // open the last project, or the one of --project), collection started when AutoRun asks,
  // item tables built, the OPC endpoint opened, the server started when LoadOPC asks. False,
  // with the reason, when the endpoint cannot be opened or --project names no file.
  bool StartUp(std::string* error);

  // The OPC server's start and stop: reads answer "Server disable" while stopped; clients
  // stay connected either way.
  void SetOpcServerStarted(bool started);
  bool OpcServerStarted() const { return items_.FServerEnabled; }
  bool CollectionRunning() const;

  // The options as the settings file gave them and the settings dialog changes them.
  ProgramOptions& Settings() { return options_; }
  // After the options changed (the settings dialog closed, whichever button): the polling
  // and OPC options take effect and the editor hears the access level.
  void OptionsChanged();

  NetTree& Tree() { return tree_; }
  NetTree& ExtTree() { return extTree_; }
  ProjectCommands& Project() { return project_; }
  TOPCVarnexServer& ItemServer() { return items_; }
  // The client bridge over the external tree; its window reads and drives it.
  TOPClient& Bridge() { return bridge_; }

  // Disconnects the client bridge, tells the OPC clients and closes their sessions, stops collection (waiting for the
  // passes; the ports close; commands not yet on the line are dropped), waits for the
  // instrument commands in progress, writes the settings file (not after a failed start, nor
  // over a file that could not be read at start). False when the settings of this run could
  // not be written (the log says why). Idempotent.
  bool ShutDown();

  // The thread that owns the trees' structure, by its message target: the window thread's,
  // or the main thread's without windows (NetTree::SetOwner). Set before StartUp.
  void SetTreeOwner(platform::TargetId owner) {
    tree_.SetOwner(owner);
    extTree_.SetOwner(owner);
  }

  uint16_t Port() const;
  // A client came and every client has gone since (a server started by a client ends then).
  bool LastClientLeft() const { return items_.hadClient && items_.clients == 0; }
  std::filesystem::path SettingsPath() const { return SettingsFile(config_.programFolder); }
  std::filesystem::path CurrentProjectFile() const { return project_.CurrentProjectFile(); }

 private:
  // The view of the program without windows: questions are never asked; texts go to the log.
  class LogView : public ShellView {
   public:
    explicit LogView(const ProgramShell& shell) : shell_(shell) {}
    Answer AskYesNoCancel(const std::string&) override { return Answer::kNo; }
    std::optional<std::filesystem::path> AskSavePath(const std::string&) override { return {}; }
    std::optional<std::filesystem::path> AskOpenPath(const std::string&) override { return {}; }
    void SetCaption(const std::string&) override {}
    void ShowStatus(const std::string& text) override { shell_.Log(text); }
    void ShowTree(bool) override {}
    void ShowError(const std::string& text) override { shell_.Log("Ошибка: " + text); }

   private:
    const ProgramShell& shell_;
  };

  void Log(const std::string& line) const;
  bool OpenStartupProject(bool* opened, std::string* error);
  bool OpenEndpoint(std::string* error);
  bool ApplySecurity(opcua::ServerConfig& c, std::string* error);
  bool SaveProgramSettings();
  void ConnectBridgeAtStart();

  ShellConfig config_;
  LogView logView_{*this};
  ShellView& view_;
  ProgramOptions options_;
  NetTree tree_;
  NetTree extTree_;  // channels of the external server, built by the client bridge
  ProjectCommands project_;
  // The item server, counting its clients as they come and go (on the server's I/O thread).
  struct CountingItemServer : TOPCVarnexServer {
    void ClientAttached(uint32_t client) override {
      ++clients;
      hadClient = true;
      TOPCVarnexServer::ClientAttached(client);
    }
    void ClientDetached(uint32_t client) override {
      --clients;
      TOPCVarnexServer::ClientDetached(client);
    }
    std::atomic<int> clients{0};
    std::atomic<bool> hadClient{false};
  };
  CountingItemServer items_;
  TPortDiagNamespace portDiag_;
  std::unique_ptr<opcua::Server> server_;
  // After the trees and the item server: its reader thread writes the external channels, so
  // it ends first.
  TOPClient bridge_{extTree_};
  bool started_ = false;  // StartUp began: there may be collection to stop
  bool running_ = false;  // StartUp completed: the settings are written at the end
  bool shutDown_ = false;
  bool settingsRead_ = false;  // the file was read or did not exist: it may be written at the end
  bool settingsSaved_ = true;
};

}  // namespace korvel
