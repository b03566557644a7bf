#include "uOPCMain.h"

TMainDlg::TMainDlg(QWidget* parent) : QMainWindow(parent) { setWindowTitle("OPC Explorer"); }
