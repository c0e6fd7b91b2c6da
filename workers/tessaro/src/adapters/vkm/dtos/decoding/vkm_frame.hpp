// One text frame of the VKM websocket, read as the message router needs it: in one pass over the
// frame's own bytes, the envelope members the router and the hot handlers ask about ("type",
// "event", "response_code", the presence of "error_code" and "error_message") and, for the types
// that carry a record (prices, depth, order updates, fills, positions, accounts), the record in
// `result` straight from the text with the record codec. No value tree is built for such frames.
//
// The pass refuses exactly what parsing the frame as a value tree refuses (the same reader, every
// skipped value checked for form and nesting). Whenever it cannot answer as the tree would (the
// frame does not parse, is not an object, names one of those members twice, or a record fails to
// read), it answers nothing, and every question goes to the value tree, parsed on first use: the
// errors, with their texts and field paths, always come from there. A record is handed out only
// for an accepted reply (`response_code` the integer 0) whose `result` is an object, which is
// exactly when the tree's entry point reads it without failing.
//
// A frame lives while the router handles it, on one strand; it is read, not shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "adapters/vkm/dtos/accounts/account_dto.hpp"
#include "adapters/vkm/dtos/marketdata/market_data_dom_dto.hpp"
#include "adapters/vkm/dtos/marketdata/market_data_price_dto.hpp"
#include "adapters/vkm/dtos/orders/trade_order_dto.hpp"
#include "adapters/vkm/dtos/trades/trade_fill_dto.hpp"
#include "adapters/vkm/dtos/trades/trader_position_dto.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace tessaro::adapters::vkm::dtos::decoding::vkm_frame {

using ozmira_shared::codec::Value;

// The records a frame's `result` is read into, chosen by its "type".
using VkmFrameRecord = std::variant<
    std::monostate, marketdata::market_data_price_dto::VkmMarketDataPrice,
    marketdata::market_data_dom_dto::VkmMarketDataDomPrice, orders::trade_order_dto::VkmTradeOrder,
    orders::trade_order_dto::VkmStrategyTradeOrder, trades::trade_fill_dto::VkmTradeFill,
    trades::trader_position_dto::VkmTraderAccountPositionsPacket,
    accounts::account_dto::VkmAccount>;

// The envelope as the one pass read it; each member as the value tree's lookup finds it.
struct VkmFrameEnvelope {
    std::optional<std::string> type;   // "type" when a text
    bool has_event = false;            // "event", of any type
    std::optional<std::string> event;  // "event" when a text
    bool has_response_code = false;
    std::optional<std::int64_t> response_code;  // when an integer within i64
    bool has_error_code = false;
    bool has_error_message = false;
};

class VkmFrame {
public:
    // Reads `text` at once; the text must outlive the frame.
    explicit VkmFrame(std::string_view text);
    VkmFrame(const VkmFrame&) = delete;
    VkmFrame& operator=(const VkmFrame&) = delete;

    std::string_view text() const noexcept { return text_; }

    // The envelope, or null when the one pass could not answer as the tree would.
    const VkmFrameEnvelope* envelope() const noexcept { return envelope_ ? &*envelope_ : nullptr; }

    // The frame as a value tree, parsed on first use; the parse error when it is not JSON.
    const Result<Value, ozmira_shared::codec::Error>& tree() const;
    // The parsed message, null when the frame does not parse. A handler written for the tree
    // reads a frame as it stands (the implicit conversion), and pays for the tree only then.
    const Value& message() const;
    operator const Value&() const { return message(); }  // NOLINT(google-explicit-constructor)

    // The record read from `result`, handed out once: present only for an accepted reply whose
    // `result` is an object that read as the record of the frame's type without failure.
    template <class T>
    std::optional<T> take_record() {
        auto* record = std::get_if<T>(&record_);
        if (record == nullptr) return std::nullopt;
        std::optional<T> out(std::move(*record));
        record_ = std::monostate{};
        return out;
    }
    // The text of `result` while a record is held (or was handed out).
    std::string_view result_text() const noexcept { return result_text_; }

private:
    bool read_once();

    std::string_view text_;
    std::optional<VkmFrameEnvelope> envelope_;
    VkmFrameRecord record_;
    std::string_view result_text_;
    mutable std::optional<Result<Value, ozmira_shared::codec::Error>> tree_;
};

}  // namespace tessaro::adapters::vkm::dtos::decoding::vkm_frame
