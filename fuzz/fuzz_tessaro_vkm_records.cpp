// The VKM back end's records on arbitrary bytes: the input parsed as a websocket message goes
// through every decoding entry point, its `result` through the metadata and user-details readers,
// and the raw text through the amendment check reader and the CTP order reference. The input read
// as a websocket frame (in one pass over its text) goes through every entry point for frames,
// which must give exactly what the entry point gives on the parsed message, and must refuse
// exactly what does not parse. No crash, leak or undefined behaviour; a failure returns an error
// and no record; the message is left as it was.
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

// The frame's entry point gives what the tree's gives: the same record, or the same error.
template <class FrameDecode, class TreeDecode>
void check_same(std::string_view text, const codec::Value& message, FrameDecode frame_decode,
                TreeDecode tree_decode, std::string_view code) {
    pd::VkmFrame frame(text);
    const auto from_frame = frame_decode(frame, code);
    const auto from_tree = tree_decode(message, code);
    require(bool(from_frame) == bool(from_tree));
    if (from_frame)
        require(*from_frame == *from_tree);
    else
        require(from_frame.error() == from_tree.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tessaro::api::orders::amendment_check_reader::decode_amendment_check_request(text);
    (void)tessaro::api::orders::payload_kinds::read_native_order_reference(text);

    auto message = codec::parse_value(text);
    if (!message) {
        // What does not parse is never read in one pass.
        const pd::VkmFrame frame(text);
        require(frame.envelope() == nullptr && !frame.tree());
        return 0;
    }
    check_same(
        text, *message, pd::decode_vkm_frame_trade_order,
        [](const codec::Value& m, std::string_view c) { return pd::decode_vkm_trade_order(m, c); },
        "VKM1102");
    check_same(
        text, *message, pd::decode_vkm_frame_strategy_trade_order,
        [](const codec::Value& m, std::string_view c) {
            return pd::decode_vkm_strategy_trade_order(m, c);
        },
        "VKM1102");
    check_same(
        text, *message, pd::decode_vkm_frame_trade_fill,
        [](const codec::Value& m, std::string_view c) { return pd::decode_vkm_trade_fill(m, c); },
        "VKM1002");
    check_same(
        text, *message, pd::decode_vkm_frame_market_data_price,
        [](const codec::Value& m, std::string_view c) {
            return pd::decode_vkm_market_data_price(m, c);
        },
        "VKM0002");
    check_same(
        text, *message, pd::decode_vkm_frame_market_data_dom,
        [](const codec::Value& m, std::string_view c) {
            return pd::decode_vkm_market_data_dom(m, c);
        },
        "VKM0002");
    check_same(
        text, *message, pd::decode_vkm_frame_positions_packet,
        [](const codec::Value& m, std::string_view c) {
            return pd::decode_vkm_positions_packet(m, c);
        },
        "VKM1202");
    check_same(
        text, *message, pd::decode_vkm_frame_account,
        [](const codec::Value& m, std::string_view c) { return pd::decode_vkm_account(m, c); },
        "VKM0002");
    {
        // The envelope the router reads agrees with the tree's members.
        const pd::VkmFrame frame(text);
        if (const auto* envelope = frame.envelope()) {
            require(message->is_object());
            const codec::Value* type = message->find("type");
            require(envelope->type.has_value() == (type != nullptr && type->is_string()));
            if (envelope->type) require(*envelope->type == type->as_string());
            require(envelope->has_response_code == (message->find("response_code") != nullptr));
            require(envelope->has_event == (message->find("event") != nullptr));
        }
    }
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
