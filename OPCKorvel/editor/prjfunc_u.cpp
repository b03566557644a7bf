/*
 * Carries out the project commands on the network tree through the ProjectUi interface and the
 * shared notifier. Each successful New, Open or Save goes through Opened, which records the
 * current file and updates the caption, the status and the tree visibility. Each then publishes
 * the project state, which ProjectState reads back from the notifier. The menu-level commands ask
 * the UI for a path or a confirmation first, then call the plain commands.
 */
#include "prjfunc_u.h"

#include "platform/ini_file.h"

namespace korvel {

ProjectCommands::ProjectCommands(NetTree& tree, ProjectUi& ui, std::filesystem::path programFolder,
                                 std::string programTitle)
    : tree_(tree), ui_(ui), folder_(std::move(programFolder)), title_(std::move(programTitle)) {}

void ProjectCommands::Opened(const std::filesystem::path& path, const std::string& status) {
  current_ = path;
  // Only the file name goes into the caption and the status, e.g. "Title - plant.net", never the
  // folder.
  ui_.SetCaption(title_ + " - " + path.filename().string());
  ui_.ShowStatus(status + path.filename().string());
  ui_.ShowTree(true);
}

void ProjectCommands::NewProject() {
  ClearNetTree(tree_);
  // A new project takes the default file in the program folder and starts Modified, so a later
  // Save is redirected to the save dialog.
  Opened(DefaultProjectFile(), "Открыт проект - ");
  Notifier().ProjectState(ProjectStateKind::kModified);
}

bool ProjectCommands::OpenProject(const std::filesystem::path& path) {
  const ProjectFileResult r = LoadNetConfiguration(tree_, path);
  // Only code -2 stops the opening; any other code goes on to show the tree as an opened, saved
  // project.
  if (r.code == -2) {
    ui_.ShowError(r.error);
    return false;
  }
  ui_.ReapplyImageToggle();
  Opened(path, "Открыт проект - ");
  Notifier().ProjectState(ProjectStateKind::kSaved);
  return true;
}

bool ProjectCommands::SaveProject(std::filesystem::path path) {
  // The default file is never written. Names are compared folded, so a spelling that differs only
  // in case still matches. The operator must pick another path, and cancelling returns false with
  // nothing written.
  if (platform::FoldName(path.string()) == platform::FoldName(DefaultProjectFile().string())) {
    auto chosen = ui_.AskSavePath(kSaveTitle);
    if (!chosen) return false;
    path = *chosen;
  }
  const ProjectFileResult r = SaveNetConfiguration(tree_, path);
  if (r.code != 0) {
    ui_.ShowError(r.error);
    return false;
  }
  Opened(path, "Текущий проект сохранен - ");
  Notifier().ProjectState(ProjectStateKind::kSaved);
  return true;
}

void ProjectCommands::CloseProject() {
  // With no project, closing changes nothing: the caption, the status and the tree stay as they
  // are.
  if (ProjectState() == ProjectStateKind::kNone) return;
  ClearNetTree(tree_);
  ui_.ShowStatus("Проект " + current_.filename().string() + " закрыт");
  current_.clear();
  ui_.SetCaption(title_);
  Notifier().ProjectState(ProjectStateKind::kNone);
  ui_.ShowTree(false);
}

bool ProjectCommands::Open() {
  const auto path = ui_.AskOpenPath(kOpenTitle);
  return path && OpenProject(*path);
}

bool ProjectCommands::SaveAs() {
  const auto path = ui_.AskSavePath(kSaveTitle);
  return path && SaveProject(*path);
}

bool ProjectCommands::ConfirmDiscard() {
  // The fresh network of a start without a project counts as Modified but is no project:
  // there is nothing to save it into.
  if (ProjectState() != ProjectStateKind::kModified || current_.empty()) return true;
  switch (ui_.AskYesNoCancel(kSaveQuestion)) {
    case ProjectUi::Answer::kCancel: return false;
    // Yes returns true whatever SaveProject reports, so a cancelled or failed save still lets the
    // close go on.
    case ProjectUi::Answer::kYes: SaveProject(current_); return true;
    case ProjectUi::Answer::kNo: return true;
  }
  return true;
}

bool ProjectCommands::Close() {
  if (!ConfirmDiscard()) return false;
  CloseProject();
  return true;
}

}  // namespace korvel
