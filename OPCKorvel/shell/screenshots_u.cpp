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
#include "opc/OPClientForm.h"
#include "opc/ServerSelectDlg.h"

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

// The tree opened out, wide enough for its values, with the first instrument selected.
QTreeView* ShowTree(TfrmMain& window) {
  auto* tree = window.Editor().findChild<QTreeView*>(QStringLiteral("Tree"));
  if (!tree) return nullptr;
  window.Editor().SetTreeWidth(460);
  tree->expandAll();
  const QModelIndex net = tree->model()->index(0, 0);
  const QModelIndex device = tree->model()->index(0, 0, tree->model()->index(0, 0, net));
  if (device.isValid()) {
    tree->selectionModel()->setCurrentIndex(device,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  return tree;
}

// The tree's popup as the operator opens it: over the selected node.
void SavePopup(TfrmMain& window, QTreeView* tree, const QDir& dir) {
  auto* popup = window.Editor().findChild<QMenu*>(QStringLiteral("PM1"));
  if (!popup || !tree) {
    qInfo("no tree popup to save");
    return;
  }
  const QRect at = tree->visualRect(tree->currentIndex());
  popup->popup(tree->viewport()->mapToGlobal(at.isValid() ? at.center() : QPoint(40, 40)));
  Save(popup, dir, "popup.png");
  popup->hide();
}

// The property page of a node: the network, its first port, instrument and channel.
void SavePages(TfrmMain& window, QTreeView* tree, const QDir& dir) {
  if (!tree) return;
  const QAbstractItemModel* model = tree->model();
  const QModelIndex net = model->index(0, 0);
  const QModelIndex port = model->index(0, 0, net);
  const QModelIndex device = model->index(0, 0, port);
  const QModelIndex channel = model->index(0, 0, device);
  const struct {
    QModelIndex at;
    const char* file;
  } pages[] = {{net, "page_net.png"}, {port, "page_port.png"}, {device, "page_device.png"}, {channel, "page_channel.png"}};
  for (const auto& page : pages) {
    if (!page.at.isValid()) continue;
    tree->selectionModel()->setCurrentIndex(page.at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Save(&window, dir, page.file);
  }
}

void TakeAll(TfrmMain& window, const QDir& dir) {
  // Xvfb has no window manager to maximise the window: it gets the screen by hand.
  if (QScreen* screen = window.screen()) window.setGeometry(screen->availableGeometry());
  window.OPCmenuformClick(true);
  QTreeView* tree = ShowTree(window);
  Save(&window, dir, "main.png");
  SavePopup(window, tree, dir);
  SavePages(window, tree, dir);

  TfrmDBSet settings(window.Shell().Settings(), &window);
  settings.show();
  Save(&settings, dir, "settings.png");
  settings.hide();

  // The bridge window as it stands (connected when the settings connect it at start), and the
  // server selection over this computer's servers.
  TOPClientForm& client = window.ClientForm();
  client.show();
  Save(&client, dir, "client.png");
  {
    TServerSelectDlg select(client.HostName(), {}, &client);
    select.show();
    Save(&select, dir, "select_server.png");
  }
  client.hide();  // not closed: the options stay as the settings gave them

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
