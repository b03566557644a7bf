// Parts that the dialogs of the inspector side share.
#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <initializer_list>

// The dialog's buttons in a row at its right.
inline QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QPushButton* b : buttons) row->addWidget(b);
  return row;
}
