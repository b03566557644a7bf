#include "nettree_u.h"

TfrmNetTree::TfrmNetTree(korvel::NetTree& tree, korvel::NetTree& extTree, QWidget* parent)
    : QWidget(parent), tree_(tree), extTree_(extTree) {
  panel_ = new QWidget(this);
  extPanel_ = new QWidget(this);
  extPanel_->hide();
  opcPanel_ = new QWidget(this);
  opcPanel_->hide();
}

TfrmNetTree::~TfrmNetTree() = default;

void TfrmNetTree::ShowEditor(bool, korvel::ProjectStateKind) { show(); }
intptr_t TfrmNetTree::OnEditorNotification(const platform::Message&) { return 0; }
void TfrmNetTree::UpdateActions() { emit ActionsUpdated(); }
bool TfrmNetTree::SwitchOn(int) const { return false; }
void TfrmNetTree::StartCollection() {}
void TfrmNetTree::StopCollection() {}
void TfrmNetTree::SetImagesShown(bool) {}
void TfrmNetTree::SetEmulationVisible(bool) {}
void TfrmNetTree::SetOpcStarted(bool) {}
void TfrmNetTree::SetOpcPanelShown(bool on) { opcPanel_->setVisible(on); }
void TfrmNetTree::SetTreeVisible(bool) {}
int TfrmNetTree::TreeWidth() const { return 256; }
void TfrmNetTree::SetTreeWidth(int) {}
QWidget* TfrmNetTree::PropertyPanel() { return panel_; }
QWidget* TfrmNetTree::ExtChannelsPanel() { return extPanel_; }
QWidget* TfrmNetTree::OpcPanelPlace() { return opcPanel_; }
