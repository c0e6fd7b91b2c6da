#include "api/orders/amendment_check_reader.hpp"

#include "ozmira_shared/codec/api.hpp"

namespace tessaro::api::orders::amendment_check_reader {

Result<ozmira_shared::domain::orders::AmendmentCheckRequest, ozmira_shared::codec::Error>
decode_amendment_check_request(std::string_view payload) {
    return ozmira_shared::codec::read_text<ozmira_shared::domain::orders::AmendmentCheckRequest>(
        payload);
}

}  // namespace tessaro::api::orders::amendment_check_reader
