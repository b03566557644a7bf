// opcprobe: a small OPC client for checking any OPC UA server by hand.
//
//   opcprobe [--connect SERVER] [--branch PATH] [--page explorer|inspector] [--grab FILE.png]
//
// --connect connects at start to a ProgID of the local registry or an opc.tcp:// URL;
// --branch chooses a branch of the explorer ("COM1/Термометр[1]") and selects its leaves;
// --grab writes a picture of the window once it is shown and ends (for the documentation).
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "uExplorer.h"
#include "uGroupsPage.h"
#include "uOPCMain.h"

namespace {

void ChooseBranch(TExplorerDlg* explorer, const QString& path) {
  QTreeWidgetItem* item = nullptr;
  for (const QString& name : path.split('/', Qt::SkipEmptyParts)) {
    QTreeWidgetItem* next = nullptr;
    const int count = item ? item->childCount() : explorer->TreeView1->topLevelItemCount();
    for (int i = 0; i < count && !next; ++i) {
      QTreeWidgetItem* child = item ? item->child(i) : explorer->TreeView1->topLevelItem(i);
      if (child->text(0) == name) next = child;
    }
    if (!next) return;
    item = next;
    explorer->TreeView1->expandItem(item);
  }
  if (!item) return;
  explorer->TreeView1->setCurrentItem(item);
  explorer->ListBox1->selectAll();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("opcprobe");
  QCommandLineParser options;
  options.setApplicationDescription(
      "OPC Explorer: connect to an OPC UA server, browse, watch and write items");
  options.addHelpOption();
  const QCommandLineOption connectTo("connect", "Connect at start to SERVER (ProgID or opc.tcp:// URL).",
                                     "SERVER");
  const QCommandLineOption branch("branch", "Choose the explorer's branch PATH (names joined by /).", "PATH");
  const QCommandLineOption page("page", "Show the page explorer or inspector.", "PAGE", "explorer");
  const QCommandLineOption grab("grab", "Write a picture of the window to FILE and end.", "FILE");
  options.addOptions({connectTo, branch, page, grab});
  options.process(app);

  TMainDlg main;
  new TInspecDlg(main);  // docked into the main window, which owns it
  main.show();
  if (options.isSet(connectTo)) {
    main.ServerCombo->setEditText(options.value(connectTo));
    main.ConnectClick();
    main.Timer1Timer();
  }
  if (options.isSet(branch)) ChooseBranch(main.Explorer(), options.value(branch));
  if (options.value(page) == "inspector") main.PageControl1->setCurrentWidget(main.InspecSheet);
  if (options.isSet(grab)) {
    QTimer::singleShot(0, &main, [&main, file = options.value(grab)] {
      const bool saved = main.grab().save(file);
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
