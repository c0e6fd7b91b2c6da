/*
 * Reads one websocket frame in a single pass over its text, filling an envelope and, for the types
 * that carry one, a typed record. The constructor runs read_once, which writes the record and the
 * `result` text straight into the frame but sets the envelope only at the end; on failure the
 * constructor clears all three. What the pass leaves open is answered by tree(), which parses the
 * same text on first use and keeps the outcome.
 */
#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"

#include <cstdint>

#include "ozmira_shared/codec/api.hpp"

namespace tessaro::adapters::vkm::dtos::decoding::vkm_frame {

namespace {

namespace codec = ozmira_shared::codec;
using codec::detail::Number;
using codec::detail::TextReader;

// The record kind each "type" carries in `result`.
enum class RecordKind : std::uint8_t {
    none,
    price,
    depth,
    order,
    strategy_order,
    fill,
    positions,
    account
};

// The match is exact, case included. A type not listed gives none, so its `result` is only skipped
// and the frame holds no record.
RecordKind record_kind_of(std::string_view type) {
    if (type == "MarketDataPrice") return RecordKind::price;
    if (type == "MarketDataDOMPrice") return RecordKind::depth;
    if (type == "pbOrderInfo") return RecordKind::order;
    if (type == "pbStrategyOrderInfo") return RecordKind::strategy_order;
    if (type == "pbFillInfo") return RecordKind::fill;
    if (type == "pbTraderAccountPositionPacket") return RecordKind::positions;
    if (type == "pbAccountInfo") return RecordKind::account;
    return RecordKind::none;
}

template <class T>
bool read_record_as(TextReader& r, VkmFrameRecord& out) {
    // The record is built in place inside the variant. A failed read may leave it half filled, so
    // the variant is emptied again; otherwise take_record could hand out the partial record.
    auto& record = out.emplace<T>();
    if (codec::Codec<T>::read(r, record)) return true;
    out = std::monostate{};
    return false;
}

bool read_record(RecordKind kind, TextReader& r, VkmFrameRecord& out) {
    switch (kind) {
        case RecordKind::none:
            return false;
        case RecordKind::price:
            return read_record_as<marketdata::market_data_price_dto::VkmMarketDataPrice>(r, out);
        case RecordKind::depth:
            return read_record_as<marketdata::market_data_dom_dto::VkmMarketDataDomPrice>(r, out);
        case RecordKind::order:
            return read_record_as<orders::trade_order_dto::VkmTradeOrder>(r, out);
        case RecordKind::strategy_order:
            return read_record_as<orders::trade_order_dto::VkmStrategyTradeOrder>(r, out);
        case RecordKind::fill:
            return read_record_as<trades::trade_fill_dto::VkmTradeFill>(r, out);
        case RecordKind::positions:
            return read_record_as<trades::trader_position_dto::VkmTraderAccountPositionsPacket>(
                r, out);
        case RecordKind::account:
            return read_record_as<accounts::account_dto::VkmAccount>(r, out);
    }
    return false;
}

// The envelope members the pass reads; each may stand once (the tree would keep the later one).
enum class Member : std::uint8_t {
    other,
    type,
    event,
    response_code,
    error_code,
    error_message,
    result
};

Member member_of(std::string_view key) {
    if (key == "type") return Member::type;
    if (key == "event") return Member::event;
    if (key == "response_code") return Member::response_code;
    if (key == "error_code") return Member::error_code;
    if (key == "error_message") return Member::error_message;
    if (key == "result") return Member::result;
    return Member::other;
}

// A text member's value, or none for a value of another type (skipped).
bool read_text_member(TextReader& r, std::optional<std::string>& out) {
    // Succeeds without setting `out`, so the presence flag of `event` can be true while its text
    // is absent.
    if (r.peek() != '"') return r.skip_value();
    std::string text;
    if (!r.read_string(text)) return false;
    out = std::move(text);
    return true;
}

// `response_code` as the tree's lookup reads an integer within i64; none for anything else.
bool read_response_code(TextReader& r, std::optional<std::int64_t>& out) {
    const char c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return r.skip_value();
    Number n;
    if (!r.read_number(n)) return false;
    // 0 is stored as 0, while 9223372036854775808, one above INT64_MAX, leaves `out` empty. An
    // empty code compares unequal to 0 at the end of the pass, which drops the record just as a
    // non-zero code does.
    if (n.kind == Number::i64) out = n.i;
    if (n.kind == Number::u64 && n.u <= static_cast<std::uint64_t>(INT64_MAX))
        out = static_cast<std::int64_t>(n.u);
    return true;
}

const Value kUnparsed;

}  // namespace

VkmFrame::VkmFrame(std::string_view text) : text_(text) {
    // A failure can come after a record was read, for example at a malformed member following
    // `result`, so what the pass already wrote into the frame is cleared too.
    if (!read_once()) {
        envelope_.reset();
        record_ = std::monostate{};
        result_text_ = {};
    }
}

bool VkmFrame::read_once() {
    TextReader r(text_);
    r.skip_ws();
    if (r.at_end() || r.peek() != '{') return false;
    if (!r.enter()) return false;
    r.bump();
    VkmFrameEnvelope envelope;
    RecordKind kind = RecordKind::none;
    unsigned seen = 0;
    bool result_read = false;
    bool first = true, more = false;
    for (;;) {
        if (!r.next_member(first, more)) return false;
        if (!more) break;
        std::string_view key;
        if (!r.read_key(key)) return false;
        const Member member = member_of(key);
        if (member != Member::other) {
            // One bit per known member: `type` is 1 and uses the value 2, `result` is 6 and uses
            // 64. A second `type` finds its bit set and ends the pass. Other keys may repeat,
            // since nothing is kept from them.
            const unsigned bit = 1U << static_cast<unsigned>(member);
            if ((seen & bit) != 0) return false;
            seen |= bit;
        }
        if (!r.colon()) return false;
        r.skip_ws();
        // Tested before the switch because several branches peek at the next character without
        // checking for the end themselves.
        if (r.at_end()) return r.eof_value();
        switch (member) {
            case Member::other:
                if (!r.skip_value()) return false;
                break;
            case Member::type:
                if (!read_text_member(r, envelope.type)) return false;
                // Takes effect for a `result` that follows; one already passed is picked up after
                // the loop.
                if (envelope.type) kind = record_kind_of(*envelope.type);
                break;
            case Member::event:
                envelope.has_event = true;
                if (!read_text_member(r, envelope.event)) return false;
                break;
            case Member::response_code:
                envelope.has_response_code = true;
                if (!read_response_code(r, envelope.response_code)) return false;
                break;
            case Member::error_code:
                envelope.has_error_code = true;
                if (!r.skip_value()) return false;
                break;
            case Member::error_message:
                envelope.has_error_message = true;
                if (!r.skip_value()) return false;
                break;
            case Member::result: {
                const char* begin = r.position();
                // Read in place when the type came first, as the back end writes it; otherwise
                // checked for form now and read once the type is known.
                if (kind != RecordKind::none && r.peek() == '{') {
                    // The reader has stopped inside the value and can't go on to the next member,
                    // so the whole pass is given up, envelope included.
                    if (!read_record(kind, r, record_)) return false;
                    result_read = true;
                } else if (!r.skip_value()) {
                    return false;
                }
                // A view into the frame's text, not a copy; the late read after the loop starts
                // from it.
                result_text_ =
                    std::string_view(begin, static_cast<std::size_t>(r.position() - begin));
                break;
            }
        }
    }
    r.bump();
    r.leave();
    if (!r.finish()) return false;

    if (!result_read && kind != RecordKind::none && !result_text_.empty() &&
        result_text_.front() == '{') {
        // `result` before `type`: the frame is known to parse, so a failure here is the record's
        // own, which the tree's entry point reports.
        TextReader again(result_text_);
        // Only the record is dropped here. The envelope still stands, because the first pass has
        // already checked the form of the whole frame.
        if (!read_record(kind, again, record_) || !again.finish()) record_ = std::monostate{};
    }
    // Only an accepted reply carries its record; a rejection is the tree's to describe.
    if (envelope.response_code != 0) record_ = std::monostate{};
    // Set last, so envelope() is non-null only after the whole pass has succeeded.
    envelope_ = std::move(envelope);
    return true;
}

const Result<Value, ozmira_shared::codec::Error>& VkmFrame::tree() const {
    // The outcome is kept, a parse error included, so the text is parsed at most once here. This
    // const method writes a member without a lock and relies on the frame staying on one strand.
    if (!tree_) tree_.emplace(codec::parse_value(text_));
    return *tree_;
}

const Value& VkmFrame::message() const {
    const auto& parsed = tree();
    // The fallback is a constant at namespace scope, so the returned reference stays valid; the
    // parse error itself is available through tree().
    return parsed ? *parsed : kUnparsed;
}

}  // namespace tessaro::adapters::vkm::dtos::decoding::vkm_frame
