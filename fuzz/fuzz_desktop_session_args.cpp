// The desktop program's readers of the login, connection and adapter-management command arguments
// on arbitrary bytes: the login request, the connection id request, the lifecycle request and the
// catalogue edit. No crash, leak or undefined behaviour; whatever reads writes and reads back to
// the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dtos/auth_dtos/session_dtos.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "dtos/broker_connection_dtos/broker_connection_dto.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bcd = ozmira_halvo::dtos::broker_connection_dtos;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::round_trip<ozmira_halvo::dtos::auth_dtos::LoginRequest>(text);
    fuzz::round_trip<bcd::BrokerConnectionIdRequest>(text);
    fuzz::round_trip<bcd::AdapterLifecycleRequest>(text);
    fuzz::round_trip<bcd::AdapterManagementMutation>(text);
    return 0;
}
