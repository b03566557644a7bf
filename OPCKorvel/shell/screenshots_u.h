// Pictures of the windows for a reviewer: with KORVEL_SCREENSHOTS=DIR the window program
// saves PNGs of its windows into DIR once collection has had a few seconds
// (KORVEL_SCREENSHOTS_DELAY_MS, default 4000), then ends as on SIGTERM.
#pragma once

#include <QString>

namespace korvel {

class TfrmMain;

// The folder named by KORVEL_SCREENSHOTS, or empty.
QString ScreenshotFolder();

// Schedules the pictures; `window` ends itself when they are taken.
void ScheduleScreenshots(TfrmMain& window, const QString& folder);

}  // namespace korvel
