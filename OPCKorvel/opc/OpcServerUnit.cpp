/*
 * Maps the network trees' instruments and channels to OPC items and serves them. RebuildItemTables
 * flattens the trees into FChannels and FDevices, and a table position becomes an item handle
 * through DeviceHandle or ChannelHandle. DecodeHandle turns a handle back into a kind and a table
 * index. Item IDs resolve through an index that is rebuilt lazily from those tables, while reads
 * and writes go straight from the decoded handle to the weakly held channel or instrument. Client
 * events become log lines and, while the activity queue records, activity records that carry the
 * items gathered since the last report. The info and shutdown calls pass through to the hosting
 * server and answer empty or false when there is none.
 */
#include "opc/OpcServerUnit.h"

#include <algorithm>
#include <cstdio>

#include "network/chan_u.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"
#include "opcua/status_codes.h"
#include "serlink_device_types.h"

namespace korvel {

using opcua::ItemHandle;
using opcua::ItemValue;
using opcua::Variant;

// Instruments past the classic 260 move into the big range by adding its base: j = 300 gives
// 10,000,300, which DecodeHandle reads back as range 1, index 300.
ItemHandle DeviceHandle(size_t j) { return j < kClassicDevices ? j : kHandleBigDevice + j; }

// Each channel kind has its own classic block of 2,000 (channels 300..2299, set 1 2300..4299, set
// 2 4300..6299); beyond it, channel i = 2500 as set 1 becomes 30,002,500.
ItemHandle ChannelHandle(ItemKind kind, size_t i) {
  const bool classic = i < kClassicChannels;
  switch (kind) {
    case ItemKind::kSet1: return classic ? kHandleSet1 + i : kHandleBigSet1 + i;
    case ItemKind::kSet2: return classic ? kHandleSet2 + i : kHandleBigSet2 + i;
    default: return classic ? kHandleChannel + i : kHandleBigChannel + i;
  }
}

// The tests run from the flag handle through the big ranges down to the classic blocks, so each
// classic test needs only a lower bound. Anything from 4300 up to just below 10,000,000 counts as
// set 2, and an oversized index is left to the caller's range check.
ItemRef DecodeHandle(ItemHandle h) {
  if (h == kHandleTreeChanged) return {ItemKind::kTreeChanged, 0};
  if (h < kClassicDevices) return {ItemKind::kDevice, h};
  if (h >= kHandleBigDevice) {
    const ItemHandle range = h / kHandleBigRange;
    // Ranges 1 to 4 pick the kind from the table below; handles of 50,000,000 and above decode to
    // no item.
    if (range > 4) return {};
    const size_t i = h - range * kHandleBigRange;
    static constexpr ItemKind kinds[] = {ItemKind::kNone, ItemKind::kDevice, ItemKind::kChannel,
                                         ItemKind::kSet1, ItemKind::kSet2};
    return {kinds[range], i};
  }
  if (h >= kHandleSet2) return {ItemKind::kSet2, h - kHandleSet2};
  if (h >= kHandleSet1) return {ItemKind::kSet1, h - kHandleSet1};
  if (h >= kHandleChannel) return {ItemKind::kChannel, h - kHandleChannel};
  return {};  // 261..299: no item
}

// TreeChanged is cleared at the first channel appended in a rebuild, so a rebuild that finds no
// channel leaves it set and the next call walks the trees again.
void TOPCVarnexServer::AppendChannel(const std::shared_ptr<TChan>& chan, bool& any) {
  FChannels.push_back(chan);
  if (!any) {
    TreeChanged = false;
    any = true;
  }
}

bool TOPCVarnexServer::RebuildItemTables() {
  // Without a tree the tables are emptied on every call, and nothing counts as appended.
  if (FTree == nullptr) {
    FChannels.clear();
    FDevices.clear();
    indexValid_ = false;
    return false;
  }
  // Unchanged trees keep the current tables, so the rebuild at each enumeration costs nothing
  // then.
  if (!TreeChanged) return false;
  FChannels.clear();
  FDevices.clear();
  // Table positions are the handles, so invalidating the index makes ResolveItemId rebuild it
  // against the new positions.
  indexValid_ = false;
  bool any = false;
  // Level 1 holds ports, their children are instruments and theirs are channels; a child that is
  // not a TDev is skipped together with its channels.
  for (const auto& port : FTree->NodesOfLevel(1)) {
    for (const auto& devNode : FTree->Children(port.get())) {
      auto dev = devNode->DataAs<TDev>();
      if (!dev) continue;
      FDevices.push_back(dev);
      for (const auto& chanNode : FTree->Children(devNode.get()))
        if (auto chan = chanNode->DataAs<TChan>()) AppendChannel(chan, any);
    }
  }
  // External channels take the positions after the tree's own and add no instrument. They are
  // marked external, so they still read while collection is stopped.
  if (FExtTree != nullptr) {
    for (const auto& devNode : FExtTree->NodesOfLevel(2)) {
      for (const auto& chanNode : FExtTree->Children(devNode.get())) {
        auto chan = chanNode->DataAs<TChan>();
        if (!chan) continue;
        chan->SetExternal(true);
        AppendChannel(chan, any);
      }
    }
  }
  return any;
}

// The index holds what the linear walk of the tables in order would find: the first channel
// (or set-point) with the ID, then the first instrument. Rebuilt when the tables were rebuilt
// or any identifier changed since, so a lookup never answers with a stale ID.
void TOPCVarnexServer::BuildIdIndex(uint64_t generation) {
  idIndex_.clear();
  const uint8_t read = opcua::kAccessRead, readWrite = opcua::kAccessRead | opcua::kAccessWrite;
  for (size_t i = 0; i < FChannels.size(); ++i) {
    auto chan = FChannels[i].lock();
    if (!chan) continue;
    const ChanData d = chan->Snapshot();
    // try_emplace keeps the first entry, so with duplicate IDs the earliest channel wins. Because
    // channels go in before instruments, a channel also wins over an instrument's command item.
    idIndex_.try_emplace(d.ItemId, IndexedItem{ChannelHandle(ItemKind::kChannel, i), read});
    // Only Tavik18 channels publish the two set-point items.
    if (d.DeviceType != serlink::kTypeTavik18) continue;
    idIndex_.try_emplace(d.Set1ItemId, IndexedItem{ChannelHandle(ItemKind::kSet1, i), read});
    idIndex_.try_emplace(d.Set2ItemId, IndexedItem{ChannelHandle(ItemKind::kSet2, i), read});
  }
  for (size_t j = 0; j < FDevices.size(); ++j) {
    if (auto dev = FDevices[j].lock()) {
      // Command items are the only entries with write rights.
      idIndex_.try_emplace(dev->ExchangeItemId(), IndexedItem{DeviceHandle(j), readWrite});
    }
  }
  indexGeneration_ = generation;
  indexValid_ = true;
}

bool TOPCVarnexServer::ResolveItemId(const std::string& itemId, ItemHandle& handle, uint8_t& rights) {
  if (itemId == kTreeChangedItemId) {
    handle = kHandleTreeChanged;
    rights = opcua::kAccessRead;
    return true;
  }
  // Read before the walk: a change during the walk leaves the index marked stale.
  const uint64_t generation = IdentifierGeneration;
  // A generation that has moved since the last build, or tables rebuilt since then, triggers a
  // full rebuild before the lookup; this call does not rebuild the tables themselves.
  if (!indexValid_ || generation != indexGeneration_) BuildIdIndex(generation);
  const auto it = idIndex_.find(itemId);
  if (it == idIndex_.end()) return false;
  handle = it->second.handle;
  rights = it->second.rights;
  return true;
}

void TOPCVarnexServer::EnumerateItemIds(std::vector<opcua::ItemIdEntry>& items) {
  // Rebuilds the tables first when the trees changed. It then appends in table order: channels
  // with their set-points, then instruments, then the flag last. Entries already in items are
  // kept.
  RebuildItemTables();
  for (const auto& weak : FChannels) {
    auto chan = weak.lock();
    if (!chan) continue;
    const ChanData d = chan->Snapshot();
    items.push_back({d.ItemId, opcua::kAccessRead, KindDataType(ItemKind::kChannel)});
    if (d.DeviceType == serlink::kTypeTavik18) {
      items.push_back({d.Set1ItemId, opcua::kAccessRead, KindDataType(ItemKind::kSet1)});
      items.push_back({d.Set2ItemId, opcua::kAccessRead, KindDataType(ItemKind::kSet2)});
    }
  }
  for (const auto& weak : FDevices)
    if (auto dev = weak.lock())
      items.push_back(
          {dev->ExchangeItemId(), opcua::kAccessRead | opcua::kAccessWrite, opcua::kDataTypeString});
  items.push_back({kTreeChangedItemId, opcua::kAccessRead, opcua::kDataTypeBoolean});
}

// Every item after this one is missing for every client until the program restarts.
void TOPCVarnexServer::BrowseFillStopped(const std::string& itemId, uint32_t status) {
  char code[16];
  // Ten characters plus the terminator fit; the hex code is shown only when the status has no
  // known name.
  std::snprintf(code, sizeof code, "0x%08X", status);
  const char* name = opcua::status::name(status);
  Log("Дерево OPC заполнено не до конца: остановка на " + itemId + " (" + (name ? name : code) + ")");
}

uint32_t TOPCVarnexServer::ItemDataType(ItemHandle handle) { return KindDataType(DecodeHandle(handle).kind); }

uint32_t TOPCVarnexServer::KindDataType(ItemKind kind) const {
  switch (kind) {
    case ItemKind::kTreeChanged: return opcua::kDataTypeBoolean;
    // Text mode turns channels and set-points into String. Number mode gives Double for channels
    // and Int32 for set-points, while instruments and unknown kinds stay String.
    case ItemKind::kChannel: return OPCstring ? opcua::kDataTypeString : opcua::kDataTypeDouble;
    case ItemKind::kSet1:
    case ItemKind::kSet2: return OPCstring ? opcua::kDataTypeString : opcua::kDataTypeInt32;
    default: return opcua::kDataTypeString;
  }
}

namespace {

ItemValue Text(std::string s, int quality, opcua::DateTime time = {}) {
  return {Variant::of<opcua::String>(std::move(s)), quality, time};
}

opcua::DateTime SourceTime(TDateTime t) {
  // A zero time means no source time, which becomes a default DateTime rather than a converted
  // epoch.
  return t == 0 ? opcua::DateTime{} : opcua::DateTime::fromUnixMillis(ToUnixMillis(t));
}

}  // namespace

ItemValue TOPCVarnexServer::OutOfService(ItemHandle handle, const char* text) {
  // Only items typed String can carry the explanation text; any other type gets a null value with
  // the out-of-service quality alone.
  if (ItemDataType(handle) == opcua::kDataTypeString) return Text(text, kQualityOutOfService);
  return {Variant{}, kQualityOutOfService, {}};
}

ItemValue TOPCVarnexServer::ReadChannel(const std::shared_ptr<TChan>& chan, ItemKind kind) {
  const bool text = OPCstring;
  ItemValue r;
  // Update is used rather than Snapshot because a good read also flips the channel's alternating
  // fields.
  chan->Update([&](ChanData& d) {
    r.quality = d.Quality;
    r.time = SourceTime(d.ValueTime);
    if (d.Quality == kQualityGood) {
      if (kind != ItemKind::kChannel) {
        const int set = kind == ItemKind::kSet1 ? d.Set1 : d.Set2;
        r.value = text ? Variant::of<opcua::String>(std::to_string(set)) : Variant::of<int32_t>(set);
      } else if (text) {
        // The suffix alternates between a space and nothing on each read, so two successive text
        // reads of an unchanged value never match: 12.5 reads as "12.5 ", then "12.5".
        d.OpcTextSuffix = d.OpcTextSuffix.empty() ? " " : "";
        r.value = Variant::of<opcua::String>(FormatGeneral(d.Value) + d.OpcTextSuffix);
      } else {
        // Likewise, the number alternates between the value plus 0.000001 and the value itself: 5
        // reads as 5.000001, then 5.
        d.OpcValueJitter = d.OpcValueJitter == 0 ? 0.000001 : 0;
        r.value = Variant::of<double>(static_cast<double>(d.Value) + d.OpcValueJitter);
      }
    } else if (text) {
      // In number mode a read with bad quality keeps the default value and passes on only the
      // quality and the time.
      r.value = Variant::of<opcua::String>(d.CheckState == 1 ? d.StateText : "disable");
    }
  });
  return r;
}

ItemValue TOPCVarnexServer::ReadItem(ItemHandle handle) {
  if (!FServerEnabled) return OutOfService(handle, "Server disable");
  const ItemRef ref = DecodeHandle(handle);
  // Once the server is enabled, the flag reads Good whatever the collection switch says.
  if (ref.kind == ItemKind::kTreeChanged) return {Variant::of<bool>(TreeChanged.load()), kQualityGood, {}};
  if (ref.kind == ItemKind::kDevice && ref.index < FDevices.size()) {
    auto dev = FDevices[ref.index].lock();
    // A released instrument reads Deleted. A live one marked Deleted still returns its last
    // answer, but with out-of-service quality.
    if (!dev) return Text("Deleted", kQualityOutOfService);
    auto [answer, time] = dev->TimedCommandAnswer();
    return Text(std::move(answer), dev->Deleted() ? kQualityOutOfService : kQualityGood, SourceTime(time));
  }
  const bool channelKind =
      ref.kind == ItemKind::kChannel || ref.kind == ItemKind::kSet1 || ref.kind == ItemKind::kSet2;
  std::shared_ptr<TChan> chan;
  // A device handle whose index lies past the table falls through to here and, having no channel,
  // reads Deleted.
  if (channelKind && ref.index < FChannels.size()) chan = FChannels[ref.index].lock();
  if (!chan) return OutOfService(handle, "Deleted");
  // External channels bypass the collection switch.
  if (!FCollectionRunning && !chan->External()) return OutOfService(handle, "Device reading disable");
  return ReadChannel(chan, ref.kind);
}

uint32_t TOPCVarnexServer::WriteItem(ItemHandle handle, const Variant& value) {
  const ItemRef ref = DecodeHandle(handle);
  // Anything but a live command item, or a value with no String conversion, answers Good without
  // starting a command.
  if (ref.kind != ItemKind::kDevice || ref.index >= FDevices.size()) return opcua::status::Good;
  auto dev = FDevices[ref.index].lock();
  if (!dev) return opcua::status::Good;
  opcua::Variant text;
  if (!opcua::ConvertVariant(value, opcua::BuiltinType::String, text)) return opcua::status::Good;
  switch (StartCommand(dev, *text.get<opcua::String>())) {
    case CommandStart::kStarted: return opcua::status::Good;
    case CommandStart::kInstrumentBusy:
    case CommandStart::kPortBusy: return opcua::status::BadTooManyOperations;
    case CommandStart::kNoThread: return opcua::status::BadResourceUnavailable;
    case CommandStart::kEnding: return opcua::status::BadShutdown;
  }
  return opcua::status::Good;
}

void TOPCVarnexServer::Report(OpcActivity::Kind kind, uint32_t client, uint32_t group, std::string name,
                              std::string logLine) {
  Log(logLine);
  // Without a recorder, the items gathered by ItemCreated and ItemDeleted are dropped here, so
  // they never end up in a later request's record.
  if (!Activity.Recording()) {
    requestItems_.clear();
    return;
  }
  OpcActivity a;
  a.kind = kind;
  a.when = std::chrono::system_clock::now();
  a.client = client;
  a.group = group;
  a.name = std::move(name);
  // exchange empties the buffer, so the next request starts with no items.
  a.items = std::exchange(requestItems_, {});
  a.logLine = std::move(logLine);
  Activity.Push(std::move(a));
}

using Kind = OpcActivity::Kind;

void TOPCVarnexServer::WriteRefused(const opcua::SessionInfo& session, opcua::ItemHandle,
                                    const opcua::NodeId& node) {
  Log("Запись " + opcua::ItemIdOf(node) + " отклонена (BadUserAccessDenied): клиент \"" + session.sessionName +
      "\" (сеанс " + std::to_string(session.sessionId) + ") без пользователя");
}

void TOPCVarnexServer::ClientAttached(uint32_t client) {
  Report(Kind::kClientAttached, client, 0, "", "Клиент подключился: OK");
}
void TOPCVarnexServer::ClientDetached(uint32_t client) {
  Report(Kind::kClientDetached, client, 0, "", "Клиент отключился: OK");
}
void TOPCVarnexServer::ClientNamed(uint32_t client, const std::string& name) {
  Report(Kind::kClientNamed, client, 0, name, "Клиент сообщил своё имя: Ok");
}
void TOPCVarnexServer::GroupCreated(uint32_t client, uint32_t group, const std::string& name, double) {
  Report(Kind::kGroupCreated, client, group, name, "Создана группа " + name + ": OK");
}
void TOPCVarnexServer::GroupDeleted(uint32_t client, uint32_t group, const std::string& name) {
  Report(Kind::kGroupDeleted, client, group, name, "Удалена группа " + name + ": OK");
}
// Kept for the request's record alone, and only while the panel listens.
void TOPCVarnexServer::ItemCreated(uint32_t, uint32_t, uint32_t item, const std::string& itemId) {
  if (Activity.Recording()) requestItems_.emplace_back(item, itemId);
}
void TOPCVarnexServer::ItemDeleted(uint32_t, uint32_t, uint32_t item, const std::string& itemId) {
  if (Activity.Recording()) requestItems_.emplace_back(item, itemId);
}
// One line per request, not per item: a client that subscribes to every channel of a large
// project adds tens of thousands in one request. A request for one item keeps its own line.
void TOPCVarnexServer::ItemsCreated(uint32_t client, uint32_t group, size_t count, const std::string& soleItemId) {
  // A non-empty soleItemId picks the one-item line; otherwise the count and the group number are
  // logged.
  Report(Kind::kItemsCreated, client, group, "",
         !soleItemId.empty()
             ? "Создан канал " + soleItemId + ": OK"
             : "Создано каналов: " + std::to_string(count) + " (группа " + std::to_string(group) + "): OK");
}
void TOPCVarnexServer::ItemsDeleted(uint32_t client, uint32_t group, size_t count, const std::string& soleItemId) {
  Report(Kind::kItemsDeleted, client, group, "",
         !soleItemId.empty()
             ? "Удалён канал " + soleItemId + ": OK"
             : "Удалено каналов: " + std::to_string(count) + " (группа " + std::to_string(group) + "): OK");
}

// Each of these queries answers empty when no host runs or when the host has no details for the
// ids given.
std::optional<TClientInfo> TOPCVarnexServer::ClientInfo(uint32_t client) {
  opcua::AppHost* h = host();
  auto d = h ? h->sessionDetails(client) : std::nullopt;
  if (!d) return std::nullopt;
  return ClientInfoOf(*d);
}

std::optional<TGroupInfo> TOPCVarnexServer::GroupInfo(uint32_t client, uint32_t group) {
  opcua::AppHost* h = host();
  auto d = h ? h->subscriptionDetails(client, group) : std::nullopt;
  if (!d) return std::nullopt;
  return GroupInfoOf(group, *d);
}

std::optional<TGroupItemInfo> TOPCVarnexServer::ItemInfo(uint32_t client, uint32_t group, uint32_t item) {
  opcua::AppHost* h = host();
  auto d = h ? h->monitoredItemDetails(client, group, item) : std::nullopt;
  if (!d) return std::nullopt;
  return ItemInfoOf(item, *d);
}

bool TOPCVarnexServer::ShutdownRequest(const std::string& reason) {
  opcua::AppHost* h = host();
  // False both when no host runs and when the host's disconnectClients reports failure.
  return h && h->disconnectClients(reason);
}

}  // namespace korvel
