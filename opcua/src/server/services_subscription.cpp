// Subscription services, sampling of monitored items and publishing.
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "server_impl.h"

namespace opcua {

namespace {

// A new sampling group keeps step with the publishing timer: its samples fall on publishing
// ticks (sampled first in the same pass), so a value sampled at the group's interval is sent
// at once instead of waiting up to a whole publishing interval for the next tick.
Millis firstSample(const Subscription& sub, Millis interval, Millis now) {
    // Keeps subscriptions in a map shared by all sessions, each with monitored items grouped by
    // sampling interval, a reportQueue of items holding unsent values, a retransmission queue and
    // pending status changes. The service handlers create, change and delete these after
    // ownedSubscription confirms that the calling session owns them. sampleAndPublish, run at the
    // time nextSubscriptionTimer gives, samples due groups into each item's ValueQueue and calls
    // publishTick, which sends through a waiting Publish request or marks the subscription late
    // and counts down its lifetime. Queue sizes draw on per-session and server-wide budgets
    // through reserveQueue and releaseQueue.
    if (interval <= 0) return now;
    // Example: now 1000, nextPublish 1500 and interval 200 give ahead = 500 % 200 = 100, so
    // samples fall at 1100, 1300 and 1500, the last on the publishing tick.
    const Millis ahead = sub.nextPublish > now ? (sub.nextPublish - now) % interval : 0;
    // When ahead is 0 (the tick is due now or is a whole number of intervals away) the first
    // sample waits one full interval.
    return now + (ahead > 0 ? ahead : interval);
}

// Room kept in a Publish response for all but the data changes: header, results,
// available sequence numbers and status changes.
constexpr size_t kPublishReserve = 16 * 1024;
constexpr uint32_t kOverflowBits = 0x480;  // InfoType DataValue + Overflow

Millis reviseInterval(double requested, double minimum) {
    // Example: -1 and NaN both become the minimum, because NaN fails every comparison.
    if (!(requested >= minimum)) requested = minimum;  // NaN and negatives too
    // Capped at one hour; the cast truncates fractions, e.g. 250.7 becomes 250 ms.
    return static_cast<Millis>(std::min(requested, 3600000.0));
}

bool numeric(const Variant& v, double& out) {
    // Arrays never count as numeric, so the deadband does not apply to them and they fall back to
    // equality.
    if (v.isArray) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // bool is excluded, so a deadband never applies to boolean values and any flip is a
            // change.
            if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
                out = static_cast<double>(x);
                return true;
            } else {
                return false;
            }
        },
        v.scalar);
}

bool changed(const MonitoredItem& item, const DataValue& a, const DataValue& b) {
    // A status change is reported under every trigger, including Status.
    if (a.status != b.status) return true;
    DataChangeTrigger trigger = item.hasFilter ? item.filter.trigger : DataChangeTrigger::StatusValue;
    if (trigger == DataChangeTrigger::Status) return false;
    if (trigger == DataChangeTrigger::StatusValueTimestamp && a.sourceTimestamp != b.sourceTimestamp) return true;
    // The deadband is compared with item.last, the last value kept. With a deadband of 0.5, 10.0
    // then 10.4 is dropped and 10.6 is kept, so a slow drift is reported once it passes 0.5 in
    // total.
    if (item.hasFilter && item.filter.deadbandType == 1) {
        double x, y;
        if (numeric(a.value, x) && numeric(b.value, y)) return std::fabs(x - y) > item.filter.deadbandValue;
    }
    // Non-numeric values, and every value under a filter with deadband type 0, count as changed
    // whenever they are unequal.
    return !(a.value == b.value);
}

// Checks a requested filter; fills the item's filter fields.
uint32_t acceptFilter(const ExtensionObject& f, uint32_t attributeId, MonitoredItem& item) {
    // Cleared first, so a rejected filter leaves the item without one; modifyMonitoredItems passes
    // a copy to keep the item unchanged.
    item.hasFilter = false;
    // An empty extension object with a null type id means no filter was asked for.
    if (f.encoding == ExtensionObject::Encoding::None && f.typeId.isNull()) return status::Good;
    DataChangeFilter dcf;
    if (!unwrap(f, dcf)) return status::BadMonitoredItemFilterUnsupported;
    // Data change filters are accepted only on the Value attribute.
    if (attributeId != attribute::Value) return status::BadFilterNotAllowed;
    if (dcf.trigger < DataChangeTrigger::Status || dcf.trigger > DataChangeTrigger::StatusValueTimestamp)
        return status::BadMonitoredItemFilterInvalid;
    if (dcf.deadbandType == 2) return status::BadMonitoredItemFilterUnsupported;  // needs EURange
    // Type numbers above 2 are unknown, and a negative or NaN deadband with type 1 is refused; !(x
    // >= 0) catches NaN.
    if (dcf.deadbandType > 2 || (dcf.deadbandType == 1 && !(dcf.deadbandValue >= 0)))
        return status::BadDeadbandFilterInvalid;
    item.filter = dcf;
    item.hasFilter = true;
    return status::Good;
}
}  // namespace

// ---- subscriptions ----

Subscription* Server::Impl::ownedSubscription(const RequestContext& ctx, uint32_t id) {
    // A subscription owned by another session looks exactly like one that does not exist.
    auto it = subscriptions.find(id);
    return it != subscriptions.end() && it->second->sessionId == ctx.session->id ? it->second.get() : nullptr;
}

Subscription* Server::Impl::subscriptionForItems(const RequestContext& ctx, const RequestHeader& h, uint32_t id,
                                                 size_t count) {
    // The fault is sent here, so a caller that gets null only returns.
    Subscription* sub = ownedSubscription(ctx, id);
    if (!sub) {
        serviceFault(ctx, h, status::BadSubscriptionIdInvalid);
        return nullptr;
    }
    if (count == 0) {
        serviceFault(ctx, h, status::BadNothingToDo);
        return nullptr;
    }
    return sub;
}

void Server::Impl::createSubscription(const RequestContext& ctx, Decoder& d) {
    CreateSubscriptionRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Session& s = *ctx.session;
    // Checked against the session's own list, not the server-wide map.
    if (s.subscriptions.size() >= config.limits.maxSubscriptionsPerSession)
        return serviceFault(ctx, req.requestHeader, status::BadTooManySubscriptions);
    auto sub = std::make_unique<Subscription>();
    sub->id = nextSubscriptionId++;
    sub->sessionId = s.id;
    sub->publishingInterval = reviseInterval(req.requestedPublishingInterval, config.limits.minPublishingIntervalMs);
    // 0 means the default of 10; the result lies in 1 to 10,000.
    sub->maxKeepAliveCount =
        std::clamp<uint32_t>(req.requestedMaxKeepAliveCount ? req.requestedMaxKeepAliveCount : 10, 1, 10000);
    // At least three keep-alive periods, at most 100,000; e.g. keep-alive 10 and a requested
    // lifetime of 5 give 30.
    sub->lifetimeCount = std::clamp<uint32_t>(req.requestedLifetimeCount, 3 * sub->maxKeepAliveCount, 100000);
    sub->maxNotificationsPerPublish = req.maxNotificationsPerPublish;
    sub->priority = req.priority;
    sub->publishingEnabled = req.publishingEnabled;
    // The first tick is one interval ahead; publishTick then sends a keep-alive at once because
    // sentFirst is false.
    sub->nextPublish = monotonicMillis() + sub->publishingInterval;
    CreateSubscriptionResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.subscriptionId = sub->id;
    resp.revisedPublishingInterval = static_cast<double>(sub->publishingInterval);
    resp.revisedLifetimeCount = sub->lifetimeCount;
    resp.revisedMaxKeepAliveCount = sub->maxKeepAliveCount;
    // Recorded in the session before sub is moved into the map below.
    s.subscriptions.push_back(sub->id);
    uint32_t id = sub->id;
    // Taken before the move so the callback after respond still has it.
    double interval = resp.revisedPublishingInterval;
    subscriptions.emplace(id, std::move(sub));
    respond(ctx, resp);
    if (app) app->SubscriptionCreated(s.info(), id, interval);
}

void Server::Impl::modifySubscription(const RequestContext& ctx, Decoder& d) {
    ModifySubscriptionRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Subscription* target = ownedSubscription(ctx, req.subscriptionId);
    if (!target) return serviceFault(ctx, req.requestHeader, status::BadSubscriptionIdInvalid);
    Subscription& sub = *target;
    // Revised with the same rules as createSubscription; publishingEnabled is left as it was.
    sub.publishingInterval = reviseInterval(req.requestedPublishingInterval, config.limits.minPublishingIntervalMs);
    sub.maxKeepAliveCount =
        std::clamp<uint32_t>(req.requestedMaxKeepAliveCount ? req.requestedMaxKeepAliveCount : 10, 1, 10000);
    sub.lifetimeCount = std::clamp<uint32_t>(req.requestedLifetimeCount, 3 * sub.maxKeepAliveCount, 100000);
    sub.maxNotificationsPerPublish = req.maxNotificationsPerPublish;
    sub.priority = req.priority;
    // nextPublish only moves earlier: a shorter interval takes effect within the new interval,
    // while a longer one first waits for the tick already planned.
    sub.nextPublish = std::min(sub.nextPublish, monotonicMillis() + sub.publishingInterval);
    ModifySubscriptionResponse resp;
    resp.responseHeader = header(req.requestHeader);
    resp.revisedPublishingInterval = static_cast<double>(sub.publishingInterval);
    resp.revisedLifetimeCount = sub.lifetimeCount;
    resp.revisedMaxKeepAliveCount = sub.maxKeepAliveCount;
    respond(ctx, resp);
}

void Server::Impl::deleteSubscription(Session& s, uint32_t id) {
    auto it = subscriptions.find(id);
    if (it == subscriptions.end()) return;
    // Counters drop by the item count; the per-session count is clamped at zero.
    uint64_t n = it->second->items.size();
    monitoredItemTotal -= n;
    s.monitoredItemCount -= std::min(s.monitoredItemCount, n);
    // Each item gives back the queue slots it reserved.
    for (const auto& [iid, item] : it->second->items) releaseQueue(s, item.queueSize);
    subscriptions.erase(it);
    // A large subscription's memory goes back to the system, not only to the allocator.
    if (n >= 10000) malloc_trim(0);
    // Removed from the session's list last, after the server-wide entry is gone.
    s.subscriptions.erase(std::remove(s.subscriptions.begin(), s.subscriptions.end(), id), s.subscriptions.end());
    // The items go with their subscription; one event stands for all of them.
    if (app && s.activated) app->SubscriptionDeleted(s.info(), id);
}

// The first slot of every queue is free; only slots beyond it come from the budgets. The slots
// held are released first, so a change reserves from scratch.
uint32_t Server::Impl::reserveQueue(Session& s, uint32_t requested, uint32_t held) {
    releaseQueue(s, held);
    // Example: a request for 10 with maxQueueSize 100, session room 4 and server room 1,000 gives
    // want 9, extra 4, and a queue of 5; a request for 0 is clamped to 1 and gets exactly 1.
    const uint64_t want = std::clamp<uint32_t>(requested, 1, config.limits.maxQueueSize) - 1;
    const uint64_t sessionRoom = config.limits.maxQueuedValuesPerSession -
                                 std::min<uint64_t>(config.limits.maxQueuedValuesPerSession, s.queuedValueBudget);
    const uint64_t serverRoom =
        config.limits.maxQueuedValues - std::min<uint64_t>(config.limits.maxQueuedValues, queuedValueBudgetTotal);
    const uint64_t extra = std::min({want, sessionRoom, serverRoom});
    s.queuedValueBudget += extra;
    queuedValueBudgetTotal += extra;
    return static_cast<uint32_t>(extra + 1);
}

void Server::Impl::releaseQueue(Session& s, uint32_t held) {
    // Releases held minus one, e.g. 5 gives back 4; held 0 gives back nothing, and the min guards
    // keep both budgets from going below zero.
    const uint64_t extra = held ? held - 1 : 0;
    s.queuedValueBudget -= std::min(s.queuedValueBudget, extra);
    queuedValueBudgetTotal -= std::min(queuedValueBudgetTotal, extra);
}

void Server::Impl::deleteSubscriptions(const RequestContext& ctx, Decoder& d) {
    DeleteSubscriptionsRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    // An empty list is a fault for the whole request, not an empty success.
    if (req.subscriptionIds.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    Session& s = *ctx.session;
    DeleteSubscriptionsResponse resp;
    resp.responseHeader = header(req.requestHeader);
    for (uint32_t id : req.subscriptionIds) {
        // Each id is checked on its own, and the results follow the request order.
        const bool mine = ownedSubscription(ctx, id) != nullptr;
        resp.results.push_back(StatusCode{mine ? status::Good : status::BadSubscriptionIdInvalid});
        if (mine) deleteSubscription(s, id);
    }
    respond(ctx, resp);
    // With no subscription left, the waiting Publish requests could never be used, so they are
    // answered with BadNoSubscription.
    if (s.subscriptions.empty()) answerQueuedPublishes(s, status::BadNoSubscription);
}

void Server::Impl::setPublishingMode(const RequestContext& ctx, Decoder& d) {
    SetPublishingModeRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    if (req.subscriptionIds.empty()) return serviceFault(ctx, req.requestHeader, status::BadNothingToDo);
    SetPublishingModeResponse resp;
    resp.responseHeader = header(req.requestHeader);
    for (uint32_t id : req.subscriptionIds) {
        Subscription* sub = ownedSubscription(ctx, id);
        const bool mine = sub != nullptr;
        // Disabling publishing keeps sampling and keep-alives going; sendNotification then skips
        // the report queue.
        if (mine) sub->publishingEnabled = req.publishingEnabled;
        resp.results.push_back(StatusCode{mine ? status::Good : status::BadSubscriptionIdInvalid});
    }
    respond(ctx, resp);
}

// ---- monitored items ----

void Server::Impl::createMonitoredItems(const RequestContext& ctx, Decoder& d) {
    CreateMonitoredItemsRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Session& s = *ctx.session;
    // The subscription and an empty item list are checked before the per-request limit.
    Subscription* target = subscriptionForItems(ctx, req.requestHeader, req.subscriptionId, req.itemsToCreate.size());
    if (!target) return;
    if (req.itemsToCreate.size() > config.limits.maxNodesPerRequest)
        return serviceFault(ctx, req.requestHeader, status::BadTooManyOperations);
    // Anything outside the enum's range is refused for the whole request.
    if (req.timestampsToReturn > TimestampsToReturn::Neither || req.timestampsToReturn < TimestampsToReturn::Source)
        return serviceFault(ctx, req.requestHeader, status::BadTimestampsToReturnInvalid);
    Subscription& sub = *target;
    CreateMonitoredItemsResponse resp;
    resp.responseHeader = header(req.requestHeader);
    std::vector<std::pair<uint32_t, NodeId>> added;
    Millis now = monotonicMillis();
    for (const auto& r : req.itemsToCreate) {
        MonitoredItemCreateResult res;
        MonitoredItem item;
        item.target = r.itemToMonitor;
        uint32_t rc = status::Good;
        // Once a limit is reached each further item gets BadTooManyMonitoredItems in its result,
        // while the request itself still succeeds.
        if (s.monitoredItemCount >= config.limits.maxMonitoredItemsPerSession ||
            monitoredItemTotal >= config.limits.maxMonitoredItems)
            rc = status::BadTooManyMonitoredItems;
        const Node* n = space.find(item.target.nodeId);
        // The Value of an unknown node or of an application node is resolved through the
        // application and must be readable. Other attributes are probed once and only an unknown
        // node or attribute is refused, since any other bad status travels inside the sampled
        // values.
        if (rc == status::Good && item.target.attributeId == attribute::Value && (!n || n->appItem)) {
            uint8_t access = 0;
            rc = resolveApp(item.target.nodeId, item.handle, access);
            if (rc == status::Good && !(access & kAccessRead)) rc = status::BadNotReadable;
            item.appItem = true;
        } else if (rc == status::Good) {
            DataValue probe = readAttribute(item.target, TimestampsToReturn::Neither);
            if (probe.status.code == status::BadAttributeIdInvalid || probe.status.code == status::BadNodeIdUnknown)
                rc = probe.status.code;
        }
        if (rc == status::Good &&
            (r.monitoringMode < MonitoringMode::Disabled || r.monitoringMode > MonitoringMode::Reporting))
            rc = status::BadMonitoringModeInvalid;
        // The filter is checked last, only when every earlier check passed.
        if (rc == status::Good) rc = acceptFilter(r.requestedParameters.filter, item.target.attributeId, item);
        if (rc != status::Good) {
            res.statusCode = StatusCode{rc};
            resp.results.push_back(res);
            continue;
        }
        const MonitoringParameters& p = r.requestedParameters;
        item.id = nextMonitoredItemId++;
        item.clientHandle = p.clientHandle;
        item.mode = r.monitoringMode;
        item.timestamps = req.timestampsToReturn;
        // A negative sampling interval means the subscription's publishing interval.
        item.samplingInterval = p.samplingInterval < 0
                                    ? sub.publishingInterval
                                    : reviseInterval(p.samplingInterval, config.limits.minSamplingIntervalMs);
        // Held is 0 because a new item has reserved nothing yet.
        item.queueSize = reserveQueue(s, p.queueSize, 0);
        item.discardOldest = p.discardOldest;
        res.monitoredItemId = item.id;
        res.revisedSamplingInterval = static_cast<double>(item.samplingInterval);
        res.revisedQueueSize = item.queueSize;
        // Items with the same interval share one group; a new group is placed by firstSample so
        // its samples line up with publishing ticks.
        auto& group = sub.sampling[item.samplingInterval];
        if (group.items.empty()) group.next = firstSample(sub, item.samplingInterval, now);
        group.items.push_back(item.id);
        uint32_t id = item.id;
        auto& stored = sub.items.emplace(id, std::move(item)).first->second;
        // Sampled at once so the client gets the current value; because hasLast is false this
        // first value is always queued.
        if (stored.mode != MonitoringMode::Disabled) sample(sub, stored);  // the initial value
        ++s.monitoredItemCount;
        ++monitoredItemTotal;
        added.emplace_back(id, stored.target.nodeId);
        resp.results.push_back(res);
    }
    respond(ctx, resp);
    // The callback runs even when every item failed and added is empty.
    if (app) app->MonitoredItemsAdded(s.info(), sub.id, added);
}

void Server::Impl::modifyMonitoredItems(const RequestContext& ctx, Decoder& d) {
    ModifyMonitoredItemsRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Subscription* target = subscriptionForItems(ctx, req.requestHeader, req.subscriptionId, req.itemsToModify.size());
    if (!target) return;
    Subscription& sub = *target;
    ModifyMonitoredItemsResponse resp;
    resp.responseHeader = header(req.requestHeader);
    Millis now = monotonicMillis();
    for (const auto& r : req.itemsToModify) {
        MonitoredItemModifyResult res;
        auto ii = sub.items.find(r.monitoredItemId);
        if (ii == sub.items.end()) {
            res.statusCode = StatusCode{status::BadMonitoredItemIdInvalid};
            resp.results.push_back(res);
            continue;
        }
        MonitoredItem& item = ii->second;
        // Checked on a copy so that a rejected filter leaves the item as it was.
        MonitoredItem probe = item;
        uint32_t rc = acceptFilter(r.requestedParameters.filter, item.target.attributeId, probe);
        if (rc != status::Good) {
            res.statusCode = StatusCode{rc};
            resp.results.push_back(res);
            continue;
        }
        const MonitoringParameters& p = r.requestedParameters;
        item.hasFilter = probe.hasFilter;
        item.filter = probe.filter;
        item.clientHandle = p.clientHandle;
        // The timestamps setting of the request applies to every item modified; the monitoring
        // mode is not changed here.
        item.timestamps = req.timestampsToReturn;
        item.discardOldest = p.discardOldest;
        item.queueSize = reserveQueue(*ctx.session, p.queueSize, item.queueSize);
        // Applies the new size to values already held; setCapacity keeps the newest ones.
        item.queue.setCapacity(item.queueSize);
        Millis interval = p.samplingInterval < 0
                              ? sub.publishingInterval
                              : reviseInterval(p.samplingInterval, config.limits.minSamplingIntervalMs);
        // The item moves to the group for its new interval; an old group left empty is erased by
        // sampleAndPublish.
        if (interval != item.samplingInterval) {
            auto& old = sub.sampling[item.samplingInterval].items;
            old.erase(std::remove(old.begin(), old.end(), item.id), old.end());
            auto& group = sub.sampling[interval];
            if (group.items.empty()) group.next = firstSample(sub, interval, now);
            group.items.push_back(item.id);
            item.samplingInterval = interval;
        }
        res.revisedSamplingInterval = static_cast<double>(item.samplingInterval);
        res.revisedQueueSize = item.queueSize;
        resp.results.push_back(res);
    }
    respond(ctx, resp);
}

void Server::Impl::deleteMonitoredItems(const RequestContext& ctx, Decoder& d) {
    DeleteMonitoredItemsRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Session& s = *ctx.session;
    Subscription* target =
        subscriptionForItems(ctx, req.requestHeader, req.subscriptionId, req.monitoredItemIds.size());
    if (!target) return;
    Subscription& sub = *target;
    DeleteMonitoredItemsResponse resp;
    resp.responseHeader = header(req.requestHeader);
    std::vector<std::pair<uint32_t, NodeId>> removed;
    for (uint32_t id : req.monitoredItemIds) {
        auto ii = sub.items.find(id);
        if (ii == sub.items.end()) {
            resp.results.push_back(StatusCode{status::BadMonitoredItemIdInvalid});
            continue;
        }
        removed.emplace_back(id, ii->second.target.nodeId);
        // The budget is returned right away, while the entries in sampling groups and reportQueue
        // are skipped later.
        releaseQueue(s, ii->second.queueSize);
        sub.items.erase(ii);  // its sampling and report entries are dropped lazily
        --monitoredItemTotal;
        // Guarded so the per-session count never wraps below zero.
        if (s.monitoredItemCount) --s.monitoredItemCount;
        resp.results.push_back(StatusCode{status::Good});
    }
    respond(ctx, resp);
    if (app) app->MonitoredItemsRemoved(s.info(), sub.id, removed);
}

void Server::Impl::setMonitoringMode(const RequestContext& ctx, Decoder& d) {
    SetMonitoringModeRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Subscription* target =
        subscriptionForItems(ctx, req.requestHeader, req.subscriptionId, req.monitoredItemIds.size());
    if (!target) return;
    // The mode is checked after the subscription, so an unknown subscription is reported first.
    if (req.monitoringMode < MonitoringMode::Disabled || req.monitoringMode > MonitoringMode::Reporting)
        return serviceFault(ctx, req.requestHeader, status::BadMonitoringModeInvalid);
    Subscription& sub = *target;
    SetMonitoringModeResponse resp;
    resp.responseHeader = header(req.requestHeader);
    for (uint32_t id : req.monitoredItemIds) {
        auto ii = sub.items.find(id);
        if (ii == sub.items.end()) {
            resp.results.push_back(StatusCode{status::BadMonitoredItemIdInvalid});
            continue;
        }
        MonitoredItem& item = ii->second;
        MonitoringMode before = item.mode;
        item.mode = req.monitoringMode;
        // Disabling drops queued values and the last value, so re-enabling queues the current
        // value even if it is unchanged.
        if (item.mode == MonitoringMode::Disabled) {
            item.queue.clear();
            item.hasLast = false;
        } else if (before == MonitoringMode::Disabled) {
            // Re-enabling samples at once instead of waiting for the next group tick.
            sample(sub, item);
        }
        // sample lists an item only when its queue goes from empty to non-empty while Reporting,
        // so values gathered while Sampling are listed here on the switch.
        if (item.mode == MonitoringMode::Reporting && before != MonitoringMode::Reporting && !item.queue.empty())
            sub.reportQueue.push_back(item.id);
        resp.results.push_back(StatusCode{status::Good});
    }
    respond(ctx, resp);
}

// ---- sampling ----

void ValueQueue::push(DataValue v, uint32_t capacity, bool discardOldest) {
    // Below capacity values are only appended; the ring with first_ is used only once the queue is
    // full.
    if (values_.size() < capacity) {
        // Grown by hand so that the vector never holds room beyond the queue size.
        if (values_.size() == values_.capacity())
            values_.reserve(std::min<size_t>(capacity, std::max<size_t>(2, values_.size() * 2)));
        // Growth example with capacity 5: room grows 2, 4, 5 and never past the capacity.
        values_.push_back(std::move(v));
        return;
    }
    if (values_.empty()) return;  // capacity 0: nothing is kept
    if (values_.size() == 1) {
        values_[0] = std::move(v);  // a queue of one just holds the latest: no loss to tell
        return;
    }
    // Example: full queue A B C with first_ 0; pushing D gives D B C with first_ 1, read as B C D,
    // and B carries the overflow bits.
    if (discardOldest) {
        values_[first_] = std::move(v);
        first_ = (first_ + 1) % values_.size();
        values_[first_].status.code |= kOverflowBits;  // the oldest left tells of the loss
    } else {
        // Example: A B C becomes A B D; the newest slot is replaced and D carries the overflow
        // bits.
        DataValue& newest = values_[(first_ + values_.size() - 1) % values_.size()];
        newest = std::move(v);
        newest.status.code |= kOverflowBits;
    }
}

void ValueQueue::setCapacity(uint32_t capacity) {
    // Rotates so the oldest value sits at index 0, then drops the oldest extras; e.g. A B C D cut
    // to capacity 2 keeps C D.
    std::rotate(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(first_), values_.end());
    first_ = 0;
    if (values_.size() > capacity)
        values_.erase(values_.begin(), values_.end() - static_cast<std::ptrdiff_t>(capacity));
    // Gives back spare room so a shrunken queue holds no more memory than it needs.
    values_.shrink_to_fit();
}

void Server::Impl::sample(Subscription& sub, MonitoredItem& item) {
    DataValue dv;
    if (item.appItem) {
        // Without an application an empty DataValue is taken as the sample.
        dv = app ? app->Read(item.handle) : DataValue{};
        // The application's timestamps are trimmed to what the client asked for, and the server
        // timestamp is set here.
        if (item.timestamps == TimestampsToReturn::Server || item.timestamps == TimestampsToReturn::Neither)
            dv.sourceTimestamp = DateTime{};
        if (item.timestamps == TimestampsToReturn::Server || item.timestamps == TimestampsToReturn::Both)
            dv.serverTimestamp = DateTime::now();
    } else {
        const auto owner = sessions.find(sub.sessionId);
        // Read with the owning session when it still exists, otherwise with none.
        dv = readAttribute(item.target, item.timestamps, {}, owner != sessions.end() ? owner->second.get() : nullptr);
    }
    // An unchanged value is dropped; the first sample after creation or re-enabling is always
    // kept.
    if (item.hasLast && !changed(item, item.last, dv)) return;
    item.last = dv;
    item.hasLast = true;
    bool wasEmpty = item.queue.empty();
    item.queue.push(std::move(dv), item.queueSize, item.discardOldest);
    // Listed only on the empty to non-empty step, so an item appears once in reportQueue while
    // values wait.
    if (wasEmpty && item.mode == MonitoringMode::Reporting) sub.reportQueue.push_back(item.id);
}

Millis Server::Impl::nextSubscriptionTimer() const {
    // LLONG_MAX when nothing is scheduled. Otherwise the earliest of publish ticks, sampling
    // groups and Publish time-outs; a request with hint 0 never times out.
    Millis next = LLONG_MAX;
    for (const auto& [id, sub] : subscriptions) {
        next = std::min(next, sub->nextPublish);
        for (const auto& [interval, g] : sub->sampling) next = std::min(next, g.next);
    }
    for (const auto& [id, s] : sessions)
        for (const auto& p : s->publishQueue)
            if (p.request.requestHeader.timeoutHint)
                next = std::min<Millis>(next, p.received + p.request.requestHeader.timeoutHint);
    return next;
}

void Server::Impl::sampleAndPublish(Millis now) {
    std::vector<uint32_t> expired;
    for (auto& [id, subPtr] : subscriptions) {
        Subscription& sub = *subPtr;
        for (auto g = sub.sampling.begin(); g != sub.sampling.end();) {
            auto& group = g->second;
            if (group.next <= now) {
                size_t keep = 0;
                // Ids of deleted items are compacted out of the group as it is walked, keeping the
                // others in order.
                for (size_t i = 0; i < group.items.size(); ++i) {
                    auto ii = sub.items.find(group.items[i]);
                    if (ii == sub.items.end()) continue;  // deleted since
                    group.items[keep++] = group.items[i];
                    if (ii->second.mode != MonitoringMode::Disabled) sample(sub, ii->second);
                }
                group.items.resize(keep);
                // Stays in phase when on time. After a stall it restarts from now: interval 100,
                // next 1000 and now 1350 give 1100, still due, so 1450.
                group.next += g->first;
                if (group.next <= now) group.next = now + g->first;
            }
            // Groups left empty, by deletion or by a change of interval, are erased here.
            g = group.items.empty() ? sub.sampling.erase(g) : std::next(g);
        }
        // Expired ids are collected and deleted after the loop, since deleteSubscription erases
        // from the map being walked.
        if (sub.nextPublish <= now && !publishTick(sub, now)) expired.push_back(id);
    }
    for (uint32_t id : expired) {
        auto it = subscriptions.find(id);
        if (it == subscriptions.end()) continue;
        // A subscription whose session is gone is erased directly, as there are no session
        // counters to update.
        auto si = sessions.find(it->second->sessionId);
        if (si != sessions.end())
            deleteSubscription(*si->second, id);
        else
            subscriptions.erase(it);
    }
    // Publish requests that waited past their time-out hint are answered.
    for (auto& [id, s] : sessions) {
        while (!s->publishQueue.empty()) {
            PendingPublish& p = s->publishQueue.front();
            uint32_t hint = p.request.requestHeader.timeoutHint;
            // Requests are answered oldest first, and the loop stops at the first one not yet due.
            if (!hint || now < p.received + hint) break;
            PublishResponse pr;
            pr.responseHeader = header(p.request.requestHeader, status::BadTimeout);
            respond(RequestContext{connection(p.connectionId), p.requestId, nullptr}, pr);
            s->publishQueue.pop_front();
        }
    }
}

// One publishing interval has passed; false when the subscription's lifetime ran out.
bool Server::Impl::publishTick(Subscription& sub, Millis now) {
    // Same catch-up rule as the sampling groups.
    sub.nextPublish += sub.publishingInterval;
    if (sub.nextPublish <= now) sub.nextPublish = now + sub.publishingInterval;
    auto si = sessions.find(sub.sessionId);
    // A subscription without a session reports its lifetime as ended and is removed by the caller.
    if (si == sessions.end()) return false;
    Session& s = *si->second;
    bool data = (sub.publishingEnabled && !sub.reportQueue.empty()) || !sub.statusChanges.empty();
    // Before the first message a keep-alive is due at once; afterwards, with maxKeepAliveCount 3,
    // two quiet ticks pass and the third sends one.
    bool keepAliveDue = !sub.sentFirst || ++sub.keepAliveCounter >= sub.maxKeepAliveCount;
    if (!data && !keepAliveDue) return true;
    // With a request waiting, data or a keep-alive goes out now.
    if (!s.publishQueue.empty()) {
        sendNotification(sub, s, !data);
        return true;
    }
    // late lets the next Publish request serve this subscription at once. Each such tick counts
    // toward the lifetime; with lifetimeCount 30 the thirtieth queues BadTimeout and the
    // subscription is deleted.
    sub.late = true;
    if (++sub.lifetimeCounter >= sub.lifetimeCount) {
        sub.statusChanges.push_back(StatusChangeNotification{StatusCode{status::BadTimeout}, {}});
        return false;
    }
    return true;
}

bool Server::Impl::sendNotification(Subscription& sub, Session& s, bool keepAliveOnly) {
    // Returns false only when no Publish request is waiting; nothing is changed then.
    if (s.publishQueue.empty()) return false;
    PendingPublish p = std::move(s.publishQueue.front());
    s.publishQueue.pop_front();
    PublishResponse resp;
    resp.responseHeader = header(p.request.requestHeader);
    resp.subscriptionId = sub.id;
    // The acknowledgement results of the request travel back in whichever response uses it.
    resp.results = std::move(p.ackResults);
    resp.notificationMessage.publishTime = DateTime::now();
    if (keepAliveOnly) {
        // A keep-alive shows the next sequence number without using it.
        resp.notificationMessage.sequenceNumber = sub.nextSequenceNumber;
    } else {
        // The DataChangeNotification is encoded straight from the item queues: with 100,000
        // items a structure in between would cost more memory than the items themselves.
        ExtensionObject dcn;
        dcn.typeId = NodeId(0, DataChangeNotification::binaryEncodingId);
        dcn.encoding = ExtensionObject::Encoding::Binary;
        Encoder e(dcn.body);
        e.fixed<int32_t>(0);  // count, patched below
        uint32_t count = 0;
        // 0 means no limit. count counts values, not items, and is compared before each item.
        uint32_t max = sub.maxNotificationsPerPublish ? sub.maxNotificationsPerPublish : UINT32_MAX;
        // Items that would make the response larger than the client accepts wait for the next
        // Publish (moreNotifications): values taken from the queues are never dropped.
        const Connection* c = connection(p.connectionId);
        const size_t room = c ? c->channel.maxMessageBody() : SIZE_MAX;
        // Example: a 65,536-byte body gives a budget of 49,152, while an 8,192-byte body, too
        // small for the reserve, gives half, 4,096.
        const size_t budget = room > kPublishReserve ? room - kPublishReserve : room / 2;
        while (sub.publishingEnabled && !sub.reportQueue.empty() && count < max) {
            auto ii = sub.items.find(sub.reportQueue.front());
            if (ii == sub.items.end() || ii->second.mode != MonitoringMode::Reporting) {
                sub.reportQueue.pop_front();
                continue;
            }
            const size_t before = dcn.body.size();
            ii->second.queue.forEach([&](const DataValue& v) {
                encode(e, ii->second.clientHandle);
                encode(e, v);
            });
            // The first item is always kept so every response makes progress; a later item that
            // goes over budget is cut back and stays at the front of reportQueue.
            if (count > 0 && dcn.body.size() > budget) {
                dcn.body.resize(before);
                break;
            }
            sub.reportQueue.pop_front();
            // One notification per queued value, so an item with three queued values adds 3.
            count += static_cast<uint32_t>(ii->second.queue.size());
            ii->second.queue.clear();
            ii->second.lastSent = resp.notificationMessage.publishTime;
        }
        if (count) s.lastDataSent = resp.notificationMessage.publishTime;
        encode(e, int32_t{-1});  // no diagnostic infos
        // Writes the final count over the placeholder at the start of the body.
        std::memcpy(dcn.body.data(), &count, 4);
        // With no values the encoded body is dropped and only status changes, if any, are sent.
        if (count) resp.notificationMessage.notificationData.push_back(std::move(dcn));
        while (!sub.statusChanges.empty()) {
            resp.notificationMessage.notificationData.push_back(wrap(sub.statusChanges.front()));
            sub.statusChanges.pop_front();
        }
        // True while reportable items remain, which also keeps late set so the next Publish
        // continues.
        resp.moreNotifications = sub.publishingEnabled && !sub.reportQueue.empty();
        resp.notificationMessage.sequenceNumber = sub.nextSequenceNumber;
        // Nothing left to send (the items went meanwhile) makes it a keep-alive: no number used.
        if (!resp.notificationMessage.notificationData.empty()) {
            // Wraps from UINT32_MAX to 1, never using 0.
            sub.nextSequenceNumber = sub.nextSequenceNumber == UINT32_MAX ? 1 : sub.nextSequenceNumber + 1;
            sub.retransmission.push_back(resp.notificationMessage);
            // Bounded by maxRetransmissionQueue; the oldest message is dropped first.
            if (sub.retransmission.size() > config.limits.maxRetransmissionQueue) sub.retransmission.pop_front();
        }
    }
    // Lists every message still held, this one included, so the client knows what it can
    // acknowledge or republish.
    for (const auto& m : sub.retransmission) resp.availableSequenceNumbers.push_back(m.sequenceNumber);
    sub.sentFirst = true;
    sub.late = resp.moreNotifications;
    // Any send, a keep-alive included, resets both counters.
    sub.keepAliveCounter = 0;
    sub.lifetimeCounter = 0;
    // Answered on the connection that sent the request, which may differ from the one in use now.
    respond(RequestContext{connection(p.connectionId), p.requestId, &s}, resp);
    return true;
}

void Server::Impl::publish(const RequestContext& ctx, Decoder& d) {
    PublishRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Session& s = *ctx.session;
    PendingPublish p;
    p.connectionId = ctx.connection->id;
    p.requestId = ctx.requestId;
    p.received = monotonicMillis();
    // Acknowledgements are handled even when the request is answered with BadNoSubscription below.
    // An acknowledged message leaves the retransmission queue, and an unknown number gives
    // BadSequenceNumberUnknown.
    for (const auto& ack : req.subscriptionAcknowledgements) {
        Subscription* sub = ownedSubscription(ctx, ack.subscriptionId);
        uint32_t rc = status::BadSubscriptionIdInvalid;
        if (sub) {
            auto& rq = sub->retransmission;
            auto m = std::find_if(rq.begin(), rq.end(),
                                  [&](const auto& n) { return n.sequenceNumber == ack.sequenceNumber; });
            rc = m == rq.end() ? status::BadSequenceNumberUnknown : status::Good;
            if (m != rq.end()) rq.erase(m);
        }
        p.ackResults.push_back(StatusCode{rc});
    }
    // With no subscription the request is answered at once rather than queued.
    if (s.subscriptions.empty()) {
        PublishResponse resp;
        resp.responseHeader = header(req.requestHeader, status::BadNoSubscription);
        resp.results = std::move(p.ackResults);
        return respond(ctx, resp);
    }
    p.request = std::move(req);
    s.publishQueue.push_back(std::move(p));
    // When over the limit, the oldest waiting request is answered with BadTooManyPublishRequests
    // and the new one stays.
    if (s.publishQueue.size() > config.limits.maxPublishRequestsPerSession) {
        PendingPublish& old = s.publishQueue.front();
        PublishResponse resp;
        resp.responseHeader = header(old.request.requestHeader, status::BadTooManyPublishRequests);
        respond(RequestContext{connection(old.connectionId), old.requestId, &s}, resp);
        s.publishQueue.pop_front();
    }
    // A subscription that had something to send while no request waited goes first.
    Subscription* late = nullptr;
    // The late subscription with the highest priority wins; on a tie the first in session order
    // stays.
    for (uint32_t id : s.subscriptions) {
        auto it = subscriptions.find(id);
        if (it != subscriptions.end() && it->second->late && (!late || it->second->priority > late->priority))
            late = it->second.get();
    }
    if (late) {
        // A late subscription whose data was taken meanwhile is answered with a keep-alive.
        bool data = (late->publishingEnabled && !late->reportQueue.empty()) || !late->statusChanges.empty();
        sendNotification(*late, s, !data);
    }
}

void Server::Impl::republish(const RequestContext& ctx, Decoder& d) {
    RepublishRequest req;
    decode(d, req);
    if (!d.ok()) return serviceFault(ctx, req.requestHeader, status::BadDecodingError);
    Subscription* sub = ownedSubscription(ctx, req.subscriptionId);
    if (!sub) return serviceFault(ctx, req.requestHeader, status::BadSubscriptionIdInvalid);
    // The message stays in the queue; only an acknowledgement in Publish removes it.
    for (const auto& m : sub->retransmission) {
        if (m.sequenceNumber != req.retransmitSequenceNumber) continue;
        RepublishResponse resp;
        resp.responseHeader = header(req.requestHeader);
        resp.notificationMessage = m;
        return respond(ctx, resp);
    }
    // A number already acknowledged or dropped from the bounded queue gives
    // BadMessageNotAvailable.
    serviceFault(ctx, req.requestHeader, status::BadMessageNotAvailable);
}

// ---- shutdown ----

void Server::Impl::announceShutdown(const std::string& reason) {
    // State Shutdown makes createSession refuse new sessions until disconnectClients sets it back.
    state = ServerState::Shutdown;
    shutdownReason = reason.empty() ? "Server shutdown" : reason;
    Millis now = monotonicMillis();
    for (auto& [id, sub] : subscriptions) {
        // A last sample of every enabled item, so final values go out with the shutdown notice.
        for (auto& [iid, item] : sub->items)
            if (item.mode != MonitoringMode::Disabled) sample(*sub, item);
        // Queued behind any data, so the client reads its values before BadShutdown.
        sub->statusChanges.push_back(StatusChangeNotification{StatusCode{status::BadShutdown}, {}});
    }
    // A subscription is answered only when its session has a Publish request waiting; otherwise
    // its final values and status go with the session below.
    for (auto& [sid, s] : sessions)
        for (uint32_t subId : s->subscriptions)
            if (auto it = subscriptions.find(subId); it != subscriptions.end())
                sendNotification(*it->second, *s, false);
    (void)now;
    // Ids are copied because removeSession erases from sessions.
    std::vector<uint32_t> ids;
    for (const auto& [id, s] : sessions) ids.push_back(id);
    for (uint32_t id : ids) removeSession(id, true);
    for (auto& [id, c] : connections) {
        // Marked closing so the connection ends once its output is flushed.
        c->closing = true;
        // Best effort: what the socket takes now; the connections close as the loop ends.
        if (c->outSent < c->out.size()) c->link->send(c->out.data() + c->outSent, c->out.size() - c->outSent);
    }
}

void Server::Impl::disconnectClients(const std::string& reason) {
    // Runs the whole shutdown sequence; the server then keeps running and accepts new clients.
    announceShutdown(reason);
    std::vector<uint32_t> ids;
    // Ids are copied because flush may close a connection and change the map.
    for (const auto& [id, c] : connections) ids.push_back(id);
    for (uint32_t id : ids)
        if (Connection* c = connection(id)) flush(*c);  // closes it once nothing is left to send
    // Reset after the flush, so createSession works again and no shutdown reason is left behind.
    state = ServerState::Running;
    shutdownReason.clear();
}

}  // namespace opcua
