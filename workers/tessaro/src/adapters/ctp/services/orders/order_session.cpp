#include "adapters/ctp/services/orders/order_session.hpp"

#include "adapters/ctp/domain/orders/publication.hpp"

namespace tessaro::adapters::ctp::services::orders {

Result<std::string> ctp_order_failure_detail(const CtpOrderSession& session,
                                             std::string_view reference) {
    // One writer for every path that publishes an order: the update and its stored error.
    return domain::orders::serialize_ctp_order_update(session.registry, reference, std::nullopt);
}

}  // namespace tessaro::adapters::ctp::services::orders
