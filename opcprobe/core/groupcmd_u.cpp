/*
 * Turns the session's groups and items into table and panel texts, and carries the inspector's
 * commands into the session and, while attached, onto the server through a LiveGroups. Attach runs
 * every session group through MakeGroup and MakeItems. These store the subscription id on the
 * group, and each accepted item's client handle both on the item and in byHandle_. Detach sets
 * those ids back to zero, and the commands test them to decide whether the server must be asked at
 * all. TakeNews drains the LiveGroups events, finds each data change's item through byHandle_ and
 * refills it, and gathers write outcomes after the failed sends that WriteAsync queued.
 */
#include "groupcmd_u.h"

#include <cstdio>

#include "opcua/status_codes.h"
#include "quality_u.h"

namespace opcprobe {

namespace st = opcua::status;

namespace {

// Appends one reason to a multi-line error text, with a newline between reasons; a null target
// drops the line, so callers may pass no error buffer.
void AddLine(std::string* text, const std::string& line) {
  if (!text) return;
  if (!text->empty()) *text += "\n";
  *text += line;
}

}  // namespace

TItemRow RowOf(const TOPCItem& item) {
  TItemRow row;
  row.ItemId = item.ItemId;
  row.AccessPath = item.AccessPath;
  row.Active = item.Active ? "X" : " ";
  row.HasValue = item.HasValue;
  // An item without a value leaves time and status name empty, and the table shows "-" for both
  // value and quality.
  if (!item.HasValue) {
    row.Value = row.Quality = "-";
    return row;
  }
  row.Value = item.ValueText;
  row.TimeStampMs = item.TimeStampMs;
  // The StatusCode is folded to a DA quality word, so only a code that maps to exactly 192 reads
  // "good".
  row.Quality = QualityText(StatusToQuality(item.StatusCode));
  row.StatusName = StatusName(item.StatusCode);
  return row;
}

TGroupPanel PanelOf(const TGroupSettings& settings) {
  char deadBand[32];
  // Two decimals, e.g. a dead band of 0.5 shows as "0.50".
  std::snprintf(deadBand, sizeof deadBand, "%.2f", static_cast<double>(settings.DeadBand));
  return {settings.Name, std::to_string(settings.UpdateRate), deadBand,
          settings.Active ? "active" : "not active"};
}

TInspector::TInspector(TOPCSession& session, TOPCConnection& connection)
    : session_(session), live_(connection) {}

void TInspector::Attach(std::vector<std::string>* errors) {
  // Handles from an earlier connection are cleared before new ones are handed out.
  Detach();
  attached_ = true;
  for (const auto& group : session_.Groups) {
    std::string error;
    // Each group is tried even after an earlier one failed; one group's reasons, its own or its
    // items' refusals, arrive as one multi-line text and become one entry of errors.
    MakeGroup(*group, &error);
    if (!error.empty() && errors) errors->push_back(error);
  }
}

void TInspector::Detach() {
  // The live side forgets without calling the server; the session's values, texts and status codes
  // stay as they were.
  live_.Forget();
  byHandle_.clear();
  for (const auto& group : session_.Groups) {
    // Zero marks a group or item as not on the server, which every command tests.
    group->SubscriptionId = 0;
    for (const auto& item : group->Items) item->ClientHandle = 0;
  }
  attached_ = false;
}

bool TInspector::MakeGroup(TOPCGroup& group, std::string* error) {
  uint32_t id = 0;
  // On refusal the group keeps SubscriptionId 0 and its items are not tried, so their handles stay
  // 0.
  const uint32_t rc = live_.AddGroup(group.Settings, id);
  if (rc != st::Good) {
    AddLine(error, "group " + group.Settings.Name + ": " + StatusName(rc));
    return false;
  }
  group.SubscriptionId = id;
  std::vector<TOPCItem*> items;
  for (const auto& item : group.Items) items.push_back(item.get());
  MakeItems(group, items, error);
  return true;
}

void TInspector::MakeItems(TOPCGroup& group, const std::vector<TOPCItem*>& items, std::string* error) {
  // A group the server does not have, or an empty list, needs no call.
  if (!group.SubscriptionId || items.empty()) return;
  std::vector<ItemSpec> specs;
  for (const TOPCItem* item : items) specs.push_back({item->ItemId, item->Active});
  std::vector<ItemResult> results;
  const uint32_t rc = live_.AddItems(group.SubscriptionId, specs, results);
  for (size_t i = 0; i < items.size(); ++i) {
    TOPCItem& item = *items[i];
    // When the call as a whole failed, its status stands for every item, e.g.
    // BadSubscriptionIdInvalid marks them all.
    const uint32_t status = rc == st::Good ? results[i].status : rc;
    if (status == st::Good) {
      item.ClientHandle = results[i].item;
      byHandle_[item.ClientHandle] = &item;
      continue;
    }
    // A refused item stays in its group and gets a value of its own: HasValue with an empty text
    // and the refusal as status, so its row reads "bad" with the reason as tool tip.
    item.HasValue = true;
    item.ValueText.clear();
    item.TimeStampMs = 0;
    item.StatusCode = status;
    AddLine(error, item.ItemId + ": " + StatusName(status));
  }
}

bool TInspector::AddGroup(const TGroupSettings& settings, std::string* error) {
  // The settings become the default even when the server then refuses the group.
  session_.GroupDefault = settings;
  TOPCGroup& group = session_.AddGroup(settings.Name);
  // Not attached: the group exists only in the session and is made on the server at the next
  // Attach.
  return !attached_ || MakeGroup(group, error);
}

bool TInspector::SetGroupSettings(TOPCGroup& group, const TGroupSettings& settings, std::string* error) {
  // The session keeps the new settings even when the server refuses them; a group not on the
  // server needs nothing more.
  group.Settings = settings;
  if (!group.SubscriptionId) return true;
  const uint32_t rc = live_.SetGroupState(group.SubscriptionId, settings);
  if (rc == st::Good) return true;
  AddLine(error, "group " + settings.Name + ": " + StatusName(rc));
  return false;
}

void TInspector::ForgetItem(TOPCItem& item) {
  // Handle 0 means the item was never made or was refused, so there is nothing to release.
  if (!item.ClientHandle) return;
  live_.RemoveItem(item.ClientHandle);
  byHandle_.erase(item.ClientHandle);
  item.ClientHandle = 0;
}

bool TInspector::RemoveGroup(const std::string& name) {
  TOPCGroup* group = session_.FindGroup(name);
  if (!group) return false;
  // Handles are dropped before the session frees the items, so TakeNews cannot reach a freed item;
  // removing the subscription also drops its items on the live side.
  for (const auto& item : group->Items) byHandle_.erase(item->ClientHandle);
  if (group->SubscriptionId) live_.RemoveGroup(group->SubscriptionId);
  return session_.RemoveGroup(name);
}

void TInspector::RemoveAllGroups() {
  while (!session_.Groups.empty()) RemoveGroup(session_.Groups.front()->Settings.Name);
}

std::vector<TOPCItem*> TInspector::AddItems(TOPCGroup& group, const std::vector<std::string>& itemIds,
                                            std::string* error) {
  std::vector<TOPCItem*> added;
  // Every ID first becomes an item in the session, so items the server refuses still stay in the
  // group; the pointers come back in the order of itemIds.
  for (const std::string& id : itemIds) added.push_back(&group.AddItem(id));
  MakeItems(group, added, error);
  return added;
}

bool TInspector::SetItemActive(TOPCItem& item, bool active, std::string* error) {
  // Only an item on the server needs the server's consent; otherwise the flag is taken at once and
  // used when the item is made.
  if (item.ClientHandle) {
    const uint32_t rc = live_.SetItemActive(item.ClientHandle, active);
    if (rc != st::Good) {
      AddLine(error, item.ItemId + ": " + StatusName(rc));
      return false;
    }
  }
  item.Active = active;
  return true;
}

void TInspector::RemoveItem(TOPCGroup& group, TOPCItem* item) {
  // The handle is released while the item still exists; the group's removal may free it.
  ForgetItem(*item);
  group.RemoveItem(item);
}

void TInspector::RemoveAllItems(TOPCGroup& group) {
  // Every handle is released before ClearItems, for the same reason as in RemoveItem.
  for (const auto& item : group.Items) ForgetItem(*item);
  group.ClearItems();
}

// Status for a write to an item without a handle. While attached, such an item was refused, so its
// stored refusal is returned when its quality is not good; in every other case the result is
// BadNotConnected.
uint32_t TInspector::NotOnServer(const TOPCItem& item) const {
  return attached_ && StatusToQuality(item.StatusCode) != kQualityGood ? item.StatusCode
                                                                       : st::BadNotConnected;
}

uint32_t TInspector::WriteSync(const TOPCItem& item, const std::string& text) {
  if (!item.ClientHandle) return NotOnServer(item);
  return live_.WriteSync(item.ClientHandle, text);
}

void TInspector::WriteAsync(const TOPCItem& item, const std::string& text) {
  if (item.ClientHandle) {
    live_.WriteAsync(item.ClientHandle, text);
  } else {
    // The outcome is kept here and handed out by the next TakeNews, ahead of any outcome from the
    // server.
    failedWrites_.push_back(NotOnServer(item));
  }
}

TInspector::TNews TInspector::TakeNews() {
  TNews news;
  // Failed sends come first, and the swap leaves failedWrites_ empty.
  news.WriteResults.swap(failedWrites_);
  for (const LiveEvent& e : live_.TakeEvents()) {
    if (e.kind == LiveEvent::Kind::WriteDone) {
      news.WriteResults.push_back(e.status);
      continue;
    }
    const auto it = byHandle_.find(e.item);
    // A change for a handle no longer in byHandle_ is skipped.
    if (it == byHandle_.end()) continue;
    TOPCItem& item = *it->second;
    // The source time is preferred. Zero ticks mean it is absent, so the server time is used
    // instead; if that is zero too, the time stays 0.
    const opcua::DateTime& time =
        e.value.sourceTimestamp.ticks ? e.value.sourceTimestamp : e.value.serverTimestamp;
    item.HasValue = true;
    item.ValueText = ValueText(e.value.value);
    item.StatusCode = e.value.status.code;
    item.TimeStampMs = time.ticks ? time.toUnixMillis() : 0;
    news.Changed.push_back(&item);
  }
  return news;
}

}  // namespace opcprobe
