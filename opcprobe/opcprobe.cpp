// opcprobe: a small OPC client for checking any OPC UA server by hand.
#include <QApplication>

#include "uOPCMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("opcprobe");
  TMainDlg main;
  main.show();
  return app.exec();
}
