#include "adapters/ctp/services/orders/order_session.hpp"

#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace tessaro::adapters::ctp::services::orders {

namespace {

// Update bodies start at this size; most fit.
constexpr std::size_t kCtpOrderDetailBuffer = 128;

std::string_view without_leading_zeros(std::string_view text) {
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

}  // namespace

bool CtpOrderRefLess::operator()(std::string_view a, std::string_view b) const noexcept {
    const std::string_view value_a = without_leading_zeros(a);
    const std::string_view value_b = without_leading_zeros(b);
    if (value_a.size() != value_b.size()) return value_a.size() < value_b.size();
    if (const int order = value_a.compare(value_b); order != 0) return order < 0;
    return a < b;
}

Result<void> flag_ctp_order_entry(CtpOrderSession& session, std::string_view order_ref) {
    const auto entry = session.registry.find(order_ref);
    if (entry == session.registry.end()) return Err(ctp_error("invalidOrder"));
    entry->second.flagged = true;
    return Ok;
}

Result<void> store_ctp_order_error(CtpOrderSession& session, std::string_view order_ref,
                                   ApiError error) {
    const auto entry = session.registry.find(order_ref);
    if (entry == session.registry.end()) return Err(ctp_error("invalidOrder"));
    entry->second.error = std::move(error);
    return Ok;
}

Result<std::string> ctp_order_failure_detail(const CtpOrderSession& session,
                                             std::string_view order_ref) {
    const auto entry = session.registry.find(order_ref);
    if (entry == session.registry.end()) return Err(ctp_error("invalidOrder"));
    payload::OrderEvent event{entry->second.target, entry->second.converted.order};
    event.payload.error = entry->second.error;
    std::string out;
    out.reserve(kCtpOrderDetailBuffer);
    if (!ozmira_shared::codec::write_text(out, event)) return Err(ctp_error("nativeFailure"));
    return out;
}

}  // namespace tessaro::adapters::ctp::services::orders
