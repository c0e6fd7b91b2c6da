/*
 * Translates numeric codes into the shared enumerations and builds a whole `TradeFill` from a
 * decoded fill. A code goes through two steps: the table of its kind turns it into a text key, and
 * the key is then matched against wire names or, for order types, against a fixed list of labels.
 * A step that finds nothing yields an absent value instead of an error, so one unknown code never
 * costs the whole fill. The functions keep no state; the tables come from the caller at each call.
 */
#include "adapters/vkm/domain/orders/code_mapping.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "adapters/vkm/infra/metadata/enum_code_lookup.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::domain::orders::code_mapping {

namespace {

using ozmira_shared::utils::white_space::trim_white_space;

// The result points into `mappings` and is valid only as long as that object lives. The kind must
// match exactly; any other spelling gives a null pointer.
const payload::EnumMappings::Table* incoming_code_table(const payload::EnumMappings& mappings,
                                                        std::string_view kind) noexcept {
    if (kind == "order_side") return &mappings.order_side;
    if (kind == "order_type") return &mappings.order_type;
    if (kind == "open_close") return &mappings.open_close;
    if (kind == "hedge_flag") return &mappings.hedge_flag;
    if (kind == "order_status") return &mappings.order_status;
    return nullptr;
}

// The value of the enumeration whose wire name is `key`; the enumerations run from 0 to Count-1.
template <class E, std::size_t Count>
std::optional<E> canonical_of_key(const std::optional<std::string>& key) {
    // `Count` has to equal the number of enumerators: if it is too small, the last values are
    // never found; if too large, `wire_name` is asked about values the enumeration lacks.
    if (!key) return std::nullopt;
    for (std::size_t i = 0; i < Count; ++i) {
        const auto value = static_cast<E>(i);
        if (payload::wire_name(value) == *key) return value;
    }
    return std::nullopt;
}

// One label stands for two facts, the order type and how long the order stays valid:
// "gtc_stop_limit" becomes `stop_limit` with `gtc`.
struct OrderTypeLabelRow {
    std::string_view label;
    payload::OrderType type;
    payload::TimeInForce tif;
};

using OT = payload::OrderType;
using TIF = payload::TimeInForce;
// Labels without a gtc or gtd part mean `day`. The size is written out, so change it with the
// rows: a row too many does not compile, while a missing one leaves an entry with an empty label
// at the end.
constexpr std::array<OrderTypeLabelRow, 22> kIncomingOrderTypeLabels{{
    {"market", OT::market, TIF::day},
    {"limit", OT::limit, TIF::day},
    {"stop", OT::stop, TIF::day},
    {"stop_limit", OT::stop_limit, TIF::day},
    {"float_limit", OT::float_limit, TIF::day},
    {"others", OT::others, TIF::day},
    {"trailing_stop", OT::trailing_stop, TIF::day},
    {"twap", OT::twap, TIF::day},
    {"fak_algo", OT::fak_algo, TIF::day},
    {"parked_limit", OT::parked_limit, TIF::day},
    {"parked_stop", OT::parked_stop, TIF::day},
    {"parked_stop_limit", OT::parked_stop_limit, TIF::day},
    {"pov", OT::pov, TIF::day},
    {"gtc_limit", OT::limit, TIF::gtc},
    {"gtd_limit", OT::limit, TIF::gtd},
    {"gtc_stop", OT::stop, TIF::gtc},
    {"gtd_stop", OT::stop, TIF::gtd},
    {"gtc_stop_limit", OT::stop_limit, TIF::gtc},
    {"gtd_stop_limit", OT::stop_limit, TIF::gtd},
    {"parked_gtc_limit", OT::parked_limit, TIF::gtc},
    {"parked_gtc_stop", OT::parked_stop, TIF::gtc},
    {"parked_gtc_stop_limit", OT::parked_stop_limit, TIF::gtc},
}};

std::optional<std::string> non_empty_text(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Folds two forms of "nothing" into one: an absent text and a present but empty one both come back
// absent.
std::optional<std::string> non_empty_text(std::optional<std::string> text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace

// No tables, an unknown kind and a code missing from its table all give the same absent result;
// callers cannot tell them apart.
std::optional<std::string> map_vkm_code_to_canonical(const Mappings& mappings,
                                                     std::string_view kind, std::int32_t code) {
    if (!mappings) return std::nullopt;
    const payload::EnumMappings::Table* table = incoming_code_table(*mappings, kind);
    if (table == nullptr) return std::nullopt;
    // The tables are keyed by the decimal text of the code: 3 is looked up as "3" and -1 as "-1",
    // so a key written "03" would not be found.
    const auto entry = table->find(std::to_string(code));
    if (entry == table->end()) return std::nullopt;
    return infra::metadata::enum_code_lookup::parse_vkm_code_key(entry->second);
}

std::optional<payload::CanonicalOrderStatus> map_vkm_order_status(const Mappings& mappings,
                                                                  std::int32_t code) {
    // The number is the count of enumerators searched, here and in the three functions below; it
    // must grow with the enumeration.
    return canonical_of_key<payload::CanonicalOrderStatus, 25>(
        map_vkm_code_to_canonical(mappings, "order_status", code));
}

std::optional<payload::CanonicalOrderSide> map_vkm_order_side(const Mappings& mappings,
                                                              std::int32_t code) {
    return canonical_of_key<payload::CanonicalOrderSide, 2>(
        map_vkm_code_to_canonical(mappings, "order_side", code));
}

std::optional<payload::CanonicalOpenClose> map_vkm_open_close(const Mappings& mappings,
                                                              std::int32_t code) {
    return canonical_of_key<payload::CanonicalOpenClose, 8>(
        map_vkm_code_to_canonical(mappings, "open_close", code));
}

std::optional<payload::CanonicalHedgeFlag> map_vkm_hedge_flag(const Mappings& mappings,
                                                              std::int32_t code) {
    return canonical_of_key<payload::CanonicalHedgeFlag, 4>(
        map_vkm_code_to_canonical(mappings, "hedge_flag", code));
}

// Both halves are set or both are empty, since they come from the same row. A key that is found in
// the table but has no row here counts as unknown.
std::pair<std::optional<payload::OrderType>, std::optional<payload::TimeInForce>>
map_vkm_order_type_and_tif(const Mappings& mappings, std::int32_t code) {
    const auto key = map_vkm_code_to_canonical(mappings, "order_type", code);
    if (key)
        for (const auto& row : kIncomingOrderTypeLabels)
            if (row.label == *key) return {row.type, row.tif};
    return {std::nullopt, std::nullopt};
}

// Gives a bare value the prefix of its source. With the source "A|B", the value " C " becomes
// "A|C", "X|C" stays as it is because it has its own prefix, and a blank value gives nothing. With
// the source "A" the result is just "C".
std::optional<std::string> split_vkm_composite_code(std::string_view source,
                                                    std::string_view value) {
    const std::string_view trimmed = trim_white_space(value);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.find('|') != std::string_view::npos) return std::string(trimmed);
    // Only the part before the first bar counts: "A|B|C" yields the prefix "A". A blank prefix is
    // ignored, so no result starts with a bar added here.
    if (const auto bar = source.find('|'); bar != std::string_view::npos) {
        const std::string_view prefix = trim_white_space(source.substr(0, bar));
        if (!prefix.empty()) {
            std::string out(prefix);
            out.push_back('|');
            out.append(trimmed);
            return out;
        }
    }
    return std::string(trimmed);
}

std::optional<double> parse_vkm_decimal(std::string_view text) noexcept {
    // `std::from_chars` does not accept a leading plus, so one is removed by hand.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // Without the check for a second sign, "+-5" would be read as -5 once the plus is gone.
    if (text.empty() || (plus && (text.front() == '+' || text.front() == '-'))) return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be a number: "12.5x" stops early and " 12" fails at the blank, while
    // "1e3" is read as 1000. `from_chars` also accepts "inf" and "nan", which the last test
    // refuses.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Joins the three parts with backslashes: "EX", "AB" and "2503" give EX\AB\2503. An empty part
// keeps its separators, so the number of separators stays at two, which is the 2 in the reserve.
std::string vkm_contract_id(std::string_view exchange, std::string_view contract,
                            std::string_view date) {
    std::string id;
    id.reserve(exchange.size() + contract.size() + date.size() + 2);
    id.append(exchange).append(1, '\\').append(contract).append(1, '\\').append(date);
    return id;
}

payload::TradeFill map_vkm_trade_fill(dtos::trades::trade_fill_dto::VkmTradeFill fill,
                                      const Mappings& mappings) {
    payload::TradeFill out;
    // Has to come first: the three strings it reads are moved out of `fill` a few lines further
    // down.
    out.contract_id = vkm_contract_id(fill.exchange_name, fill.product_name, fill.contract_date);
    out.api_id = std::move(fill.api_id);
    out.user_id = non_empty_text(std::move(fill.user_id));
    out.trader_account = std::move(fill.trader_account);
    out.exchange_name = std::move(fill.exchange_name);
    out.product_name = std::move(fill.product_name);
    out.contract_date = std::move(fill.contract_date);
    out.fill_id = std::move(fill.fill_id);
    out.client_order_id = std::move(fill.client_order_id);
    out.original_order_id = non_empty_text(std::move(fill.original_order_id));
    out.side = map_vkm_order_side(mappings, fill.side);
    // Zero and negative lots become 0; cast directly, -1 would turn into 18446744073709551615.
    out.qty = fill.lots > 0 ? static_cast<std::uint64_t>(fill.lots) : 0;
    // A price that cannot be read leaves the field absent, and the fill is still delivered.
    out.price = parse_vkm_decimal(fill.price);
    out.order_id = std::move(fill.order_id);
    out.open_close = map_vkm_open_close(mappings, fill.open_close);
    // A code that was not sent is never looked up; one that was sent but is unknown ends up absent
    // as well.
    if (fill.hedge_flag) out.hedge_flag = map_vkm_hedge_flag(mappings, *fill.hedge_flag);
    out.broker_fill_id = std::move(fill.broker_fill_id);
    out.broker_order_id = std::move(fill.broker_order_id);
    out.broker_contract_symbol = std::move(fill.broker_contract_symbol);
    out.c_strategy = non_empty_text(std::move(fill.c_strategy));
    out.commission = fill.commission;
    out.trade_date = non_empty_text(std::move(fill.trade_date));
    out.currency = std::move(fill.currency);
    out.c_book = non_empty_text(std::move(fill.c_book));
    out.order_reference = non_empty_text(std::move(fill.order_reference));
    out.original_user_id = non_empty_text(std::move(fill.original_user_id));
    // The time is passed on as the text received. The latency stamps are not touched here;
    // `handle_fill_message` sets them after this mapping.
    out.timestamp = non_empty_text(std::move(fill.filled_time));
    return out;
}

}  // namespace tessaro::adapters::vkm::domain::orders::code_mapping
