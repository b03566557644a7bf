#include "screenshots_u.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include "StartWindow.h"
#include "editor/nettree_u.h"
#include "fabout_u.h"
#include "fdbset_u.h"
#include "mainform_u.h"

namespace korvel {

namespace {

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

bool Save(QWidget* w, const QDir& dir, const char* name) {
  Settle();
  const QString file = dir.filePath(QLatin1String(name));
  const bool ok = w->grab().save(file, "PNG");
  qInfo("%s %s", ok ? "saved" : "could not save", qPrintable(file));
  return ok;
}

// The tree's popup as the operator opens it: over the selected node of the tree.
void SavePopup(TfrmMain& window, const QDir& dir) {
  auto* tree = window.Editor().findChild<QTreeView*>();
  QMenu* popup = tree ? tree->findChild<QMenu*>() : nullptr;
  if (!popup) popup = window.Editor().findChild<QMenu*>(QStringLiteral("PM1"));
  if (!popup) {
    qInfo("no tree popup to save");
    return;
  }
  QPoint at = window.mapToGlobal(QPoint(120, 160));
  if (tree && tree->currentIndex().isValid()) {
    at = tree->viewport()->mapToGlobal(tree->visualRect(tree->currentIndex()).center());
  }
  popup->popup(at);
  Save(popup, dir, "popup.png");
  popup->hide();
}

void TakeAll(TfrmMain& window, const QDir& dir) {
  // Xvfb has no window manager to maximise the window: it gets the screen by hand.
  if (QScreen* screen = window.screen()) window.setGeometry(screen->availableGeometry());
  window.OPCmenuformClick(true);
  Save(&window, dir, "main.png");
  SavePopup(window, dir);

  TfrmDBSet settings(window.Shell().Settings(), &window);
  settings.show();
  Save(&settings, dir, "settings.png");
  settings.hide();

  auto* about = new TfrmAbout(&window);
  about->show();
  Save(about, dir, "about.png");
  about->close();

  auto* splash = new TStartW;
  splash->ShowForAWhile();
  Save(splash, dir, "splash.png");
  splash->close();
}

}  // namespace

QString ScreenshotFolder() { return qEnvironmentVariable("KORVEL_SCREENSHOTS"); }

void ScheduleScreenshots(TfrmMain& window, const QString& folder) {
  bool ok = false;
  int delay = qEnvironmentVariableIntValue("KORVEL_SCREENSHOTS_DELAY_MS", &ok);
  if (!ok) delay = 4000;
  QTimer::singleShot(delay, &window, [&window, folder] {
    QDir dir(folder);
    dir.mkpath(QStringLiteral("."));
    TakeAll(window, dir);
    window.EndNow();
  });
}

}  // namespace korvel
