// The desktop program's readers of its own order files and of the audit records a page hands in,
// on arbitrary bytes: a line of a daily order audit file, the order alert file, an audit entry and
// an audit filter (in their object and array forms, as text and as the parsed value a command
// argument arrives in). No crash, leak or undefined behaviour; whatever reads writes and reads
// back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "round_trip.hpp"

namespace {

// A command argument: the page's JSON parsed first, then read from the value.
template <class T>
void read_argument(std::string_view text) {
    namespace codec = ozmira_shared::codec;
    auto parsed = codec::parse_value(text);
    if (!parsed) return;
    auto read = codec::read_value<T>(*parsed);
    if (!read) return;
    auto value = codec::to_value(*read);
    if (!value) std::abort();
    auto again = codec::read_value<T>(*value);
    if (!again || !(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace orders = ozmira_halvo::dtos::orders_dtos;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::round_trip<orders::OrderAuditEvent>(text);
    fuzz::round_trip<ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot>(text);
    fuzz::round_trip<orders::OrderAuditEventInput>(text);
    fuzz::round_trip<orders::OrderAuditFilter>(text);
    read_argument<orders::OrderAuditEventInput>(text);
    read_argument<orders::OrderAuditFilter>(text);
    return 0;
}
