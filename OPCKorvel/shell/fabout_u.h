// The about box: made anew for each showing and freed when closed.
#pragma once

#include <QDialog>

namespace korvel {

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);
};

}  // namespace korvel
