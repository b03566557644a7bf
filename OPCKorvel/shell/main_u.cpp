#include "main_u.h"

#include <signal.h>

#include <chrono>
#include <vector>

#include "editor/itemslib_u.h"
#include "network/notify_u.h"
#include "network/thcycle_u.h"
#include "network/thsingleOPC_u.h"
#include "opcua/server.h"
#include "opcua/status_codes.h"
#include "registry_u.h"
#include "security_u.h"
#include "users_u.h"

namespace korvel {

namespace {
// How long the end of the program waits for instrument commands still on the line.
constexpr auto kCommandWait = std::chrono::seconds(30);
}  // namespace

void ShellView::ShowEditor() {
  Notifier().EditState(true);
  Notifier().ProjectState(ProjectStateKind::kNone);
}

void ShellView::StartCollection(NetTree& tree) { korvel::StartCollection(tree); }

ProgramShell::ProgramShell(ShellConfig config, ShellView* view)
    : config_(std::move(config)),
      view_(view ? *view : logView_),
      project_(tree_, view_, config_.programFolder, kProgramTitle) {
  bridge_.OnLog = [this](const std::string& line) { Log(line); };
  bridge_.OnShowExtChannels = [this](bool shown) { view_.ExtChannelsShown(shown); };
  // Without windows nobody can tick an external channel's box: they are made checked.
  bridge_.CheckNewChannels = view == nullptr;
}

ProgramShell::~ProgramShell() { ShutDown(); }

void ProgramShell::Log(const std::string& line) const {
  if (config_.log) config_.log(line);
}

bool ProgramShell::StartUp(std::string* error) {
  UseDotDecimalSeparator();
  view_.ShowEditor();
  ClearNetTree(tree_);
  started_ = true;

  std::string why;
  std::vector<std::string> adjusted;
  settingsRead_ = LoadSettings(SettingsPath(), options_, &why, &adjusted);
  if (!settingsRead_) {
    Log("Файл настроек не прочитан (" + why +
        "), взяты значения по умолчанию; при завершении он не будет перезаписан");
  }
  for (const std::string& line : adjusted) Log(line);
  ApplyToCore(options_, Options());
  bool opened = false;
  if (!OpenStartupProject(&opened, error)) return false;
  view_.SettingsRead(options_);

  // The item server learns of collection before the first pass can answer a read. AutoRun
  // needs an opened project: the fresh network that stands in for a missing one has nothing
  // to poll, and a running collection would only keep the operator from leaving.
  SetCollectionListener([this](bool running) {
    items_.FCollectionRunning = running;
    if (running && server_) portDiag_.Publish(tree_, *server_);  // the ports as they are now
  });
  SetPortLog([this](const std::string& line) { Log(line); });
  if (options_.AutoRun && opened && project_.ProjectState() != ProjectStateKind::kNone) {
    view_.StartCollection(tree_);
    Log("Сбор данных запущен");
  }

  items_.SetTree(&tree_);
  items_.FExtTree = &extTree_;
  items_.OPCstring = options_.OPCstring;
  items_.AddLogLine = [this](const std::string& line) { Log(line); };
  items_.RebuildItemTables();
  if (!OpenEndpoint(error)) return false;
  if (options_.LoadOPC) SetOpcServerStarted(true);

  ConnectBridgeAtStart();
  running_ = true;
  view_.StartedUp(options_);
  Notifier().AccessState(options_.AccessLevel == 1);
  return true;
}

// A bridge that cannot connect is reported and the start-up goes on: the access level and the
// settings at the end must not depend on another server being reachable.
void ProgramShell::ConnectBridgeAtStart() {
  bridge_.ChannelsTranslate = options_.OPChannelsTranslate;
  if (options_.OPCClientAutoStart) {
    // The fields are empty unless they were loaded from the settings.
    const bool loaded = options_.OPClientAdjustAutoload;
    std::string error;
    if (!bridge_.Connect(loaded ? options_.OPClientServerID : "", loaded ? options_.OPClientHostName : "",
                         &error)) {
      view_.ShowError(error);
    }
  }
  view_.ExtChannelsShown(options_.OPChannelsTranslate && bridge_.Connected());
}

void ProgramShell::OptionsChanged() {
  ApplyToCore(options_, Options());
  items_.OPCstring = options_.OPCstring;
  Notifier().AccessState(options_.AccessLevel == 1);
}

bool ProgramShell::OpenStartupProject(bool* opened, std::string* error) {
  std::filesystem::path path;
  if (config_.project) {
    // A project named on the command line is meant to be served: a missing file is an
    // error here, not a silent empty network.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*config_.project, ec)) {
      if (error) *error = "project file not found: " + config_.project->string();
      return false;
    }
    path = std::filesystem::absolute(*config_.project, ec);
    if (ec) path = *config_.project;
  } else {
    path = StartupProject(options_);
    if (path.empty() && options_.Load && !options_.Project.empty()) {
      Log("Проект " + options_.Project + " не найден, программа запущена без проекта");
    }
  }
  *opened = !path.empty() && project_.OpenProject(path);
  return true;
}

// The security settings file and the users file into the server's configuration. A users file
// that cannot be read stops the start: going on without its users would let anyone command.
bool ProgramShell::ApplySecurity(opcua::ServerConfig& c, std::string* error) {
  const std::filesystem::path file = SecurityFile(config_.programFolder);
  std::string why;
  if (!WriteDefaultSecurityFile(file, &why)) Log("Файл " + file.string() + " не записан: " + why);
  SecuritySettings security;
  std::vector<std::string> problems;
  if (!LoadSecuritySettings(file, security, &problems, error)) return false;
  for (const std::string& line : problems) Log(line);

  const std::filesystem::path usersFile = UsersFilePath(config_.programFolder);
  auto users = std::make_shared<UsersFile>();
  problems.clear();
  if (!users->Load(usersFile, &problems, &why)) {
    if (error) *error = "users file not read: " + why;
    return false;
  }
  for (const std::string& line : problems) Log(usersFile.string() + ": " + line + " (строка пропущена)");

  c.security = security.endpoints;
  c.pkiDir = (config_.programFolder / "pki").string();
  c.bindAddress = config_.bindAddress.empty() ? security.listenAddress : config_.bindAddress;
  c.allowAnonymous = security.allowAnonymous;
  // The copy is read on the server's I/O thread only and never changed.
  c.checkPassword = [users](const std::string& name, const std::string& password) {
    return users->Check(name, password);
  };
  // A damaged line may be a user the operator meant: it counts as one.
  const bool noUsers = users->Empty() && problems.empty();
  items_.AnonymousWrites = noUsers || security.anonymousCommands;
  if (noUsers) {
    Log("Пользователи не заданы (" + usersFile.string() +
        "): клиенты без пользователя могут отправлять команды приборам; добавьте пользователя: OPCKorvel --add-user ИМЯ");
  } else if (security.anonymousCommands) {
    Log("AnonymousCommands=1: клиенты без пользователя могут отправлять команды приборам");
  }
  if (!security.allowAnonymous && noUsers) Log("AllowAnonymous=0, а пользователей нет: ни один клиент не войдёт");
  return true;
}

bool ProgramShell::OpenEndpoint(std::string* error) {
  opcua::ServerConfig c;
  if (!ApplySecurity(c, error)) return false;
  c.port = config_.port;
  c.applicationName = config_.progId;
  c.manufacturerName = kServerVendor;
  c.productName = kServerDescription;
  c.moreNamespaceUris = {TPortDiagNamespace::kUri};
  server_ = std::make_unique<opcua::Server>(c);
  server_->setAppNamespace(&items_);
  const uint32_t rc = server_->start();
  if (rc == opcua::status::Good) {
    Log("OPC UA: " + server_->endpointUrl());
    portDiag_.Publish(tree_, *server_);
    return true;
  }
  if (error) {
    const char* name = opcua::status::name(rc);
    *error = "cannot listen on " + c.bindAddress + ":" + std::to_string(config_.port) +
             " (" + (name ? name : "status " + std::to_string(rc)) + ")";
  }
  server_.reset();
  return false;
}

void ProgramShell::SetOpcServerStarted(bool started) {
  items_.FServerEnabled = started;
  Log(started ? "OPC сервер запущен" : "OPC сервер остановлен");
  view_.OpcServerChanged(started);
}

bool ProgramShell::CollectionRunning() const { return Notifier().CyclicExchange(); }

bool ProgramShell::ShutDown() {
  if (shutDown_ || !started_) return settingsSaved_;
  shutDown_ = true;
  bridge_.Disconnect();
  // Clients hear of the end first, not "Device reading disable" for every channel.
  if (server_) {
    server_->shutdown(kShutdownReason);
    server_.reset();
  }
  // Commands still queued for a port give up instead of holding the polling threads and the
  // end: a stop must stay well within a service manager's stop time-out.
  TThreadOPCSingle::SetEnding(true);
  if (CollectionRunning()) {
    StopCollection(tree_);
    Log("Сбор данных остановлен");
  }
  if (!TThreadOPCSingle::WaitAll(kCommandWait)) Log("Команда прибору не завершилась вовремя");
  TThreadOPCSingle::SetEnding(false);
  SetCollectionListener(nullptr);
  SetPortLog(nullptr);

  // A start that failed ran nothing worth remembering: the operator's file stays as it was.
  if (running_) settingsSaved_ = SaveProgramSettings();
  return settingsSaved_;
}

bool ProgramShell::SaveProgramSettings() {
  // Defaults written over a file that could not be read would replace the operator's
  // settings with ours.
  if (!settingsRead_) {
    Log("Файл настроек не записан: при запуске он не был прочитан");
    return false;
  }
  view_.SettingsWriting(options_);
  TakeFromCore(Options(), options_);
  // A project named on the command line is a one-off: the settings keep their own.
  if (!config_.project) options_.Project = project_.CurrentProjectFile().string();
  std::string why;
  if (!SaveSettings(SettingsPath(), options_, &why)) {
    Log("Файл настроек не записан: " + why);
    return false;
  }
  return true;
}

uint16_t ProgramShell::Port() const { return server_ ? server_->port() : 0; }

const char* EndSignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "?";
  }
}

}  // namespace korvel
