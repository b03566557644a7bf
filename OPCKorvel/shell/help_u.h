// The help: an HTML file in Russian beside the program, shown in the desktop's browser.
#pragma once

#include <QString>

class QWidget;

namespace korvel {

class Asker;

inline constexpr const char* kHelpFileName = "OPCKorvel.html";
// The settings dialog's topic.
inline constexpr const char* kSettingsHelpTopic = "IDH_016";

// The help file of this program: beside the executable, or in the installed data folder.
QString HelpFile();

// Opens `file` at `topic` (an anchor; empty for the contents). A missing file, or a desktop
// without a browser, is said in a warning box.
void ShowHelp(Asker& asker, QWidget* parent, const QString& file, const QString& topic = {});

}  // namespace korvel
