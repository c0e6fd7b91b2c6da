#include "sim_order_book.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <vector>

#include "sim_market_stream.hpp"

namespace ozmira_sim::vkm {

namespace {

using nlohmann::json;

// A UTC time as the back end stamps it: `format` of strftime.
std::string sim_utc_text(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

// The exchange's time of day of an order's change and of a price, "HH:MM:SS".
std::string sim_clock_text() {
    return sim_utc_text("%H:%M:%S");
}

// The back end's time of an order's change, RFC 3339 in UTC to the microsecond: each later than
// the one before (`last` is the book's last one, in microseconds), as the back end's own are, so
// that a client can tell which of two updates of an order is the newer.
std::string sim_update_time(std::int64_t& last) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t micros =
        std::max<std::int64_t>(std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000, last + 1);
    last = micros;
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%06dZ",
                  static_cast<int>(micros % 1'000'000));
    return text;
}

std::string sim_text_of(const json& data, const char* key) {
    return data.contains(key) && data[key].is_string() ? data[key].get<std::string>()
                                                       : std::string();
}

std::int32_t sim_int_of(const json& data, const char* key, std::int32_t fallback) {
    return data.contains(key) && data[key].is_number_integer() ? data[key].get<std::int32_t>()
                                                               : fallback;
}

// A label compared as the back end's clients compare them: letters lower-cased, everything but
// letters and digits dropped ("GtcLimit", "gtc_limit" and "GTC LIMIT" are one label).
std::string sim_label_key(std::string_view label) {
    std::string key;
    for (const char c : label) {
        if (c >= 'A' && c <= 'Z')
            key.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key.push_back(c);
    }
    return key;
}

// The codes the book's answers carry, read from the table served now and, for a label it lacks,
// from the simulator's own table.
class SimCodes {
public:
    explicit SimCodes(const std::string& served) : served_(json::parse(served, nullptr, false)) {}

    std::int32_t code(const char* kind, std::string_view label) const {
        if (auto found = find_code(served_, kind, label)) return *found;
        return find_code(defaults(), kind, label).value_or(0);
    }
    // The label key of `code` in table `kind`; empty when neither table has one.
    std::string label(const char* kind, std::int32_t code) const {
        const std::string text = std::to_string(code);
        for (const json* table : {&served_, &defaults()}) {
            if (!table->is_object() || !table->contains(kind) || !(*table)[kind].is_object())
                continue;
            const json& codes = (*table)[kind];
            if (codes.contains(text) && codes[text].is_string())
                return sim_label_key(codes[text].get<std::string>());
        }
        return {};
    }

private:
    static const json& defaults() {
        static const json table = json::parse(sim_enum_mappings_json());
        return table;
    }
    static std::optional<std::int32_t> find_code(const json& table, const char* kind,
                                                 std::string_view label) {
        if (!table.is_object() || !table.contains(kind) || !table[kind].is_object())
            return std::nullopt;
        const std::string wanted = sim_label_key(label);
        for (const auto& [code, named] : table[kind].items()) {
            if (!named.is_string() || sim_label_key(named.get<std::string>()) != wanted) continue;
            std::int32_t value = 0;
            const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
            if (ec == std::errc() && end == code.data() + code.size()) return value;
        }
        return std::nullopt;
    }

    json served_;
};

struct SimOrder {
    json data;  // the add's data, with the amendments' lots and price applied
    std::string order_id;
    std::string request_guid;  // of the command being answered
    std::int32_t lots = 0;
    std::optional<double> price;  // none: a market order
    bool limit = false;           // a limit order (of any time in force)
    bool algorithm = false;       // a TWAP or POV order: it works until it is cancelled
    bool sell = false;
    // Its times as its last update gave them (sim_stamp): a re-read gives them again.
    std::string insert_time;    // of the add, "HH:MM:SS"
    std::string exchange_time;  // of its last change, "HH:MM:SS"
    std::string updated_time;   // the back end's `last_updated_time` of its last change
};

// A resting strategy order: the add's data, its state, and what its amendments changed.
struct SimStrategyOrder {
    json data;
    std::string order_id;
    std::string request_guid;  // of the command being answered
    std::int32_t lots = 0;
    std::optional<double> price1;
    std::optional<double> price2;
    bool paused = false;
    std::string submit_time;
    std::string updated_time;  // the back end's `last_updated_time` of its last change
};

struct SimPosition {
    std::int64_t buys = 0;
    std::int64_t sells = 0;
    double buy_cost = 0;
    double sell_cost = 0;
};

// (exchange, contract, date, hedge flag) of one position row.
using SimPositionKey = std::tuple<std::string, std::string, std::string, std::int32_t>;

// An order that ended on `trade_day` (filled or cancelled), as its last update gave it.
struct SimEndedOrder {
    std::string trade_day;
    std::string update;  // the "pbOrderInfo" or "pbStrategyOrderInfo" message, naming no command
};

struct SimBook {
    SimTrading trading;
    std::function<std::string()> served_table;
    SimListedContract listed;
    std::mutex mutex;
    std::map<std::string, SimOrder> resting;                                 // by client order id
    std::map<std::string, SimStrategyOrder> strategies;                      // by order id
    std::map<std::string, std::map<SimPositionKey, SimPosition>> positions;  // by account
    std::vector<json> fill_records;    // every fill's "pbFillInfo" result, oldest first
    std::vector<SimEndedOrder> ended;  // every ended order's last update, in the order they ended
    std::uint64_t fills = 0;
    std::uint64_t depth_books = 0;  // the depth frames' ids
    std::int64_t last_update_micros = 0;
};

std::string sim_message(const char* type, json result) {
    return json{{"type", type}, {"response_code", 0}, {"result", std::move(result)}}.dump();
}

std::string sim_refusal(const json& frame, const std::string& event, const char* code,
                        const std::string& why) {
    json refusal{{"type", "error"},
                 {"response_code", 1},
                 {"error_code", code},
                 {"error_message", why},
                 {"request_event", event}};
    if (frame.contains("request_guid")) refusal["request_guid"] = frame["request_guid"];
    return refusal.dump();
}

// Stamps a change of `order` now: the back end's update time, the exchange's time of day and, at
// its first change, the time it was inserted.
void sim_stamp(SimBook& book, SimOrder& order) {
    order.updated_time = sim_update_time(book.last_update_micros);
    order.exchange_time = sim_clock_text();
    if (order.insert_time.empty()) order.insert_time = order.exchange_time;
}

// The order's update in `status`, at the times of its last stamp.
std::string sim_order_update(const SimBook& book, const SimOrder& order, std::int32_t status,
                             std::int32_t amount_filled, std::optional<double> average) {
    const json& data = order.data;
    json result{{"user_id", book.trading.user_id},
                {"trader_account", sim_text_of(data, "trader_account")},
                {"exchange_name", sim_text_of(data, "exchange_name")},
                {"contract_name", sim_text_of(data, "contract_name")},
                {"contract_date", sim_text_of(data, "contract_date")},
                {"order_id", order.order_id},
                {"client_order_id", sim_text_of(data, "client_order_id")},
                {"order_status", status},
                {"order_type", sim_int_of(data, "order_type", 0)},
                {"order_side", sim_int_of(data, "order_side", 0)},
                {"lots", order.lots},
                {"amount_filled", amount_filled},
                {"price_1", order.price ? sim_price_text(*order.price) : std::string()},
                {"average_price", average ? sim_price_text(*average) : std::string()},
                {"open_close", sim_int_of(data, "open_close", 0)},
                {"hedge_flag", sim_int_of(data, "hedge_flag", 0)},
                {"broker_contract_symbol", ""},
                {"exchange_update_time", order.exchange_time},
                {"insert_time", order.insert_time},
                {"last_updated_time", order.updated_time}};
    if (!order.request_guid.empty()) result["request_guid"] = order.request_guid;
    return sim_message("pbOrderInfo", std::move(result));
}

std::string sim_trade_day(const SimBook& book) {
    return book.trading.trade_day.empty() ? sim_utc_text("%Y%m%d") : book.trading.trade_day;
}

// The last update of an order that has just ended, in `status` at the times of its last stamp, kept
// as the order subscription gives it again: without the command it answered.
void sim_keep_ended(SimBook& book, SimOrder order, std::int32_t status, std::int32_t amount_filled,
                    std::optional<double> average) {
    order.request_guid.clear();
    book.ended.push_back(
        {sim_trade_day(book), sim_order_update(book, order, status, amount_filled, average)});
}

// Every position row of `account`, as the back end sends them after a fill.
std::string sim_positions_packet(const SimBook& book, const std::string& account) {
    json rows = json::array();
    const double last = book.trading.price;
    if (const auto found = book.positions.find(account); found != book.positions.end()) {
        for (const auto& [key, position] : found->second) {
            const auto& [exchange, contract, date, hedge_flag] = key;
            const double buy_avg =
                position.buys > 0 ? position.buy_cost / static_cast<double>(position.buys) : 0;
            const double sell_avg =
                position.sells > 0 ? position.sell_cost / static_cast<double>(position.sells) : 0;
            const double un_pl = static_cast<double>(position.buys) * (last - buy_avg) +
                                 static_cast<double>(position.sells) * (sell_avg - last);
            rows.push_back({{"exchange_name", exchange},
                            {"contract_name", contract},
                            {"contract_date", date},
                            {"buys", position.buys},
                            {"sells", position.sells},
                            {"buy_avg_price", buy_avg},
                            {"sell_avg_price", sell_avg},
                            {"last_price", sim_price_text(last)},
                            {"un_pl", un_pl},
                            {"closed_pl", 0.0},
                            {"commission", 0.0},
                            {"used_margin", 0.0},
                            {"trader_account", account},
                            {"hedge_flag", hedge_flag},
                            {"trade_day", sim_trade_day(book)},
                            {"total_closed_pl", 0.0},
                            {"settle_used_margin", 0.0},
                            {"buy_avg_price_settle", buy_avg},
                            {"sell_avg_price_settle", sell_avg},
                            {"position_profit", un_pl},
                            {"settle_unpl", un_pl},
                            {"defer_fee", 0.0},
                            {"buy_unpl_ratio", 0.0},
                            {"sell_unpl_ratio", 0.0}});
        }
    }
    return sim_message("pbTraderAccountPositionPacket",
                       json{{"TraderAccount", account}, {"TraderAccountPositions", rows}});
}

bool sim_marketable(const SimBook& book, const SimOrder& order) {
    if (order.algorithm) return false;
    if (!order.price) return true;
    if (!order.limit) return false;
    return order.sell ? *order.price <= book.trading.price : *order.price >= book.trading.price;
}

// The answers to an order that is now working: "Working", and when it is marketable its whole
// fill at the market price (the order update, the fill, the account's positions), after which it
// no longer rests.
void sim_work(SimBook& book, const SimCodes& codes, SimOrder order,
              std::vector<std::string>& answers) {
    sim_stamp(book, order);
    answers.push_back(sim_order_update(book, order, codes.code("order_status", "Working"), 0, {}));
    const std::string client_order_id = sim_text_of(order.data, "client_order_id");
    if (!sim_marketable(book, order)) {
        book.resting[client_order_id] = std::move(order);
        return;
    }
    book.resting.erase(client_order_id);
    const double price = book.trading.price;
    sim_stamp(book, order);
    const std::int32_t filled = codes.code("order_status", "Filled");
    answers.push_back(sim_order_update(book, order, filled, order.lots, price));
    sim_keep_ended(book, order, filled, order.lots, price);
    const json& data = order.data;
    const std::string account = sim_text_of(data, "trader_account");
    json fill{{"api_id", ""},
              {"exchange_name", sim_text_of(data, "exchange_name")},
              {"product_name", sim_text_of(data, "contract_name")},
              {"contract_date", sim_text_of(data, "contract_date")},
              {"trader_account", account},
              {"fill_id", "F-" + std::to_string(++book.fills)},
              {"order_id", order.order_id},
              {"client_order_id", client_order_id},
              {"side", sim_int_of(data, "order_side", 0)},
              {"lots", order.lots},
              {"price", sim_price_text(price)},
              // The back end's time of the fill: that of the order's change that filled it.
              {"filled_time", order.updated_time},
              {"open_close", sim_int_of(data, "open_close", 0)},
              {"hedge_flag", sim_int_of(data, "hedge_flag", 0)},
              {"commission", 0.0},
              {"trade_date", sim_trade_day(book)},
              {"user_id", book.trading.user_id},
              {"order_reference", ""},
              {"original_user_id", ""}};
    // Kept as the fill subscription gives it again: without the command it answered.
    book.fill_records.push_back(fill);
    if (!order.request_guid.empty()) fill["request_guid"] = order.request_guid;
    answers.push_back(sim_message("pbFillInfo", std::move(fill)));
    auto& position = book.positions[account][SimPositionKey{
        sim_text_of(data, "exchange_name"), sim_text_of(data, "contract_name"),
        sim_text_of(data, "contract_date"), sim_int_of(data, "hedge_flag", 0)}];
    if (order.sell) {
        position.sells += order.lots;
        position.sell_cost += price * order.lots;
    } else {
        position.buys += order.lots;
        position.buy_cost += price * order.lots;
    }
    answers.push_back(sim_positions_packet(book, account));
}

}  // namespace

// The market of a contract that trades at `price`: bid, offer and last all at it, as a price frame
// of the back end's market data (the prices in their shortest decimal form, as the back end writes
// them, so that a reader counts their decimals from the text), the contract trading (instrument
// status 0).
std::string sim_quote_frame(const std::string& contract, double price) {
    const std::string at = sim_price_text(price);
    return R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":)" +
           json(contract).dump() + R"(,"last":{"p":)" + at + R"(,"v":1},"bid":{"p":)" + at +
           R"(,"v":10},"offer":{"p":)" + at + R"(,"v":10},"prev_sett":)" + at +
           R"(,"vol":1,"timestamp":")" + sim_clock_text() + R"(","tradeday":")" +
           sim_utc_text("%Y%m%d") + R"(","instrument_status_value":0}})";
}

// The book of a contract that trades at `price` with ticks of `tick`: five levels a side, the
// best of each at `price` with the quote's 10 lots and 10 more at each tick further out, as one
// whole book (no increment before it).
std::string sim_book_frame(const std::string& contract, double price, double tick,
                           std::uint64_t id) {
    std::vector<SimDomLevel> bids;
    std::vector<SimDomLevel> offers;
    for (int level = 0; level < 5; ++level) {
        const std::uint64_t volume = 10 * (static_cast<std::uint64_t>(level) + 1);
        bids.push_back({price - tick * level, volume});
        offers.push_back({price + tick * level, volume});
    }
    return sim_dom_frame(contract, bids, offers, 0, id);
}

namespace {

// The tick size of a contract id ("SHFE\ag\202606") when the simulator lists it; none for an id
// of any other form or a contract it does not list.
std::optional<double> sim_listed_tick(const SimBook& book, const std::string& id) {
    const auto first = id.find('\\');
    const auto second = first == std::string::npos ? first : id.find('\\', first + 1);
    if (second == std::string::npos || id.find('\\', second + 1) != std::string::npos)
        return std::nullopt;
    if (!book.listed) return std::nullopt;
    return book.listed(id.substr(0, first), id.substr(first + 1, second - first - 1),
                       id.substr(second + 1));
}

// A price subscription is answered with each listed contract's quote at the trading price, a
// depth subscription with its book; a contract the simulator does not list is answered with
// nothing, as it trades nothing of it.
std::vector<std::string> sim_market_data(SimBook& book, const json& data, bool depth) {
    std::vector<std::string> frames;
    const json ids = data.contains("contract_id") ? data["contract_id"] : json();
    for (const auto& id : ids.is_array() ? ids : json::array({ids})) {
        if (!id.is_string()) continue;
        const std::string contract = id.get<std::string>();
        const std::optional<double> tick = sim_listed_tick(book, contract);
        if (!tick) continue;
        if (!depth) {
            frames.push_back(sim_quote_frame(contract, book.trading.price));
            continue;
        }
        std::lock_guard lock(book.mutex);
        frames.push_back(sim_book_frame(contract, book.trading.price, *tick, ++book.depth_books));
    }
    return frames;
}

std::optional<double> sim_number_of(const json& data, const char* key) {
    if (!data.contains(key) || !data[key].is_number()) return std::nullopt;
    return data[key].get<double>();
}

// A strategy order's accounts as the back end names them: each leg's account once, in leg order,
// joined by "|".
std::string sim_strategy_accounts(const json& data) {
    std::vector<std::string> accounts;
    if (data.contains("trader_accounts") && data["trader_accounts"].is_array()) {
        for (const json& account : data["trader_accounts"]) {
            if (!account.is_string()) continue;
            const std::string text = account.get<std::string>();
            if (std::find(accounts.begin(), accounts.end(), text) == accounts.end())
                accounts.push_back(text);
        }
    }
    std::string joined;
    for (const std::string& account : accounts) {
        if (!joined.empty()) joined += '|';
        joined += account;
    }
    return joined;
}

// A list member of codes (one per leg) as the add gave it; empty when it gave none.
json sim_codes_of(const json& data, const char* key) {
    json codes = json::array();
    if (data.contains(key) && data[key].is_array())
        for (const json& code : data[key])
            if (code.is_number_integer()) codes.push_back(code);
    return codes;
}

// The strategy order's state as the back end reports it ("pbStrategyOrderInfo"), on the
// strategy contract's own exchange, "STRATEGY", at the time of its last change.
std::string sim_strategy_update(const SimBook& book, const SimCodes& codes,
                                const SimStrategyOrder& order, const char* status) {
    const json& data = order.data;
    json result{
        {"user_id", book.trading.user_id},
        {"trader_account", sim_strategy_accounts(data)},
        {"exchange_name", "STRATEGY"},
        {"contract_name", sim_text_of(data, "contract_name")},
        {"contract_date", sim_text_of(data, "contract_date")},
        {"order_id", order.order_id},
        {"client_order_id", sim_text_of(data, "client_order_id")},
        {"order_status", codes.code("order_status", status)},
        {"order_type", sim_int_of(data, "order_type", 0)},
        {"order_side", sim_int_of(data, "order_side", 0)},
        {"lots", order.lots},
        {"amount_filled", 0},
        {"price_1", order.price1 ? sim_price_text(*order.price1) : std::string()},
        {"is_fixed_price", data.contains("is_fixed_price") && data["is_fixed_price"].is_boolean() &&
                               data["is_fixed_price"].get<bool>()},
        {"open_close", sim_codes_of(data, "open_close")},
        {"hedge_flag", sim_codes_of(data, "hedge_flag")},
        {"pause_reason", order.paused ? "paused by the user" : ""},
        {"submit_time", order.submit_time},
        {"last_updated_time", order.updated_time}};
    if (order.price2) result["price_2"] = sim_price_text(*order.price2);
    if (!order.request_guid.empty()) result["request_guid"] = order.request_guid;
    return sim_message("pbStrategyOrderInfo", std::move(result));
}

// A strategy order's add, control (pause, resume, cancel) or amend: the add is acknowledged
// ("pbRspAddCentralSTOrder") and rests "Working" (or "Paused" when it asked to start paused); a
// pause, resume or amend answers with the order's new state; a cancel with "Cancelled", after which
// it no longer rests. A control or amend of an order that does not rest, a pause of a paused order
// and a resume of a working one are refused with an "error" naming the command's request.
std::vector<std::string> sim_strategy_answer(SimBook& book, const SimCodes& codes,
                                             const json& frame, const std::string& event,
                                             const json& data, const std::string& guid) {
    if (event == "user:trade_order:strategy:add") {
        const std::string client_order_id = sim_text_of(data, "client_order_id");
        const bool taken =
            std::any_of(book.strategies.begin(), book.strategies.end(), [&](const auto& held) {
                return sim_text_of(held.second.data, "client_order_id") == client_order_id;
            });
        if (client_order_id.empty() || taken)
            return {
                sim_refusal(frame, event, "OR0409", "client order id missing or already working")};
        SimStrategyOrder order;
        order.data = data;
        order.order_id = book.trading.order_id_prefix + client_order_id;
        order.request_guid = guid;
        order.lots = sim_int_of(data, "lots", 0);
        order.price1 = sim_number_of(data, "price1");
        order.price2 = sim_number_of(data, "price2");
        order.paused = data.contains("is_paused_on_order") &&
                       data["is_paused_on_order"].is_boolean() &&
                       data["is_paused_on_order"].get<bool>();
        order.submit_time = sim_update_time(book.last_update_micros);
        order.updated_time = sim_update_time(book.last_update_micros);
        std::vector<std::string> answers{
            sim_message("pbRspAddCentralSTOrder", json{{"client_order_id", client_order_id},
                                                       {"order_id", order.order_id},
                                                       {"is_success", true}})};
        answers.push_back(
            sim_strategy_update(book, codes, order, order.paused ? "Paused" : "Working"));
        book.strategies.emplace(order.order_id, std::move(order));
        return answers;
    }
    const std::string order_id = sim_text_of(data, "order_id");
    const auto held = book.strategies.find(order_id);
    if (held == book.strategies.end())
        return {sim_refusal(frame, event, "OR0404", "no working strategy order " + order_id)};
    SimStrategyOrder& order = held->second;
    order.request_guid = guid;
    if (event == "user:trade_order:strategy:amend") {
        if (data.contains("lots") && data["lots"].is_number_integer())
            order.lots = data["lots"].get<std::int32_t>();
        if (auto price = sim_number_of(data, "price1")) order.price1 = price;
        if (auto price = sim_number_of(data, "price2")) order.price2 = price;
        order.updated_time = sim_update_time(book.last_update_micros);
        return {sim_strategy_update(book, codes, order, order.paused ? "Paused" : "Working")};
    }
    if (event != "user:trade_order:strategy:control")
        return {sim_refusal(frame, event, "OR0405", event + " is not traded by the simulator")};
    const std::string action =
        codes.label("strategy_control_action", sim_int_of(data, "action", -1));
    if (action == "cancel") {
        order.updated_time = sim_update_time(book.last_update_micros);
        std::vector<std::string> answers{sim_strategy_update(book, codes, order, "Cancelled")};
        SimStrategyOrder kept = order;
        kept.request_guid.clear();
        book.ended.push_back(
            {sim_trade_day(book), sim_strategy_update(book, codes, kept, "Cancelled")});
        book.strategies.erase(held);
        return answers;
    }
    if ((action == "pause" && order.paused) || (action == "resume" && !order.paused) ||
        (action != "pause" && action != "resume"))
        return {sim_refusal(frame, event, "OR0409",
                            "strategy order " + order_id + " cannot take " + action)};
    order.paused = action == "pause";
    order.updated_time = sim_update_time(book.last_update_micros);
    return {sim_strategy_update(book, codes, order, order.paused ? "Paused" : "Working")};
}

// The order, fill and position subscriptions of a (new) connection, answered as the back end
// answers them: the order topic's with every order of the trade day as it stands, at the times of
// its last change (those that ended, filled or cancelled, in the order they ended, then those still
// resting), so that a client logging in again holds the day's whole order book, the fill topic's
// with every fill of the trade day, oldest first, each at its own time and as its own message, the
// position topic's with the positions of every account it selects (all of them, or those `data`
// names in "trader_accounts"), one packet an account as after a fill; then the updates that follow
// stream. None names a command: none of them answers one.
std::vector<std::string> sim_subscription_answer(SimBook& book, const SimCodes& codes,
                                                 const std::string& event, const json& data) {
    std::vector<std::string> answers;
    if (event == "user:trader_account_positions:subscribe") {
        const bool all = !data.contains("select_all") || !data["select_all"].is_boolean() ||
                         data["select_all"].get<bool>();
        const json named = data.contains("trader_accounts") && data["trader_accounts"].is_array()
                               ? data["trader_accounts"]
                               : json::array();
        for (const auto& [account, rows] : book.positions)
            if (all || std::find(named.begin(), named.end(), json(account)) != named.end())
                answers.push_back(sim_positions_packet(book, account));
        return answers;
    }
    if (event == "user:trade_fill:subscribe") {
        const std::string day = sim_trade_day(book);
        for (const json& fill : book.fill_records)
            if (sim_text_of(fill, "trade_date") == day)
                answers.push_back(sim_message("pbFillInfo", fill));
        return answers;
    }
    const std::string day = sim_trade_day(book);
    for (const SimEndedOrder& order : book.ended)
        if (order.trade_day == day) answers.push_back(order.update);
    for (const auto& [client_order_id, held] : book.resting) {
        SimOrder order = held;
        order.request_guid.clear();
        answers.push_back(
            sim_order_update(book, order, codes.code("order_status", "Working"), 0, {}));
    }
    for (const auto& [order_id, held] : book.strategies) {
        SimStrategyOrder order = held;
        order.request_guid.clear();
        answers.push_back(
            sim_strategy_update(book, codes, order, order.paused ? "Paused" : "Working"));
    }
    return answers;
}

std::vector<std::string> sim_book_answer(SimBook& book, const std::string& text) {
    const auto frame = json::parse(text, nullptr, false);
    if (!frame.is_object() || !frame.contains("event") || !frame["event"].is_string()) return {};
    const std::string event = frame["event"].get<std::string>();
    if (event == "user:md_price:subscribe" || event == "user:md_price:subscribe:dom")
        return sim_market_data(book, frame.contains("data") ? frame["data"] : json(),
                               event == "user:md_price:subscribe:dom");
    const bool subscription = event == "user:trade_order:subscribe" ||
                              event == "user:trade_fill:subscribe" ||
                              event == "user:trader_account_positions:subscribe";
    if (!event.starts_with("user:trade_order:") && !subscription) return {};
    const json data =
        frame.contains("data") && frame["data"].is_object() ? frame["data"] : json::object();
    const std::string client_order_id = sim_text_of(data, "client_order_id");
    const std::string guid = sim_text_of(frame, "request_guid");
    const SimCodes codes(book.served_table ? book.served_table() : std::string("{}"));
    std::lock_guard lock(book.mutex);
    if (subscription) return sim_subscription_answer(book, codes, event, data);
    if (event.starts_with("user:trade_order:strategy:"))
        return sim_strategy_answer(book, codes, frame, event, data, guid);
    std::vector<std::string> answers;
    // A TWAP or POV order is taken as the back end's algorithm engine takes it, of its own order
    // type; the simulator does not slice it, so it stays working until it is cancelled.
    const bool algorithm =
        event == "user:trade_order:twap:add" || event == "user:trade_order:pov:add";
    if (event == "user:trade_order:outright:add" || algorithm) {
        if (client_order_id.empty() || book.resting.contains(client_order_id))
            return {
                sim_refusal(frame, event, "OR0409", "client order id missing or already working")};
        const std::string exchange = sim_text_of(data, "exchange_name");
        const std::string contract = sim_text_of(data, "contract_name");
        const std::string date = sim_text_of(data, "contract_date");
        if (!book.listed || !book.listed(exchange, contract, date))
            return {sim_refusal(frame, event, "OR0402",
                                "unknown contract " + exchange + "\\" + contract + "\\" + date)};
        SimOrder order;
        order.data = data;
        order.order_id = book.trading.order_id_prefix + client_order_id;
        order.request_guid = guid;
        // A TWAP order names its quantity "total_lots".
        order.lots = sim_int_of(data, "lots", sim_int_of(data, "total_lots", 0));
        order.algorithm = algorithm;
        if (algorithm)
            order.data["order_type"] =
                codes.code("order_type", event == "user:trade_order:twap:add" ? "Twap" : "Pov");
        if (data.contains("price1") && data["price1"].is_number())
            order.price = data["price1"].get<double>();
        const std::string type = codes.label("order_type", sim_int_of(data, "order_type", 0));
        order.limit = type == "limit" || type == "gtclimit" || type == "gtdlimit";
        if (type == "market") order.price.reset();
        order.sell = codes.label("order_side", sim_int_of(data, "order_side", 0)) == "sell";
        sim_work(book, codes, std::move(order), answers);
        return answers;
    }
    const auto resting = book.resting.find(client_order_id);
    // A TWAP order (and a FAK algorithm order) is cancelled through the algorithm engine's own
    // event, a POV order through its own; each names the order by its client order id.
    const bool cancel = event == "user:trade_order:outright:cancel" ||
                        event == "user:trade_order:twap:cancel" ||
                        event == "user:trade_order:pov:cancel";
    if (cancel || event == "user:trade_order:outright:amend") {
        if (resting == book.resting.end())
            return {sim_refusal(frame, event, "OR0404", "no working order " + client_order_id)};
        SimOrder order = resting->second;
        order.request_guid = guid;
        if (cancel) {
            book.resting.erase(resting);
            sim_stamp(book, order);
            const std::int32_t cancelled = codes.code("order_status", "Cancelled");
            sim_keep_ended(book, order, cancelled, 0, {});
            return {sim_order_update(book, order, cancelled, 0, {})};
        }
        if (data.contains("lots") && data["lots"].is_number_integer())
            order.lots = data["lots"].get<std::int32_t>();
        if (order.price && data.contains("price1") && data["price1"].is_number())
            order.price = data["price1"].get<double>();
        sim_work(book, codes, std::move(order), answers);
        return answers;
    }
    return {sim_refusal(frame, event, "OR0405", event + " is not traded by the simulator")};
}

}  // namespace

SimWsResponder sim_trading_responder(SimTrading trading, std::function<std::string()> served_table,
                                     SimListedContract listed) {
    auto book = std::make_shared<SimBook>();
    book->trading = std::move(trading);
    book->served_table = std::move(served_table);
    book->listed = std::move(listed);
    return [book](const std::string& text) { return sim_book_answer(*book, text); };
}

SimWsResponder sim_order_responder(SimOrderScenario scenario) {
    return [scenario](const std::string& text) -> std::vector<std::string> {
        const auto frame = json::parse(text, nullptr, false);
        if (!frame.is_object() || !frame.contains("event") || !frame["event"].is_string())
            return {};
        const std::string event = frame["event"].get<std::string>();
        if (event.rfind("user:trade_order:", 0) != 0) return {};
        const json data =
            frame.contains("data") && frame["data"].is_object() ? frame["data"] : json::object();
        const std::string client_order_id = sim_text_of(data, "client_order_id");
        if (client_order_id.empty()) return {};  // a control names the order by its own id
        json result{{"user_id", scenario.user_id},
                    {"trader_account", sim_text_of(data, "trader_account")},
                    {"exchange_name", sim_text_of(data, "exchange_name")},
                    {"contract_name", sim_text_of(data, "contract_name")},
                    {"contract_date", sim_text_of(data, "contract_date")},
                    {"order_id", scenario.order_id_prefix + client_order_id},
                    {"client_order_id", client_order_id},
                    {"order_status", scenario.order_status},
                    {"order_type", scenario.order_type},
                    {"order_side", data.value("order_side", 1)},
                    {"lots", data.value("lots", 0)},
                    {"amount_filled", 0},
                    {"price_1", sim_text_of(data, "price1")},
                    {"open_close", data.value("open_close", 0)},
                    {"hedge_flag", data.value("hedge_flag", 1)},
                    {"broker_contract_symbol", ""},
                    {"exchange_update_time", sim_clock_text()},
                    {"insert_time", sim_clock_text()}};
        if (frame.contains("request_guid")) result["request_guid"] = frame["request_guid"];
        const bool strategy = event.find(":strategy:") != std::string::npos;
        json update{{"type", strategy ? "pbStrategyOrderInfo" : "pbOrderInfo"},
                    {"response_code", 0},
                    {"result", std::move(result)}};
        return {update.dump()};
    };
}

}  // namespace ozmira_sim::vkm
