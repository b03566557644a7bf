// The frame every property page shares: the node of its level it shows, the filling flag, a
// worker of its own for searches and tests, the four state values with the masks over its
// controls, and the hint shown when a name is refused.
//
// Threads: the window thread, except the jobs handed to the worker. A job sends its
// notifications and hands its tree edits to the window thread and waits for them, so the
// window thread must never wait for the worker without serving (the destructor serves).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "editor/editor_state.h"
#include "editor/page_state.h"
#include "network/net_tree.h"
#include "network/thsingle_u.h"
#include "platform/messages.h"

class QGridLayout;
class QPlainTextEdit;
class QPushButton;

class TfPage : public QWidget {
  Q_OBJECT
 public:
  using Asker = std::function<bool(const QString& question)>;

  TfPage(korvel::NetTree& tree, int level, const korvel::PageMaskTable& masks, QWidget* parent = nullptr);
  ~TfPage() override;

  int PageLevel() const { return level_; }
  // Set by the editor while it puts the selected node's values in; changes are not applied.
  void SetFilling(bool on) { filling_ = on; }
  bool Filling() const { return filling_; }
  // The editor's selection of this page's level; its values go into the controls.
  void ShowNode(korvel::TreeNode* node);
  // The seven notifications reach every page through the editor.
  void OnEditorNotification(const platform::Message& m);
  void SetAsker(Asker asker) { asker_ = std::move(asker); }
  const korvel::EditorState& State() const { return state_; }
  // Whether the page's worker has a job running (tests, the editor's end).
  bool WorkerBusy() const;

 protected:
  virtual void ShowValues(korvel::TreeNode* node) = 0;
  // The page's controls in the order of its masks.
  void SetMaskedControls(std::vector<QWidget*> controls);
  void ApplyMasks();
  // The shown node while it is still in the tree.
  std::shared_ptr<korvel::TreeNode> Node() const;
  // A control's change, unless filling: `change` runs on the node under TreeLock; when it
  // changed something the node's descendants are bound again and a tree change is sent.
  // Nothing without a node.
  void Apply(const std::function<bool(korvel::TreeNode&)>& change);
  // A name field: `set` stores the text and says whether the object took it; a refused
  // text shows the hint under the field and leaves the object as it was.
  void ApplyName(QLineEdit* edit, QLabel* hint, const std::function<bool(korvel::TreeNode&, const std::string&)>& set);
  QLabel* MakeHint(QWidget* parent);
  // Worker thread: the text goes into `memo` on the window thread, after what came before.
  void PostText(QPlainTextEdit* memo, const std::string& text);
  // A check or test: `memo` shows "Ждите...", then on the worker, with the single exchange
  // announced, `check` gives the text for the page's node ("Ошибка программы!" without one).
  void RunCheck(QPlainTextEdit* memo, std::function<std::string(korvel::TreeNode&)> check);

  // Controls every page makes alike.
  QPushButton* MakeButton(const char* name, const char* caption);
  QSpinBox* MakeSpin(const char* name, int min, int max, int shown);
  QPlainTextEdit* MakeMemo();
  QLineEdit* MakeNameEdit();
  // A row of `grid`: the caption (none for nullptr) and the control.
  void AddRow(QGridLayout* grid, int row, const char* caption, QWidget* control,
              Qt::Alignment align = Qt::Alignment());
  // The name field in the first rows of `grid`, with its hint under it: the object's name
  // and the node's caption follow every keystroke.
  template <class T>
  QLineEdit* NameRow(QGridLayout* grid, const char* caption);
  // A number field of the node's object: an emptied field keeps the old value, only a
  // number is taken.
  template <class T, class V>
  void NumberField(QSpinBox* field, void (T::*set)(V));
  // The worker, made at the first call.
  korvel::TThreadSingle& Worker();
  // Waits, serving, until a running job ended. Each page calls it first in its destructor,
  // while the controls a job reports to still exist.
  void EndWorker();
  bool Ask(const QString& question) { return asker_ ? asker_(question) : false; }

  korvel::NetTree& tree_;

 private:
  int level_;
  const korvel::PageMaskTable& masks_;
  bool filling_ = false;
  korvel::EditorState state_;
  std::weak_ptr<korvel::TreeNode> node_;
  std::vector<QWidget*> masked_;
  Asker asker_;
  std::unique_ptr<korvel::TThreadSingle> worker_;
};

template <class T, class V>
void TfPage::NumberField(QSpinBox* field, void (T::*set)(V)) {
  connect(field, &QSpinBox::textChanged, this, [this, field, set](const QString& text) {
    if (text.isEmpty()) return;
    const auto v = static_cast<V>(field->value());
    Apply([v, set](korvel::TreeNode& node) {
      (node.DataAs<T>().get()->*set)(v);
      return true;
    });
  });
}

template <class T>
QLineEdit* TfPage::NameRow(QGridLayout* grid, const char* caption) {
  QLineEdit* edit = MakeNameEdit();
  QLabel* hint = MakeHint(this);
  AddRow(grid, 0, caption, edit);
  AddRow(grid, 1, nullptr, hint);
  connect(edit, &QLineEdit::textChanged, this, [this, edit, hint] {
    ApplyName(edit, hint, [](korvel::TreeNode& node, const std::string& text) {
      const auto object = node.DataAs<T>();
      if (!object->SetName(text)) return false;
      node.SetCaption(object->Name());
      return true;
    });
  });
  return edit;
}
