/*
 * Browses the external server's address space into a tree that loads one level at a time, and
 * shows the selected node's attributes. Attach stores the client and fills the top level from the
 * Objects folder. Expanding an item fills its level once, and selecting an item reads Value,
 * AccessLevel and Description in one request. Each item keeps its node ID as text, which is parsed
 * back for every request. Detach drops the client, so any later expansion or selection does
 * nothing.
 */
#include "opc/BrowseUnit.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "opc/OPClientUnit.h"
#include "opc/OpcInfoUnit.h"
#include "opcua/item_server.h"
#include "opcua/node_ids.h"
#include "opcua/status_codes.h"

namespace korvel {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kNodeRole = Qt::UserRole;      // the node's ID, in its text form
constexpr int kFetchedRole = Qt::UserRole + 1;  // its level was asked for

// Bit 0 means read and bit 1 means write. Level 3 gives "Read, Write", 2 gives "Write" and 0 gives
// "None". A value that holds no uint8_t gives an empty text.
std::string AccessText(const opcua::Variant& v) {
  const uint8_t* level = v.get<uint8_t>();
  if (!level) return "";
  const bool read = *level & 1, write = *level & 2;
  return read && write ? "Read, Write" : read ? "Read" : write ? "Write" : "None";
}

}  // namespace

TBrowseDlg::TBrowseDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("BrowseDlg"));
  setWindowTitle(QStringLiteral("Opc Browser"));
  ItemBrowser_ = new QTreeWidget(this);
  ItemBrowser_->setObjectName(QStringLiteral("ItemBrowser"));
  ItemBrowser_->setHeaderHidden(true);
  PropertyView_ = new QTreeWidget(this);
  PropertyView_->setObjectName(QStringLiteral("PropertyView"));
  PropertyView_->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  // Properties form a flat list, so no expand decorations are drawn.
  PropertyView_->setRootIsDecorated(false);
  auto* split = new QSplitter(this);
  split->addWidget(ItemBrowser_);
  split->addWidget(PropertyView_);
  split->setSizes({260, 340});
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseButton"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split, 1);
  layout->addWidget(buttons);
  // Expanding is what triggers the fetch of an item's children. The kFetchedRole check in
  // FillLevel keeps it to one fetch per item.
  connect(ItemBrowser_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { FillLevel(item); });
  connect(ItemBrowser_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { ShowProperties(item); });
  resize(640, 420);
}

void TBrowseDlg::Attach(opcua::Client& client) {
  client_ = &client;
  // The tree is emptied before it is filled, so attaching again starts from the top level.
  ItemBrowser_->clear();
  PropertyView_->clear();
  FillLevel(nullptr);
}

void TBrowseDlg::Detach() {
  client_ = nullptr;
  ItemBrowser_->clear();
  PropertyView_->clear();
}

void TBrowseDlg::FillLevel(QTreeWidgetItem* parent) {
  // Without a client nothing is fetched, and an item that was already fetched is not asked again.
  if (!client_ || (parent && parent->data(0, kFetchedRole).toBool())) return;
  opcua::NodeId node(0, opcua::ids::ObjectsFolder);
  if (parent) opcua::NodeId::parse(parent->data(0, kNodeRole).toString().toStdString(), node);
  std::vector<TExtBrowseEntry> level;
  // After a failed browse the item stays unfetched, so the next expansion tries again and any
  // existing children remain.
  if (BrowseItemLevel(*client_, node, level) != opcua::status::Good) return;
  if (parent) {
    // The item is marked before its children are added, and any children already under it are
    // removed first.
    parent->setData(0, kFetchedRole, true);
    qDeleteAll(parent->takeChildren());
  }
  for (const auto& e : level) {
    // A null parent means the top level of the tree.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(ItemBrowser_);
    item->setText(0, Q(e.Name));
    item->setData(0, kNodeRole, Q(e.Node.toString()));
    // Whether a node has more below it is known only once asked: offered to every node.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
}

void TBrowseDlg::ShowProperties(QTreeWidgetItem* item) {
  PropertyView_->clear();
  if (!client_ || !item) return;
  opcua::NodeId node;
  // A node ID that does not parse leaves the property list empty.
  if (!opcua::NodeId::parse(item->data(0, kNodeRole).toString().toStdString(), node)) return;
  std::vector<opcua::ReadValueId> ask;
  for (uint32_t attribute : {opcua::attribute::Value, opcua::attribute::AccessLevel, opcua::attribute::Description}) {
    opcua::ReadValueId r;
    r.nodeId = node;
    r.attributeId = attribute;
    ask.push_back(r);
  }
  std::vector<opcua::DataValue> got;
  // The three results are used by position, so the reply must hold exactly one value per attribute
  // asked for.
  if (client_->read(ask, got) != opcua::status::Good || got.size() != ask.size()) return;
  const auto add = [this](const char* name, const std::string& value) {
    new QTreeWidgetItem(PropertyView_, {QString::fromLatin1(name), Q(value)});
  };
  add("Item ID", opcua::ItemIdOf(node));
  // An object has no value: only its ID and description.
  if (got[0].status.code != opcua::status::BadAttributeIdInvalid) {
    // An empty variant is shown as an empty text.
    add("Value", got[0].value.isEmpty() ? "" : opcua::toText(got[0].value));
    add("Quality", QualityText(opcua::StatusToQuality(got[0].status.code)));
    // The time row appears only when the server set a source timestamp.
    if (got[0].sourceTimestamp.ticks)
      add("Time", TimeOfDayText(WallTime(std::chrono::milliseconds(got[0].sourceTimestamp.toUnixMillis()))));
    add("Access rights", AccessText(got[1].value));
  }
  // The description is shown only when the server returned a localized text.
  if (const auto* text = got[2].value.get<opcua::LocalizedText>()) add("Description", text->text);
  PropertyView_->resizeColumnToContents(0);
}

}  // namespace korvel
