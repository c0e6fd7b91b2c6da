#include "adapters/cqg/services/marketdata/cqg_subscription_reconciler.hpp"

#include <mutex>
#include <utility>

namespace tessaro::adapters::cqg::services::marketdata {

namespace {

namespace async = ozmira_shared::async;

std::shared_ptr<CqgSubscriptionReconciler>& reconciler_slot(session::CqgReconcilerSlots& slots,
                                                            CqgMarketDataKind kind) {
    return kind == CqgMarketDataKind::price ? slots.price : slots.depth;
}

}  // namespace

CqgSubscriptionSetCell::Reader::Reader(std::shared_ptr<CqgSubscriptionSetCell> cell)
    : cell_(std::move(cell)), receiver_(cell_->keys_.subscribe()) {
    cell_->readers_.fetch_add(1, std::memory_order_acq_rel);
}

CqgSubscriptionSetCell::Reader::Reader(Reader&& other) noexcept
    : cell_(std::move(other.cell_)), receiver_(std::move(other.receiver_)) {}

CqgSubscriptionSetCell::Reader::~Reader() {
    if (cell_) cell_->readers_.fetch_sub(1, std::memory_order_acq_rel);
}

std::vector<std::string> CqgSubscriptionSetCell::Reader::keys() const {
    return *receiver_.borrow();
}

boost::asio::awaitable<ozmira_shared::Result<void, async::Closed>>
CqgSubscriptionSetCell::Reader::changed() {
    co_return co_await receiver_.changed();
}

std::vector<std::string> CqgSubscriptionSetCell::keys() const {
    return *keys_.borrow();
}

CqgSubscriptionSetCell::Reader read_cqg_subscription_set(
    std::shared_ptr<CqgSubscriptionSetCell> cell) {
    return CqgSubscriptionSetCell::Reader(std::move(cell));
}

void publish_cqg_subscription_set(
    CqgSubscriptionSetCell& cell,
    const ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine& engine) {
    if (!cell.has_reader()) return;
    // The applied set is ordered by byte already.
    const auto applied = engine.snapshot().applied;
    std::vector<std::string> keys(applied.begin(), applied.end());
    cell.keys_.send_modify([&](std::vector<std::string>& current) {
        current.swap(keys);
        cell.version_.fetch_add(1, std::memory_order_acq_rel);
    });
    // `keys` now holds the replaced list, released here, after the lock.
}

std::shared_ptr<CqgSubscriptionReconciler> init_cqg_subscription_reconciler(
    session::CqgSessionContext& context, CqgMarketDataKind kind) {
    session::CqgReconcilerSlots& slots = session::cqg_reconciler_slots(context);
    std::lock_guard lock(slots.mutex);
    std::shared_ptr<CqgSubscriptionReconciler>& slot = reconciler_slot(slots, kind);
    if (slot) return slot;
    auto [sender, receiver] = async::bounded<CqgReconcileRequest>(session::kCqgReconcileQueue);
    auto handle = std::make_shared<CqgSubscriptionReconciler>(std::move(sender));
    handle->task = async::spawn(
        session::cqg_context_executor(context),
        session::run_cqg_subscription_reconciler(std::move(receiver), handle->shutdown.subscribe(),
                                                 handle->subscription_set));
    slot = std::move(handle);
    return slot;
}

}  // namespace tessaro::adapters::cqg::services::marketdata
