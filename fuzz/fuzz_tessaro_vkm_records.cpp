// The VKM back end's records on arbitrary bytes: the input parsed as a websocket message goes
// through every decoding entry point, its `result` through the metadata and user-details readers,
// and the raw text through the amendment check reader and the CTP order reference. No crash, leak
// or undefined behaviour; a failure returns an error and no record; the message is left as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "adapters/vkm/dtos/login/login_user_details_dto.hpp"
#include "adapters/vkm/dtos/metadata/instrument_dto.hpp"
#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "api/orders/amendment_check_reader.hpp"
#include "api/orders/payload_kinds.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace pd = tessaro::adapters::vkm::dtos::decoding::payload_decoding;
namespace meta = tessaro::adapters::vkm::dtos::metadata::instrument_dto;

void require(bool condition) {
    if (!condition) std::abort();
}

// A failure must carry the decoding key or come from the envelope under the caller's code.
template <class R>
void check_outcome(const R& r, std::string_view code) {
    if (r) return;
    require(r.error().error_code == code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tessaro::api::orders::amendment_check_reader::decode_amendment_check_request(text);
    (void)tessaro::api::orders::payload_kinds::read_native_order_reference(text);

    auto message = codec::parse_value(text);
    if (!message) return 0;
    const codec::Value before = *message;
    check_outcome(pd::decode_vkm_trade_order(*message, "VKM1102"), "VKM1102");
    check_outcome(pd::decode_vkm_strategy_trade_order(*message, "VKM1102"), "VKM1102");
    check_outcome(pd::decode_vkm_trade_fill(*message, "VKM1002"), "VKM1002");
    check_outcome(pd::decode_vkm_market_data_price(*message, "VKM0002"), "VKM0002");
    check_outcome(pd::decode_vkm_market_data_dom(*message, "VKM0002"), "VKM0002");
    check_outcome(pd::decode_vkm_positions_packet(*message, "VKM1202"), "VKM1202");
    check_outcome(pd::decode_vkm_account(*message, "VKM0002"), "VKM0002");
    (void)tessaro::adapters::vkm::infra::rest::response::wrap_vkm_error(*message);
    require(*message == before);

    const codec::Value* result = message->is_object() ? message->find("result") : nullptr;
    const codec::Value& target = result ? *result : *message;
    (void)meta::read_vkm_product_list(target);
    (void)meta::read_vkm_contracts_by_product(target);
    (void)meta::read_vkm_product(target);
    (void)meta::read_vkm_contract(target);
    if (auto details =
            tessaro::adapters::vkm::dtos::login::login_user_details_dto::read_login_user_details(
                target)) {
        std::string out;
        tessaro::adapters::vkm::dtos::login::login_user_details_dto::write_login_user_details(
            *details, out);
        auto back = codec::parse_value(out);
        require(bool(back));
    }
    return 0;
}
