/*
 * Handles the replacement of a working limit order by a changed one, the child, and the accounting
 * over the chain of orders that results. validate_amendment_request turns the order and the
 * request into the child, whose lots hold the wanted total for the whole chain. resolve_amendment
 * later subtracts what the finished orders filled and gives the lots still to trade.
 * validate_amendment_record checks a stored Amendment, including the child that it keeps as text.
 */
#include "ozmira_shared/domain/orders/amendment.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace ozmira_shared::domain::orders {

namespace {

using nats::nats_payload::AmendOutrightOrder;
using nats::nats_payload::CanonicalOrderStatus;
using nats::nats_payload::NewOutrightOrder;
using nats::nats_payload::Order;
using nats::nats_payload::OrderType;
using nats::nats_payload::TimeInForce;

constexpr std::size_t kMaxRequestedOrderBytes = 16'384;
constexpr std::size_t kMaxNativeIds = 64;
constexpr std::size_t kMaxIdBytes = 512;

error::ApiError invalid() {
    return order_error("amendmentInvalid");
}
error::ApiError unresolved() {
    return order_error("amendmentUnresolved");
}

// Takes 1 to 512 bytes, so an id left empty in a record fails here as well.
bool id_fits(const std::string& id) {
    return !id.empty() && id.size() <= kMaxIdBytes;
}

bool hex_identity(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Adds a filled quantity to a chain total; none when the total leaves the 32-bit range.
std::optional<std::int32_t> add_filled(std::int32_t total, std::int32_t filled) {
    // The sum is made in 64 bits, where two 32-bit values cannot overflow: 2147483647 + 1 gives
    // 2147483648, which the range check then refuses.
    const std::int64_t sum = static_cast<std::int64_t>(total) + filled;
    if (sum > std::numeric_limits<std::int32_t>::max() ||
        sum < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return static_cast<std::int32_t>(sum);
}

}  // namespace

// Stops at the first check that fails. The checks must stay ahead of the build step, which
// dereferences the optional fields of the order without testing them again.
Result<NewOutrightOrder, error::ApiError> validate_amendment_request(
    const Order& order, const AmendOutrightOrder& amend, std::string child_client_order_id,
    std::int32_t lots) {
    // An order without a status differs from both values, so it is refused too.
    if (order.status != CanonicalOrderStatus::working &&
        order.status != CanonicalOrderStatus::part_filled)
        return Err(invalid());
    // An order whose last operation has an unknown outcome is not amended.
    if (order.error && has_unknown_outcome(*order.error)) return Err(invalid());
    // The child is always built as a fixed-price day limit order, so amending an order of another
    // kind would change its nature.
    if (order.order_type != OrderType::limit || order.time_in_force != TimeInForce::day ||
        order.is_fixed_price != true)
        return Err(invalid());
    if (nats::nats_payload::is_strategy_contract_key(order.contract_id)) return Err(invalid());
    // An absent exchange name passes this comparison and is refused further down.
    if (order.exchange_name == "STRATEGY") return Err(invalid());
    // Only price1 reaches the child, so a second price is refused instead of being dropped
    // silently.
    if (amend.price2 || (order.c_strategy && !order.c_strategy->empty())) return Err(invalid());
    // Refuses NaN and both infinities, which would pass an ordinary range comparison only by
    // accident of its form.
    if (!std::isfinite(amend.price1) || lots <= 0) return Err(invalid());
    // Compared as unsigned 32-bit numbers: a negative filled quantity fails too.
    if (!order.amount_filled ||
        static_cast<std::uint32_t>(*order.amount_filled) > static_cast<std::uint32_t>(lots))
        return Err(invalid());
    // Account and client order id must be present and equal to those of the request, so a request
    // paired with the wrong order goes no further.
    if (!order.trader_account || *order.trader_account != amend.trader_account)
        return Err(invalid());
    if (!order.client_order_id || *order.client_order_id != amend.client_order_id)
        return Err(invalid());
    // The child does not carry this id, but resolve_amendment matches the orders of a chain by it.
    if (!order.original_order_id || order.original_order_id->empty()) return Err(invalid());
    // This check and the next one guard the dereferences in the build step below.
    if (!order.exchange_name || !order.contract_name || !order.contract_date) return Err(invalid());
    if (!order.side || !order.canonical_open_close || !order.canonical_hedge_flag)
        return Err(invalid());

    NewOutrightOrder child;
    child.trader_account = amend.trader_account;
    child.exchange_name = *order.exchange_name;
    child.contract_name = *order.contract_name;
    child.contract_date = *order.contract_date;
    child.order_type = OrderType::limit;
    child.time_in_force = TimeInForce::day;
    child.order_side = *order.side;
    // The full wanted total, not the rest: for 10 lots with 4 already filled the child says 10,
    // and resolve_amendment works out the 6.
    child.lots = lots;
    child.price1 = amend.price1;
    child.open_close = *order.canonical_open_close;
    child.hedge_flag = *order.canonical_hedge_flag;
    child.client_order_id = std::move(child_client_order_id);
    child.is_fixed_price = true;
    child.remarks = order.remarks;
    child.c_book = order.c_book;
    return child;
}

// Sums the fills without asking whether the orders have ended, unlike resolve_amendment. Fills of
// 3, 0 and 2 give 5, and an empty list gives 0.
Result<std::int32_t, error::ApiError> amendment_chain_filled_total(
    const std::vector<Order>& orders) {
    std::int32_t total = 0;
    for (const auto& order : orders) {
        // An unusable quantity is reported as unresolved, while a total outside the 32-bit range
        // is reported as invalid.
        if (!order.amount_filled || *order.amount_filled < 0) return Err(unresolved());
        const auto next = add_filled(total, *order.amount_filled);
        if (!next) return Err(invalid());
        total = *next;
    }
    return total;
}

// Needs one order for each native id, in the same sequence, and each must be filled or cancelled.
// With a desired_total of 10 and fills of 3 and 2, remaining is 5. With a desired_total of 4 the
// difference is -1 and remaining becomes 0.
Result<AmendmentResolution, error::ApiError> resolve_amendment(const Amendment& amendment,
                                                               const std::vector<Order>& orders) {
    // Refusing an empty list also keeps orders.back() valid at the end.
    if (orders.empty() || orders.size() != amendment.native_ids.size()) return Err(unresolved());
    std::int32_t total = 0;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const Order& order = orders[i];
        const bool finished = order.status == CanonicalOrderStatus::filled ||
                              order.status == CanonicalOrderStatus::cancelled;
        // An order without an original_order_id compares unequal to the expected id and leaves the
        // chain unresolved.
        if (order.original_order_id != amendment.native_ids[i] || !finished ||
            !order.amount_filled || *order.amount_filled < 0)
            return Err(unresolved());
        const auto next = add_filled(total, *order.amount_filled);
        if (!next) return Err(invalid());
        total = *next;
    }
    // Saturating: desired_total minus a non-negative total stays at or above INT32_MIN.
    const std::int64_t remaining = static_cast<std::int64_t>(amendment.desired_total) - total;
    AmendmentResolution r;
    r.remaining = remaining < 0 ? 0 : static_cast<std::int32_t>(remaining);
    // Looks at the last order alone: false means that it ended by cancellation, whatever the
    // earlier orders did.
    r.last_filled = orders.back().status == CanonicalOrderStatus::filled;
    return r;
}

// Gives the reason to stop once the worker or the provider has rejected the operation. The
// operation's own error comes first, and the general one stands in when none is stored. No value
// means that neither stage is rejected, even if an error is stored.
std::optional<error::ApiError> amendment_stopped_error(const OrderOperation& operation) {
    if (operation.progress.worker != WorkerStage::rejected &&
        operation.progress.provider != ProviderStage::rejected)
        return std::nullopt;
    if (operation.progress.error) return operation.progress.error;
    return order_error("amendmentStopped");
}

Result<NewOutrightOrder, error::ApiError> parse_amendment_requested_order(
    const Amendment& amendment) {
    auto order = codec::read_text<NewOutrightOrder>(amendment.requested_order);
    if (!order) return Err(invalid());  // the reader's message is not kept
    return std::move(*order);
}

// Checks the record's own limits first, then that the stored child agrees with the fields around
// it.
Result<void, error::ApiError> validate_amendment_record(const Amendment& amendment) {
    // The size first: a text far beyond any order is not parsed at all.
    if (amendment.requested_order.size() > kMaxRequestedOrderBytes) return Err(invalid());
    auto requested = parse_amendment_requested_order(amendment);
    if (!requested) return Err(std::move(requested).error());
    if (amendment.desired_total <= 0) return Err(invalid());
    if (amendment.route_identity && !hex_identity(*amendment.route_identity)) return Err(invalid());
    if (amendment.original_total && *amendment.original_total <= 0) return Err(invalid());
    if (amendment.filled < 0) return Err(invalid());
    if (amendment.native_ids.empty() || amendment.native_ids.size() > kMaxNativeIds)
        return Err(invalid());
    // The set holds views into amendment.native_ids, which outlives it. An insert that adds
    // nothing reveals a duplicate id.
    std::set<std::string_view> seen;
    for (const auto& id : amendment.native_ids)
        if (!id_fits(id) || !seen.insert(id).second) return Err(invalid());
    // The list holds pointers because a list of values would copy all five strings.
    for (const std::string* id : {&amendment.chain_id, &amendment.original_id, &amendment.child_id,
                                  &amendment.cancel_operation_id, &amendment.submit_operation_id})
        if (!id_fits(*id)) return Err(invalid());
    const NewOutrightOrder& o = *requested;
    // The text must describe the same kind of child that validate_amendment_request builds, under
    // the recorded child_id and with lots equal to desired_total. Rules added to one of the two
    // functions usually belong in the other.
    if (o.client_order_id != amendment.child_id || o.lots != amendment.desired_total || o.price2 ||
        !std::isfinite(o.price1) || o.twap || o.pov || o.order_type != OrderType::limit ||
        o.time_in_force != TimeInForce::day || !o.is_fixed_price)
        return Err(invalid());
    return Ok;
}

}  // namespace ozmira_shared::domain::orders

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::AmendmentPhase);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::Amendment);
