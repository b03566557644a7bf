// The project commands New, Open, Save (As) and Close, with the project state, the current
// file, the window caption and the status texts they produce. Window thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "itemslib_u.h"
#include "network/notify_u.h"

namespace korvel {

// What the commands need from the windows; the Qt shell implements it, tests script it.
class ProjectUi {
 public:
  enum class Answer { kYes, kNo, kCancel };
  virtual ~ProjectUi() = default;
  // Warning box with Yes, No and Cancel.
  virtual Answer AskYesNoCancel(const std::string& text) = 0;
  // Save dialog (title, default extension ".net", filter); empty optional when cancelled.
  virtual std::optional<std::filesystem::path> AskSavePath(const std::string& title) = 0;
  virtual std::optional<std::filesystem::path> AskOpenPath(const std::string& title) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  // The tree, the property panel and the splitter.
  virtual void ShowTree(bool visible) = 0;
  virtual void ShowError(const std::string& text) = 0;
  // Opening a project re-applies the node image toggle.
  virtual void ReapplyImageToggle() {}
};

class ProjectCommands {
 public:
  static constexpr const char* kDefaultFileName = "noname.prj";
  static constexpr const char* kFilter = "Проект (*.net)|*.net";
  static constexpr const char* kSaveTitle = "Сохранить проект";
  static constexpr const char* kOpenTitle = "Загрузить проект";
  static constexpr const char* kSaveQuestion = "Текущий проект был изменен. Сохранить?";

  ProjectCommands(NetTree& tree, ProjectUi& ui, std::filesystem::path programFolder,
                  std::string programTitle);

  void NewProject();
  // False when the file was damaged (the error was shown; nothing else updated).
  bool OpenProject(const std::filesystem::path& path);
  // True when saved; false when the dialog was cancelled or writing failed.
  bool SaveProject(std::filesystem::path path);
  void CloseProject();

  // Menu-level commands: Open asks for the file, Save As for a new name, Close asks about
  // unsaved changes first (false when cancelled).
  bool Open();
  bool Save() { return SaveProject(CurrentProjectFile()); }
  bool SaveAs();
  bool Close();
  // The question before closing or leaving: false when the operator cancelled.
  bool ConfirmDiscard();

  ProjectStateKind ProjectState() const { return Notifier().Project(); }
  std::filesystem::path CurrentProjectFile() const { return current_; }
  std::filesystem::path DefaultProjectFile() const { return folder_ / kDefaultFileName; }

 private:
  void Opened(const std::filesystem::path& path, const std::string& status);

  NetTree& tree_;
  ProjectUi& ui_;
  std::filesystem::path folder_;
  std::string title_;
  std::filesystem::path current_;
};

}  // namespace korvel
