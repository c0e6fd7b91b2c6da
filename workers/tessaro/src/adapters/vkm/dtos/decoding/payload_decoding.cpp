/*
 * Turns a VKM reply into one typed record, or into an ApiError carrying the caller's code. Each
 * tree entry point only picks a record type and its name; decode_vkm_result does the work, taking
 * the envelope's rejection first, then `result`, then building the error from the tracked path.
 * The frame entry points take the record the frame already read, and otherwise pass the frame's
 * value tree to the matching tree entry point, so failures are worded in one place.
 */
#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"

#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::vkm::dtos::decoding::payload_decoding {

namespace {

namespace codec = ozmira_shared::codec;
namespace response = tessaro::adapters::vkm::infra::rest::response;

// Stands in for a `result` the message lacks. As a named constant it lets the choice below yield a
// reference, so a present `result` is read without copying its tree.
const Value kVkmMissingResult;

template <class T>
Result<T, ApiError> decode_vkm_result(const Value& message, std::string_view code,
                                      std::string_view dto) {
    // Must come before `result` is read, or a rejected reply without a record could be reported as
    // a decoding failure.
    if (auto rejected = response::vkm_reply_rejection(message, code))
        return Err(std::move(*rejected));
    // A missing `result` is no special case: the record reader gets the default value and decides,
    // so a refusal takes the same error path as a bad field.
    const Value* result = message.find("result");
    std::vector<codec::detail::PathSegment> path;
    auto record = codec::read_value_tracked<T>(result ? *result : kVkmMissingResult, path);
    if (record) return std::move(*record);

    // One text serves both the message and the `field` entry, so the two agree. For
    // VkmMarketDataDomPrice and the segments bid_dom, 2, v the message reads "... for
    // VkmMarketDataDomPrice at bid_dom[2].v: " and then the reader's text.
    const std::string where = field_path_text(path);
    std::string text = "failed to decode VKM response payload for ";
    text.append(dto);
    text.append(" at ");
    text.append(where);
    text.append(": ");
    text.append(record.error().message);
    ApiError error = ozmira_shared::error::api_error_from_code(code);
    error.with_message(text)
        .with_key(kDecodePayloadFailedKey)
        .with_field("dto", dto)
        .with_field("field", where);
    return Err(std::move(error));
}

// The frame's own record, or the tree's entry point.
template <class T, class Decode>
Result<T, ApiError> decode_vkm_frame(VkmFrame& frame, std::string_view code, Decode decode) {
    // Taking moves the record out, so a second call on the same frame goes to the tree. The
    // envelope is not checked here because the frame drops its record unless `response_code` was
    // the integer 0.
    if (auto record = frame.take_record<T>()) return std::move(*record);
    // message() parses the frame on first use, so this path can cost a full parse. A `result` in
    // array form comes this way, since the frame reads records from objects only.
    return decode(frame.message(), code);
}

}  // namespace

std::string field_path_text(const std::vector<codec::detail::PathSegment>& path) {
    if (path.empty()) return "<root>";
    std::string out;
    for (const auto& segment : path) {
        if (segment.is_index) {
            out.push_back('[');
            out.append(std::to_string(segment.index));
            out.push_back(']');
        } else {
            // The dot depends on what is already written, not on the previous segment: a leading
            // key gets none, a key after an index does. Index 0 and then key buys gives
            // "[0].buys".
            if (!out.empty()) out.push_back('.');
            out.append(segment.key);
        }
    }
    return out;
}

Result<orders::trade_order_dto::VkmTradeOrder, ApiError> decode_vkm_trade_order(
    const Value& message, std::string_view code) {
    // The name is written by hand beside the type and ends up in the message and the `dto` field,
    // so change the two together.
    return decode_vkm_result<orders::trade_order_dto::VkmTradeOrder>(message, code,
                                                                     "VkmTradeOrder");
}

Result<orders::trade_order_dto::VkmStrategyTradeOrder, ApiError> decode_vkm_strategy_trade_order(
    const Value& message, std::string_view code) {
    return decode_vkm_result<orders::trade_order_dto::VkmStrategyTradeOrder>(
        message, code, "VkmStrategyTradeOrder");
}

Result<trades::trade_fill_dto::VkmTradeFill, ApiError> decode_vkm_trade_fill(
    const Value& message, std::string_view code) {
    return decode_vkm_result<trades::trade_fill_dto::VkmTradeFill>(message, code, "VkmTradeFill");
}

Result<marketdata::market_data_price_dto::VkmMarketDataPrice, ApiError>
decode_vkm_market_data_price(const Value& message, std::string_view code) {
    return decode_vkm_result<marketdata::market_data_price_dto::VkmMarketDataPrice>(
        message, code, "VkmMarketDataPrice");
}

Result<marketdata::market_data_dom_dto::VkmMarketDataDomPrice, ApiError> decode_vkm_market_data_dom(
    const Value& message, std::string_view code) {
    return decode_vkm_result<marketdata::market_data_dom_dto::VkmMarketDataDomPrice>(
        message, code, "VkmMarketDataDomPrice");
}

Result<trades::trader_position_dto::VkmTraderAccountPositionsPacket, ApiError>
decode_vkm_positions_packet(const Value& message, std::string_view code) {
    return decode_vkm_result<trades::trader_position_dto::VkmTraderAccountPositionsPacket>(
        message, code, "VkmTraderAccountPositionsPacket");
}

Result<accounts::account_dto::VkmAccount, ApiError> decode_vkm_account(const Value& message,
                                                                       std::string_view code) {
    return decode_vkm_result<accounts::account_dto::VkmAccount>(message, code, "VkmAccount");
}

Result<orders::trade_order_dto::VkmTradeOrder, ApiError> decode_vkm_frame_trade_order(
    VkmFrame& frame, std::string_view code) {
    using T = orders::trade_order_dto::VkmTradeOrder;
    return decode_vkm_frame<T>(frame, code, [](const Value& m, std::string_view c) {
        return decode_vkm_trade_order(m, c);
    });
}

Result<orders::trade_order_dto::VkmStrategyTradeOrder, ApiError>
decode_vkm_frame_strategy_trade_order(VkmFrame& frame, std::string_view code) {
    using T = orders::trade_order_dto::VkmStrategyTradeOrder;
    // The record is taken by type: a frame that read a plain VkmTradeOrder yields nothing here,
    // keeps that record, and is decoded from its tree as a strategy order.
    return decode_vkm_frame<T>(frame, code, [](const Value& m, std::string_view c) {
        return decode_vkm_strategy_trade_order(m, c);
    });
}

Result<trades::trade_fill_dto::VkmTradeFill, ApiError> decode_vkm_frame_trade_fill(
    VkmFrame& frame, std::string_view code) {
    using T = trades::trade_fill_dto::VkmTradeFill;
    return decode_vkm_frame<T>(frame, code, [](const Value& m, std::string_view c) {
        return decode_vkm_trade_fill(m, c);
    });
}

Result<marketdata::market_data_price_dto::VkmMarketDataPrice, ApiError>
decode_vkm_frame_market_data_price(VkmFrame& frame, std::string_view code) {
    using T = marketdata::market_data_price_dto::VkmMarketDataPrice;
    return decode_vkm_frame<T>(frame, code, [](const Value& m, std::string_view c) {
        return decode_vkm_market_data_price(m, c);
    });
}

Result<marketdata::market_data_dom_dto::VkmMarketDataDomPrice, ApiError>
decode_vkm_frame_market_data_dom(VkmFrame& frame, std::string_view code) {
    using T = marketdata::market_data_dom_dto::VkmMarketDataDomPrice;
    return decode_vkm_frame<T>(frame, code, [](const Value& m, std::string_view c) {
        return decode_vkm_market_data_dom(m, c);
    });
}

Result<trades::trader_position_dto::VkmTraderAccountPositionsPacket, ApiError>
decode_vkm_frame_positions_packet(VkmFrame& frame, std::string_view code) {
    using T = trades::trader_position_dto::VkmTraderAccountPositionsPacket;
    return decode_vkm_frame<T>(frame, code, [](const Value& m, std::string_view c) {
        return decode_vkm_positions_packet(m, c);
    });
}

Result<accounts::account_dto::VkmAccount, ApiError> decode_vkm_frame_account(
    VkmFrame& frame, std::string_view code) {
    using T = accounts::account_dto::VkmAccount;
    // The fallback goes through the account entry point, so it repeats the envelope check and
    // reports failures under "VkmAccount".
    return decode_vkm_frame<T>(
        frame, code, [](const Value& m, std::string_view c) { return decode_vkm_account(m, c); });
}

}  // namespace tessaro::adapters::vkm::dtos::decoding::payload_decoding
