/*
 * Draws a frameless splash: three centred white labels over a vertical gradient that paintEvent
 * paints. ShowForAWhile centres the window, shows it and starts a single-shot close. Because
 * WA_DeleteOnClose is set, that close also deletes the widget.
 */
#include "StartWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace korvel {

TStartW::TStartW(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("StartW"));
  // Because of this flag, the timed close also frees the widget, so a caller must not use its
  // pointer after kShowMs.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(420, 220);
  auto* title = new QLabel(QStringLiteral("OPCKorvel"), this);
  QFont big = title->font();
  big.setPointSize(34);
  big.setBold(true);
  title->setFont(big);
  auto* kind = new QLabel(QStringLiteral("ОРС сервер"), this);
  QFont mid = kind->font();
  mid.setPointSize(16);
  kind->setFont(mid);
  auto* version = new QLabel(QStringLiteral("Версия 2.45"), this);
  for (QLabel* l : {title, kind, version}) {
    l->setAlignment(Qt::AlignCenter);
    // A transparent label background lets the gradient painted in paintEvent show through behind
    // the text.
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  }
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(title);
  layout->addWidget(kind);
  layout->addWidget(version);
  layout->addStretch();
}

void TStartW::ShowForAWhile() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centres on the primary screen's available area. Without a primary screen, the window keeps
    // its default position.
    move(screen->availableGeometry().center() - rect().center());
  }
  show();
  raise();
  // The widget is the timer's context, so the close is dropped if the widget is destroyed first.
  QTimer::singleShot(kShowMs, this, &QWidget::close);
}

void TStartW::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(rect().topLeft(), rect().bottomLeft());
  g.setColorAt(0, QColor(0x1c, 0x4e, 0x8a));
  g.setColorAt(1, QColor(0x07, 0x1a, 0x33));
  p.fillRect(rect(), g);
  p.setPen(QColor(0x8f, 0xb8, 0xe8));
  // The -1 adjustment keeps the one-pixel frame's right and bottom edges inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace korvel
