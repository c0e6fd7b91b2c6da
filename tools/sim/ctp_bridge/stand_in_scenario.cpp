/*
 * Turns a scenario's JSON text into the Scenario that a StandInSession plays, stopping at the
 * first thing it refuses. parse_scenario is the way in: it parses the text, then hands either the
 * broker object to parse_broker or the rules and event lists to parse_rule and parse_events.
 * Values are read through small typed readers that take `where`, a path such as
 * "calls[1].events[0]", so that a complaint names its spot. The functions keep no state between
 * calls, and a refusal leaves as an exception, so a caller never receives a half-filled Scenario.
 */
#include "stand_in_scenario.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace ozmira_ctp_stand_in {
namespace {

using nlohmann::json;

// The same ten names that StandInSession::broker_answer tells apart; a name added here needs a
// branch there too. "destroy" is not among them: its result and events come from members of the
// scenario itself.
constexpr std::string_view kSessionCalls[] = {"init",
                                              "authenticate",
                                              "login",
                                              "order",
                                              "query_orders",
                                              "query_account",
                                              "confirm_settlement",
                                              "check_day",
                                              "query_instruments",
                                              "subscription"};

// Being noreturn, it lets a check stand as one line with the valid path below it, and lets the
// digit lambda in hex_bytes end without returning a value.
[[noreturn]] void refuse_scenario(const std::string& why) {
    throw std::runtime_error(why);
}

// Refuses unknown members because the optional ones fall back to defaults: a misspelt "delay_ms"
// would otherwise pass unnoticed and the rule would answer at once. It does not look for absent
// members; that is left to the caller.
void allow_only(const json& object, std::initializer_list<std::string_view> names,
                const std::string& where) {
    if (!object.is_object()) refuse_scenario(where + " is not an object");
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const auto name : names) known = known || key == name;
        if (!known) refuse_scenario(where + ": unknown member \"" + key + "\"");
    }
}

std::int64_t integer_member(const json& object, const char* name, const std::string& where) {
    const json& value = object.at(name);
    // The check is on how the number is written: 3 passes, while 3.0 is parsed as a floating-point
    // number and refused.
    if (!value.is_number_integer()) refuse_scenario(where + ": \"" + name + "\" is not an integer");
    return value.get<std::int64_t>();
}

// Reads 64 bits first so that the range is checked before narrowing: 2147483648 is refused instead
// of turning into a negative number.
std::int32_t int32_member(const json& object, const char* name, const std::string& where) {
    const std::int64_t value = integer_member(object, name, where);
    if (value < INT32_MIN || value > INT32_MAX)
        refuse_scenario(where + ": \"" + name + "\" is out of range");
    return static_cast<std::int32_t>(value);
}

// Two digits make one byte, high half first, in either case: "0a0B" gives 10 and 11. An empty text
// gives no bytes.
std::vector<unsigned char> hex_bytes(const json& value, const std::string& where) {
    if (!value.is_string()) refuse_scenario(where + ": \"payload\" is not a hex text");
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() % 2 != 0) refuse_scenario(where + ": \"payload\" has an odd number of digits");
    auto digit = [&](char c) -> unsigned {
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
        refuse_scenario(where + ": \"payload\" holds a character that is not a hex digit");
    };
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 2);
    // The even length checked above keeps `i + 1` inside the text.
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(digit(text[i]) << 4 | digit(text[i + 1])));
    return bytes;
}

// Leaves `api`, `request_id` and `context` empty when the object does not set them;
// StandInSession::pending fills them in when the event is queued, since they depend on the call
// and the session.
ScriptedEvent parse_event(const json& object, const std::string& where) {
    allow_only(
        object,
        {"kind", "api", "request_id", "last", "payload", "payload_len", "null_payload", "context"},
        where);
    ScriptedEvent event;
    if (!object.contains("kind")) refuse_scenario(where + ": no \"kind\"");
    event.kind = int32_member(object, "kind", where);
    if (object.contains("api")) event.api = int32_member(object, "api", where);
    if (object.contains("request_id")) {
        const json& id = object.at("request_id");
        // "same" leaves the field empty, just as an absent member does. Another text goes on to
        // int32_member, which refuses it as not an integer.
        if (!(id.is_string() && id.get_ref<const std::string&>() == "same"))
            event.request_id = int32_member(object, "request_id", where);
    }
    if (object.contains("last")) event.last = int32_member(object, "last", where);
    // The bounds guard the index into the 25-entry table. Kind 13 starts with 32 bytes; a kind
    // outside 1 to 24 is still accepted, with a length of 0 unless "payload_len" gives one.
    std::uint32_t length =
        event.kind >= 1 && event.kind <= 24 ? kStandInPayloadSizes[event.kind] : 0;
    // Replaces the table's size, larger or smaller. The length is not stored by itself: it becomes
    // the size of `payload`, from which pending takes the record's `payload_len`.
    if (object.contains("payload_len")) {
        const std::int64_t len = integer_member(object, "payload_len", where);
        if (len < 0 || len > UINT32_MAX)
            refuse_scenario(where + ": \"payload_len\" is out of range");
        length = static_cast<std::uint32_t>(len);
    }
    std::vector<unsigned char> bytes;
    if (object.contains("payload")) bytes = hex_bytes(object.at("payload"), where);
    // Must come before the resize, which would silently cut off the extra bytes.
    if (bytes.size() > length)
        refuse_scenario(where + ": \"payload\" is longer than the payload length " +
                        std::to_string(length));
    // Pads with zeros up to the length: "0a0b" for kind 13 becomes those two bytes and 30 zeros.
    bytes.resize(length, 0);
    event.payload = std::move(bytes);
    // The bytes and their length are kept even when this is true; CallbackThread::run then hands
    // over a null pointer together with the non-zero length.
    if (object.contains("null_payload")) {
        if (!object.at("null_payload").is_boolean())
            refuse_scenario(where + ": \"null_payload\" is not a boolean");
        event.null_payload = object.at("null_payload").get<bool>();
    }
    if (object.contains("context")) {
        const json& context = object.at("context");
        // A negative number is parsed as signed and so refused; the whole unsigned 64-bit range is
        // open.
        if (!context.is_number_unsigned()) refuse_scenario(where + ": \"context\" is not unsigned");
        event.context = context.get<std::uint64_t>();
    }
    return event;
}

std::vector<ScriptedEvent> parse_events(const json& list, const std::string& where) {
    if (!list.is_array()) refuse_scenario(where + " is not an array");
    std::vector<ScriptedEvent> events;
    for (std::size_t i = 0; i < list.size(); ++i)
        events.push_back(parse_event(list[i], where + "[" + std::to_string(i) + "]"));
    return events;
}

// The order of rules matters to StandInSession::answer, which takes the first match, so a rule is
// kept as written and not merged with another of the same name.
CallRule parse_rule(const json& object, const std::string& where) {
    allow_only(object, {"call", "api", "kind", "times", "result", "delay_ms", "events"}, where);
    CallRule rule;
    if (!object.contains("call") || !object.at("call").is_string())
        refuse_scenario(where + ": no \"call\" name");
    rule.call = object.at("call").get<std::string>();
    if (!is_session_call(rule.call))
        refuse_scenario(where + ": unknown call \"" + rule.call + "\"");
    // An absent filter matches any call. One that is set also rejects a call that carries no such
    // value, since `answer` compares it with the call's optional.
    if (object.contains("api")) rule.api = int32_member(object, "api", where);
    if (object.contains("kind")) rule.kind = int32_member(object, "kind", where);
    if (object.contains("times")) {
        const std::int64_t times = integer_member(object, "times", where);
        // Zero is refused, as such a rule could never answer; leaving "times" out means no limit.
        if (times < 1 || times > UINT32_MAX) refuse_scenario(where + ": \"times\" is out of range");
        rule.times = static_cast<std::uint32_t>(times);
    }
    if (object.contains("result")) rule.result = int32_member(object, "result", where);
    if (object.contains("delay_ms")) {
        const std::int64_t delay = integer_member(object, "delay_ms", where);
        // At most ten minutes: `answer` sleeps this long on the caller's own thread.
        if (delay < 0 || delay > 600'000) refuse_scenario(where + ": \"delay_ms\" is out of range");
        rule.delay_ms = static_cast<std::uint32_t>(delay);
    }
    if (object.contains("events"))
        rule.events = parse_events(object.at("events"), where + ".events");
    return rule;
}

// A missing member and one of another type get the same complaint; an empty text passes.
std::string text_member(const json& object, const char* name, const std::string& where) {
    if (!object.contains(name) || !object.at(name).is_string())
        refuse_scenario(where + ": \"" + name + "\" is not a text");
    return object.at(name).get<std::string>();
}

// Takes integers as well as fractions, so a price may be written 5 or 5.0.
double number_member(const json& object, const char* name, const std::string& where) {
    if (!object.contains(name) || !object.at(name).is_number())
        refuse_scenario(where + ": \"" + name + "\" is not a number");
    return object.at(name).get<double>();
}

BrokerInstrument parse_broker_instrument(const json& object, const std::string& where) {
    allow_only(object,
               {"exchange", "product", "instrument", "name", "year", "month", "expiry", "multiple",
                "tick", "bid", "volume"},
               where);
    BrokerInstrument instrument;
    instrument.exchange = text_member(object, "exchange", where);
    instrument.product = text_member(object, "product", where);
    instrument.instrument = text_member(object, "instrument", where);
    instrument.name = text_member(object, "name", where);
    instrument.year = int32_member(object, "year", where);
    instrument.month = int32_member(object, "month", where);
    if (object.contains("expiry")) instrument.expiry = text_member(object, "expiry", where);
    instrument.multiple = int32_member(object, "multiple", where);
    instrument.tick = number_member(object, "tick", where);
    instrument.bid = number_member(object, "bid", where);
    if (object.contains("volume")) instrument.volume = int32_member(object, "volume", where);
    // Runs after the optional "volume" is read, so that a default is held to the same rule as a
    // given value.
    if (instrument.tick <= 0 || instrument.bid <= 0 || instrument.multiple < 1 ||
        instrument.volume < 1)
        refuse_scenario(where + ": the tick, bid, multiple and volume must be positive");
    return instrument;
}

// Optional members that are absent keep the defaults of BrokerScenario.
BrokerScenario parse_broker(const json& object) {
    const std::string where = "broker";
    allow_only(
        object,
        {"broker_id", "user_id", "password", "investor_id", "account_id", "currency",
         "trading_front", "market_data_front", "trading_day", "front_id", "balance", "margin_rate",
         "statement_day", "statement", "tick_ms", "records_per_second", "path", "instruments"},
        where);
    BrokerScenario broker;
    broker.broker_id = text_member(object, "broker_id", where);
    broker.user_id = text_member(object, "user_id", where);
    broker.password = text_member(object, "password", where);
    broker.investor_id = text_member(object, "investor_id", where);
    broker.account_id = text_member(object, "account_id", where);
    if (object.contains("currency")) broker.currency = text_member(object, "currency", where);
    broker.trading_front = text_member(object, "trading_front", where);
    broker.market_data_front = text_member(object, "market_data_front", where);
    broker.trading_day = text_member(object, "trading_day", where);
    if (object.contains("front_id")) broker.front_id = int32_member(object, "front_id", where);
    broker.balance = number_member(object, "balance", where);
    if (object.contains("margin_rate"))
        broker.margin_rate = number_member(object, "margin_rate", where);
    broker.statement_day = text_member(object, "statement_day", where);
    const json& lines = object.at("statement");
    if (!lines.is_array()) refuse_scenario(where + ": \"statement\" is not a list of lines");
    // A line feed follows each line, the last included: ["a", "b"] adds "a\nb\n".
    for (const json& line : lines) {
        if (!line.is_string()) refuse_scenario(where + ": a statement line is not a text");
        broker.statement += line.get<std::string>();
        broker.statement += '\n';
    }
    if (object.contains("tick_ms")) {
        const std::int64_t tick = integer_member(object, "tick_ms", where);
        if (tick < 10 || tick > 60'000) refuse_scenario(where + ": \"tick_ms\" is out of range");
        broker.tick_ms = static_cast<std::uint32_t>(tick);
    }
    if (object.contains("records_per_second")) {
        const std::int64_t rate = integer_member(object, "records_per_second", where);
        // record_interval divides a second by this rate: 1 gives a second between records,
        // 10'000'000 gives 100 ns. Zero, which it treats as no pacing, cannot be asked for here.
        if (rate < 1 || rate > 10'000'000)
            refuse_scenario(where + ": \"records_per_second\" is out of range");
        broker.records_per_second = static_cast<std::uint32_t>(rate);
    }
    if (object.contains("path")) {
        const json& path = object.at("path");
        if (!path.is_array() || path.empty()) refuse_scenario(where + ": \"path\" is empty");
        // The given path replaces the default one instead of extending it.
        broker.path.clear();
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (!path[i].is_number_integer())
                refuse_scenario(where + ": \"path\" holds a value that is not an integer");
            broker.path.push_back(path[i].get<std::int32_t>());
        }
    }
    const json& instruments = object.at("instruments");
    if (!instruments.is_array() || instruments.empty())
        refuse_scenario(where + ": \"instruments\" is empty");
    for (std::size_t i = 0; i < instruments.size(); ++i)
        broker.instruments.push_back(parse_broker_instrument(
            instruments[i], "broker.instruments[" + std::to_string(i) + "]"));
    return broker;
}

}  // namespace

// Compares whole names, case included: "Login" is no session call.
bool is_session_call(std::string_view call) {
    for (const auto name : kSessionCalls) {
        if (call == name) return true;
    }
    return false;
}

Scenario parse_scenario(std::string_view text) {
    // The last argument turns parse exceptions off, so bad or empty text comes back as a discarded
    // value and is refused like other errors here.
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) refuse_scenario("not JSON");
    allow_only(root, {"calls", "on_create", "on_destroy", "destroy_result", "broker"},
               "the scenario");
    Scenario scenario;
    if (root.contains("broker")) {
        // allow_only lets "broker" stand beside the other members, so the size is what keeps the
        // two forms apart: {"broker": {...}, "calls": []} is refused.
        if (root.size() != 1) refuse_scenario("a broker scenario holds nothing else");
        scenario.broker = parse_broker(root.at("broker"));
        return scenario;
    }
    if (root.contains("calls")) {
        const json& calls = root.at("calls");
        if (!calls.is_array()) refuse_scenario("\"calls\" is not an array");
        // Keeps the file's order, which decides between rules that both match: one with "times" 1
        // placed before a general one answers the first call, and the general one the later calls.
        for (std::size_t i = 0; i < calls.size(); ++i)
            scenario.calls.push_back(parse_rule(calls[i], "calls[" + std::to_string(i) + "]"));
    }
    if (root.contains("on_create"))
        scenario.on_create = parse_events(root.at("on_create"), "on_create");
    if (root.contains("on_destroy"))
        scenario.on_destroy = parse_events(root.at("on_destroy"), "on_destroy");
    // Left empty when absent, in which case StandInSession::destroy returns 0 unless a result is
    // forced.
    if (root.contains("destroy_result"))
        scenario.destroy_result = int32_member(root, "destroy_result", "the scenario");
    return scenario;
}

}  // namespace ozmira_ctp_stand_in
