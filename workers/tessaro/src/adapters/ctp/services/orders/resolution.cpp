/*
 * Turns the identifiers a request names into order payloads and gives up on the whole request at
 * the first one that cannot be vouched for. The batch form checks the list and then runs the
 * single form over it with one shared set of references, so two names of the same order meet in
 * that set.
 */
#include "adapters/ctp/services/orders/resolution.hpp"

#include "adapters/ctp/domain/orders/publication.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::services::orders {

Result<ozmira_shared::nats::nats_payload::Order> resolve_ctp_order(
    std::string_view identifier, const domain::orders::CtpOrderRegistry& registry,
    CtpResolvedReferences& resolved) {
    auto reference = domain::orders::resolve_ctp_order_key(registry, identifier);
    if (!reference) return Err(ctp_error("reconciliationRequired"));
    // Inserts the canonical reference, not the text given: an alias and the reference of one order
    // differ as strings but collide here.
    if (!resolved.insert(*reference).second) return Err(ctp_error("invalidOrder"));
    const domain::orders::CtpOrderEntry* entry =
        domain::orders::get_ctp_order_entry(registry, *reference);
    // A reported traded volume of 5 against fills of 3 is refused, and so is 3 against 5; equal
    // volumes pass, 0 and 0 included.
    if (entry == nullptr || entry->unresolved ||
        entry->progress.order_traded_volume != entry->progress.fill_volume)
        return Err(ctp_error("reconciliationRequired"));
    return domain::orders::build_ctp_order_update(registry.connection_id, registry.trader_account,
                                                  *reference, entry->order, entry->progress,
                                                  entry->average_fill_price);
}

Result<std::vector<ozmira_shared::nats::nats_payload::Order>> resolve_ctp_orders(
    const std::vector<std::string>& identifiers, const domain::orders::CtpOrderRegistry& registry) {
    if (auto batch = domain::orders::validate_ctp_order_batch(identifiers); !batch)
        return Err(std::move(batch).error());
    CtpResolvedReferences resolved;
    std::vector<ozmira_shared::nats::nats_payload::Order> orders;
    orders.reserve(identifiers.size());
    for (const std::string& identifier : identifiers) {
        auto order = resolve_ctp_order(identifier, registry, resolved);
        if (!order) return Err(std::move(order).error());
        orders.push_back(std::move(*order));
    }
    return orders;
}

}  // namespace tessaro::adapters::ctp::services::orders
