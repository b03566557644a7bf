/*
 * Builds the about box: an icon from the program's resources, the program name in bold, a version
 * line and a centred OK button that accepts the dialog. The layout fixes the box to its natural
 * size.
 */
#include "fabout_u.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvel {

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("О Программе..."));
  // Qt deletes the dialog once it closes, so a caller creates a new one for each showing and must
  // not touch the pointer after it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/shell/korvel.svg")).pixmap(64, 64));
  auto* name = new QLabel(QStringLiteral("OPC сервер удалённого контроля приборов"), this);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* version = new QLabel(QStringLiteral("версия 2.45"), this);
  auto* ok = new QPushButton(QStringLiteral("OК"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  // As the default button, OK is also what Enter presses.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(name);
  texts->addWidget(version);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addSpacing(12);
  top->addLayout(texts);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(12);
  layout->addLayout(buttons);
  // This runs after the layout is complete, so the size hint covers every widget and the box
  // cannot be resized.
  setFixedSize(sizeHint());
}

}  // namespace korvel
