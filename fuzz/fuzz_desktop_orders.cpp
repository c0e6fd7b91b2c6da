// The desktop program's readers of its own order files on arbitrary bytes: a line of a daily
// order audit file and the order alert file. No crash, leak or undefined behaviour; whatever
// reads writes and reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::round_trip<ozmira_halvo::dtos::orders_dtos::OrderAuditEvent>(text);
    fuzz::round_trip<ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot>(text);
    return 0;
}
