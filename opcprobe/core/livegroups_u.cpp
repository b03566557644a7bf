/*
 * Keeps the inspector's groups as OPC UA subscriptions and their items as monitored items, with
 * local tables: groups_ by subscription id, holding settings and item handles, and items_ by
 * client handle, holding monitored item id, node, dead band kind and write type. AddGroup creates
 * the subscription, and AddItems creates monitored items in chunks with the group's dead band.
 * SetGroupState and SetItemActive change them, and an entry is updated only after the server's
 * Good. Handles are numbered locally from 1 and sent as the monitored items' client handles, so a
 * data change names its item directly. Callbacks push into a Queue they hold weakly, and the owner
 * drains it with TakeEvents.
 */
#include "livegroups_u.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "opcua/node_ids.h"
#include "opcua/status_codes.h"
#include "vartype_u.h"

namespace opcprobe {

namespace st = opcua::status;

// A text the NodeId parser accepts is used as it is; anything else becomes a string id in
// namespace 1.
opcua::NodeId NodeIdOfItem(const std::string& itemId) {
  opcua::NodeId node;
  if (opcua::NodeId::parse(itemId, node)) return node;
  return opcua::NodeId(1, itemId);
}

// Shared with the client's callbacks, which may still run after the LiveGroups is gone.
class LiveGroups::Queue {
 public:
  void Push(LiveEvent e) {
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(m_);
      const bool wasEmpty = events_.empty();
      events_.push_back(std::move(e));
      // Only a push onto an empty queue wakes the owner. Later events wait for the same Take, so
      // one wake covers a batch.
      if (!wasEmpty || !wake_) return;
      wake = wake_;
      // waking_ counts wake calls that are running outside the lock, so that SetWake can wait for
      // them.
      ++waking_;
    }
    // The call is made without holding m_, so a wake function that itself calls Take does not
    // block on the lock.
    wake();
    std::lock_guard<std::mutex> lock(m_);
    // The last wake to finish lets a waiting SetWake go on.
    if (--waking_ == 0) idle_.notify_all();
  }
  std::vector<LiveEvent> Take() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<LiveEvent> out;
    // The swap hands out every event and leaves the queue empty, so the next Push wakes again.
    out.swap(events_);
    return out;
  }
  // After it returns no wake call is running or will start, so its target may go.
  void SetWake(std::function<void()> wake) {
    std::unique_lock<std::mutex> lock(m_);
    wake_ = std::move(wake);
    // Waits only for wake calls already started with the old function; later pushes copy the new
    // one.
    idle_.wait(lock, [&] { return waking_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable idle_;
  std::vector<LiveEvent> events_;
  std::function<void()> wake_;
  int waking_ = 0;
};

namespace {

// Refusals that mean "not this kind of dead band here", after which the absolute one is tried.
bool FilterRefused(uint32_t status) {
  // Only the high 16 bits, the code itself, are compared, so info bits in the low half do not
  // matter.
  switch (status & 0xFFFF0000u) {
    case st::BadMonitoredItemFilterUnsupported:
    case st::BadMonitoredItemFilterInvalid:
    case st::BadFilterNotAllowed:
    case st::BadDeadbandFilterInvalid: return true;
    default: return false;
  }
}

opcua::MonitoringParameters Parameters(uint32_t handle, const TGroupSettings& state, Deadband kind) {
  opcua::MonitoringParameters p;
  p.clientHandle = handle;
  p.samplingInterval = state.UpdateRate;
  // A queue of one that discards the oldest: only the latest value of each item is reported.
  p.queueSize = 1;
  p.discardOldest = true;
  if (kind != Deadband::None) {
    opcua::DataChangeFilter f;
    // StatusValue reports changes of status or value, not of timestamp alone.
    f.trigger = opcua::DataChangeTrigger::StatusValue;
    // In the OPC UA DeadbandType enumeration, 2 is percent and 1 is absolute.
    f.deadbandType = kind == Deadband::Percent ? 2 : 1;
    f.deadbandValue = state.DeadBand;
    p.filter = opcua::wrap(f);
  }
  return p;
}

Deadband FirstChoice(const TGroupSettings& state) {
  // Any positive dead band is tried first as percent; 0 means no filter.
  return state.DeadBand > 0 ? Deadband::Percent : Deadband::None;
}

// Requests of at most this many items each: servers limit the operations of one call.
constexpr size_t kItemsPerCall = 1000;

// `call(first, end)` for each run of items; the first failing call's status ends it.
template <class Call>
uint32_t InChunks(size_t count, Call call) {
  // E.g. 2500 items run as calls for 0–1000, 1000–2000 and 2000–2500; if the second call fails,
  // the third is not made.
  for (size_t first = 0; first < count; first += kItemsPerCall) {
    const uint32_t rc = call(first, std::min(count, first + kItemsPerCall));
    if (rc != st::Good) return rc;
  }
  return st::Good;
}

// The service's status; a response without one result per item is not an answer.
template <class Response>
uint32_t Answered(uint32_t rc, const Response& resp, size_t items) {
  // A Good call whose result count differs from the request's becomes BadUnexpectedError, so
  // results can be indexed by position.
  return rc == st::Good && resp.results.size() != items ? st::BadUnexpectedError : rc;
}

}  // namespace

LiveGroups::LiveGroups(TOPCConnection& connection)
    : connection_(connection), client_(connection.Client()), queue_(std::make_shared<Queue>()) {}

LiveGroups::~LiveGroups() { queue_->SetWake({}); }

void LiveGroups::SetWake(std::function<void()> wake) { queue_->SetWake(std::move(wake)); }

uint32_t LiveGroups::AddGroup(const TGroupSettings& state, uint32_t& group) {
  // The callback holds the queue weakly, so a change that arrives after this object is gone is
  // dropped.
  std::weak_ptr<Queue> queue = queue_;
  auto onChange = [queue](uint32_t handle, const opcua::DataValue& value) {
    if (auto q = queue.lock()) q->Push(LiveEvent{LiveEvent::Kind::DataChange, handle, value, 0});
  };
  uint32_t rc = connection_.CreateSubscription(state.UpdateRate, onChange, group);
  // Disabled before it has items, so that nothing is published meanwhile.
  if (rc == st::Good && !state.Active) {
    // If disabling fails, the new subscription is deleted, so no group is left publishing unseen.
    rc = client_.setPublishingMode(group, false);
    if (rc != st::Good) client_.deleteSubscription(group);
  }
  // Only an accepted group enters groups_; its settings are what SetGroupState later compares
  // against.
  if (rc == st::Good) groups_[group].state = state;
  return rc;
}

uint32_t LiveGroups::SetGroupState(uint32_t group, const TGroupSettings& state) {
  auto g = groups_.find(group);
  if (g == groups_.end()) return st::BadSubscriptionIdInvalid;
  TGroupSettings& now = g->second.state;
  uint32_t result = st::Good;
  // Each step runs only for what changed and returns at the first refusal, leaving the stored
  // settings as before.
  if (state.UpdateRate != now.UpdateRate) {
    result = client_.modifySubscription(group, state.UpdateRate);
    if (result != st::Good) return result;
  }
  // Items carry the update rate as sampling interval and the dead band in their filter, so either
  // change means modifying them.
  if ((state.UpdateRate != now.UpdateRate || state.DeadBand != now.DeadBand) && !g->second.items.empty()) {
    const std::vector<uint32_t>& handles = g->second.items;
    std::vector<uint32_t> statuses;
    result = ModifyItems(group, state, handles, FirstChoice(state), statuses);
    if (result != st::Good) return result;
    std::vector<uint32_t> retry, retried;
    for (size_t i = 0; i < handles.size(); ++i) {
      // Items refused for a percent filter are retried with the same number as an absolute dead
      // band; other failed items keep their previous kind.
      if (statuses[i] == st::Good)
        items_[handles[i]].deadband = FirstChoice(state);
      else if (FirstChoice(state) == Deadband::Percent && FilterRefused(statuses[i]))
        retry.push_back(handles[i]);
    }
    // If the retry call fails as a whole, the retried items keep their previous dead band kind.
    if (!retry.empty() && ModifyItems(group, state, retry, Deadband::Absolute, retried) == st::Good) {
      for (size_t i = 0; i < retry.size(); ++i)
        if (retried[i] == st::Good) items_[retry[i]].deadband = Deadband::Absolute;
    }
  }
  if (state.Active != now.Active) {
    result = client_.setPublishingMode(group, state.Active);
    if (result != st::Good) return result;
  }
  // The stored settings are replaced only once every step has succeeded.
  now = state;
  return st::Good;
}

uint32_t LiveGroups::RemoveGroup(uint32_t group) {
  auto g = groups_.find(group);
  if (g == groups_.end()) return st::BadSubscriptionIdInvalid;
  // Local entries go before the server call, so the group is forgotten even when
  // deleteSubscription fails; that status is still returned.
  for (uint32_t handle : g->second.items) items_.erase(handle);
  groups_.erase(g);
  return client_.deleteSubscription(group);
}

uint32_t LiveGroups::CreateItems(uint32_t group, const TGroupSettings& state,
                                 const std::vector<ItemSpec>& specs, const std::vector<uint32_t>& handles,
                                 Deadband kind, std::vector<uint32_t>& monitoredIds,
                                 std::vector<uint32_t>& statuses) {
  monitoredIds.assign(specs.size(), 0);
  // Defaults of BadUnexpectedError and id 0 stand for items in chunks that were never answered.
  statuses.assign(specs.size(), st::BadUnexpectedError);
  return InChunks(specs.size(), [&](size_t first, size_t end) {
    opcua::CreateMonitoredItemsRequest req;
    opcua::CreateMonitoredItemsResponse resp;
    req.subscriptionId = group;
    // Both timestamps are requested; the inspector prefers the source time and falls back to the
    // server time.
    req.timestampsToReturn = opcua::TimestampsToReturn::Both;
    for (size_t i = first; i < end; ++i) {
      opcua::MonitoredItemCreateRequest r;
      r.itemToMonitor.nodeId = NodeIdOfItem(specs[i].itemId);
      r.itemToMonitor.attributeId = opcua::attribute::Value;
      r.monitoringMode = specs[i].active ? opcua::MonitoringMode::Reporting : opcua::MonitoringMode::Disabled;
      r.requestedParameters = Parameters(handles[i], state, kind);
      req.itemsToCreate.push_back(std::move(r));
    }
    const uint32_t rc = Answered(client_.call(req, resp), resp, end - first);
    for (size_t i = first; rc == st::Good && i < end; ++i) {
      // i - first maps the item's index into this chunk's response.
      statuses[i] = resp.results[i - first].statusCode.code;
      monitoredIds[i] = resp.results[i - first].monitoredItemId;
    }
    return rc;
  });
}

uint32_t LiveGroups::ModifyItems(uint32_t group, const TGroupSettings& state,
                                 const std::vector<uint32_t>& handles, Deadband kind,
                                 std::vector<uint32_t>& statuses) {
  statuses.assign(handles.size(), st::BadUnexpectedError);
  return InChunks(handles.size(), [&](size_t first, size_t end) {
    opcua::ModifyMonitoredItemsRequest req;
    opcua::ModifyMonitoredItemsResponse resp;
    req.subscriptionId = group;
    req.timestampsToReturn = opcua::TimestampsToReturn::Both;
    for (size_t i = first; i < end; ++i) {
      opcua::MonitoredItemModifyRequest r;
      r.monitoredItemId = items_[handles[i]].monitoredItemId;
      r.requestedParameters = Parameters(handles[i], state, kind);
      req.itemsToModify.push_back(std::move(r));
    }
    const uint32_t rc = Answered(client_.call(req, resp), resp, end - first);
    for (size_t i = first; rc == st::Good && i < end; ++i)
      statuses[i] = resp.results[i - first].statusCode.code;
    return rc;
  });
}

uint32_t LiveGroups::AddItems(uint32_t group, const std::vector<ItemSpec>& specs,
                              std::vector<ItemResult>& results) {
  // Every result starts as refused with handle 0, so an early return still leaves one result per
  // item.
  results.assign(specs.size(), ItemResult{st::BadUnexpectedError, 0});
  auto g = groups_.find(group);
  if (g == groups_.end()) return st::BadSubscriptionIdInvalid;
  if (specs.empty()) return st::Good;
  const TGroupSettings state = g->second.state;
  std::vector<uint32_t> handles(specs.size());
  // Handles are taken before the call and are not given back, even for refused items.
  for (uint32_t& h : handles) h = nextHandle_++;
  std::vector<uint32_t> ids, statuses;
  const Deadband first = FirstChoice(state);
  uint32_t rc = CreateItems(group, state, specs, handles, first, ids, statuses);
  if (rc != st::Good) return rc;
  std::vector<Deadband> kinds(specs.size(), first);
  std::vector<size_t> retry;
  for (size_t i = 0; i < specs.size(); ++i)
    if (first == Deadband::Percent && FilterRefused(statuses[i])) retry.push_back(i);
  if (!retry.empty()) {
    std::vector<ItemSpec> again;
    std::vector<uint32_t> againHandles, againIds, againStatuses;
    for (size_t i : retry) {
      again.push_back(specs[i]);
      againHandles.push_back(handles[i]);
    }
    // A failed retry call keeps the first refusals.
    if (CreateItems(group, state, again, againHandles, Deadband::Absolute, againIds, againStatuses) ==
        st::Good) {
      for (size_t k = 0; k < retry.size(); ++k) {
        ids[retry[k]] = againIds[k];
        statuses[retry[k]] = againStatuses[k];
        kinds[retry[k]] = Deadband::Absolute;
      }
    }
  }
  // Only accepted items enter items_ and the group's list; a refused one keeps handle 0 in its
  // result.
  for (size_t i = 0; i < specs.size(); ++i) {
    results[i].status = statuses[i];
    if (statuses[i] != st::Good) continue;
    results[i].item = handles[i];
    Item& item = items_[handles[i]];
    item.group = group;
    item.monitoredItemId = ids[i];
    item.node = NodeIdOfItem(specs[i].itemId);
    item.active = specs[i].active;
    item.deadband = kinds[i];
    g->second.items.push_back(handles[i]);
  }
  // Good even when items were refused: their reasons are in results.
  return st::Good;
}

uint32_t LiveGroups::SetItemActive(uint32_t handle, bool active) {
  auto it = items_.find(handle);
  if (it == items_.end()) return st::BadMonitoredItemIdInvalid;
  opcua::SetMonitoringModeRequest req;
  opcua::SetMonitoringModeResponse resp;
  req.subscriptionId = it->second.group;
  req.monitoringMode = active ? opcua::MonitoringMode::Reporting : opcua::MonitoringMode::Disabled;
  req.monitoredItemIds = {it->second.monitoredItemId};
  uint32_t rc = client_.call(req, resp);
  // A Good call still needs exactly one result, the item's own status.
  if (rc == st::Good) rc = resp.results.size() == 1 ? resp.results[0].code : st::BadUnexpectedError;
  if (rc == st::Good) it->second.active = active;
  return rc;
}

uint32_t LiveGroups::RemoveItem(uint32_t handle) {
  auto it = items_.find(handle);
  if (it == items_.end()) return st::BadMonitoredItemIdInvalid;
  // Copied before the erase, since its group and monitored item id are needed afterwards.
  const Item item = it->second;
  items_.erase(it);
  auto& list = groups_[item.group].items;
  list.erase(std::remove(list.begin(), list.end(), handle), list.end());
  return client_.removeMonitoredItem(item.group, item.monitoredItemId);
}

Deadband LiveGroups::DeadbandOf(uint32_t handle) const {
  auto it = items_.find(handle);
  return it == items_.end() ? Deadband::None : it->second.deadband;
}

uint32_t LiveGroups::PrepareWrite(uint32_t handle, const std::string& text, opcua::NodeId& node,
                                  opcua::Variant& value) {
  auto it = items_.find(handle);
  if (it == items_.end()) return st::BadMonitoredItemIdInvalid;
  Item& item = it->second;
  // DataType and ValueRank are read once and kept. A failed read leaves typeKnown false, so the
  // next write tries again.
  if (!item.typeKnown) {
    // The server does not convert a written text: the client does, as a DA server would.
    std::vector<opcua::DataValue> attrs;
    opcua::ReadValueId type, rank;
    type.nodeId = rank.nodeId = item.node;
    type.attributeId = opcua::attribute::DataType;
    rank.attributeId = opcua::attribute::ValueRank;
    if (client_.read({type, rank}, attrs) == st::Good && !attrs[0].status.isBad()) {
      const opcua::NodeId* dataType = attrs[0].value.get<opcua::NodeId>();
      const int32_t* valueRank = attrs[1].value.get<int32_t>();
      // A missing ValueRank counts as scalar. An array, or no DataType, gives type Null to
      // TextToVariant.
      const bool scalar = !valueRank || *valueRank < 0;
      item.type = dataType && scalar ? BuiltinOfDataType(*dataType) : opcua::BuiltinType::Null;
      item.typeKnown = true;
    }
  }
  node = item.node;
  return TextToVariant(text, item.type, value) ? st::Good : st::BadTypeMismatch;
}

uint32_t LiveGroups::WriteSync(uint32_t handle, const std::string& text) {
  opcua::NodeId node;
  opcua::Variant value;
  const uint32_t rc = PrepareWrite(handle, text, node, value);
  // A failed preparation is returned without writing.
  return rc == st::Good ? client_.write(node, value) : rc;
}

void LiveGroups::WriteAsync(uint32_t handle, const std::string& text) {
  opcua::NodeId node;
  opcua::Variant value;
  uint32_t rc = PrepareWrite(handle, text, node, value);
  if (rc == st::Good) {
    std::weak_ptr<Queue> queue = queue_;
    rc = client_.writeAsync(node, value, [queue, handle](uint32_t result) {
      if (auto q = queue.lock()) q->Push(LiveEvent{LiveEvent::Kind::WriteDone, handle, {}, result});
    });
    // Only a sent write returns here; its outcome comes through the callback.
    if (rc == st::Good) return;
  }
  // A write that could not be prepared or sent still yields exactly one WriteDone, carrying the
  // failing status.
  queue_->Push(LiveEvent{LiveEvent::Kind::WriteDone, handle, {}, rc});
}

std::vector<LiveEvent> LiveGroups::TakeEvents() {
  std::vector<LiveEvent> events = queue_->Take();
  // Changes of items removed meanwhile are dropped; write outcomes are always told.
  events.erase(std::remove_if(events.begin(), events.end(),
                              [&](const LiveEvent& e) {
                                return e.kind == LiveEvent::Kind::DataChange && !items_.count(e.item);
                              }),
               events.end());
  return events;
}

void LiveGroups::Forget() {
  groups_.clear();
  items_.clear();
  // Events already queued are discarded, so changes from the old connection do not reach new
  // tables.
  queue_->Take();
}

}  // namespace opcprobe
