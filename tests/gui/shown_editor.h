// The editor as the window tests show it: sized, its tree shown and opened out, full access.
#pragma once

#include <QTest>
#include <QTreeView>

#include "editor/nettree_u.h"
#include "network/notify_u.h"

inline bool ShowEditorForTest(TfrmNetTree& editor) {
  editor.resize(900, 500);
  editor.ShowEditor(true, korvel::ProjectStateKind::kSaved);
  editor.SetTreeVisible(true);
  korvel::Notifier().AccessState(true);
  if (auto* view = editor.findChild<QTreeView*>(QStringLiteral("Tree"))) view->expandAll();
  return QTest::qWaitForWindowExposed(&editor);
}
