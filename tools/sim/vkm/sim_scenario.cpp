/*
 * Turns JSON settings and one-line text commands into calls on a VkmSim, and its frame log back
 * into text. run_sim_command splits a line into a verb and the rest; for "ws" it parses the rest
 * and hands it to apply_sim_ws_scenario, which checks the members it knows and reports a refusal
 * by returning false with the reason in `why`. Frame times are counted from the caller's start
 * point on the steady clock.
 */
#include "sim_scenario.hpp"

#include <map>

#include "sim_option_quotes.hpp"

namespace ozmira_sim::vkm {

namespace {

// A missing key is accepted and leaves `out` at the caller's default. The presence test must come
// first: operator[] on a const JSON object is undefined for a key it lacks.
bool scenario_flag(const nlohmann::json& ws, const char* key, bool& out, std::string& why) {
    if (!ws.contains(key)) return true;
    if (!ws[key].is_boolean()) {
        why = std::string(key) + " must be true or false";
        return false;
    }
    out = ws[key].get<bool>();
    return true;
}

long long scenario_ms(std::chrono::steady_clock::time_point at,
                      std::chrono::steady_clock::time_point started) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - started).count();
}

// The "options" member's quotes.
bool read_sim_options(const nlohmann::json& options, SimOptionQuotes& quotes, std::string& why) {
    if (!options.is_object()) {
        why = "options must be an object";
        return false;
    }
    // value() keeps the default for a missing member but throws on one of the wrong type, which
    // the catch turns into a refusal.
    try {
        quotes.volatility = options.value("volatility", quotes.volatility);
        quotes.years = options.value("years", quotes.years);
        quotes.interval =
            std::chrono::milliseconds(options.value("interval_ms", quotes.interval.count()));
    } catch (const nlohmann::json::exception& e) {
        why = std::string("options: ") + e.what();
        return false;
    }
    // !(x > 0) also refuses a NaN, which x <= 0 would let through. The interval is whole
    // milliseconds by now: an interval_ms of 0.9 was cut to 0 and is refused.
    if (!(quotes.volatility > 0) || !(quotes.years > 0) || quotes.interval.count() <= 0) {
        why = "options: volatility, years and interval_ms must be above 0";
        return false;
    }
    return true;
}

}  // namespace

bool apply_sim_ws_scenario(VkmSim& sim, const nlohmann::json& ws, std::string& why) {
    if (!ws.is_object()) {
        why = "ws must be an object";
        return false;
    }
    static const std::map<std::string, SimWsAuth> kAuth = {
        {"accept", SimWsAuth::accept},
        {"reject", SimWsAuth::reject},
        {"reject_without_code", SimWsAuth::reject_without_code},
        {"silent", SimWsAuth::silent},
        {"error", SimWsAuth::error}};
    // Built afresh on each call, so a setting left out goes back to its default instead of keeping
    // what an earlier "ws" command gave it.
    SimWsBehaviour behaviour;
    if (ws.contains("auth")) {
        // A value that is not text is treated like an unknown word, so 5 yields "unknown auth 5"
        // and no conversion throws.
        const auto found =
            ws["auth"].is_string() ? kAuth.find(ws["auth"].get<std::string>()) : kAuth.end();
        if (found == kAuth.end()) {
            why = "unknown auth " + ws["auth"].dump();
            return false;
        }
        behaviour.auth = found->second;
    }
    if (ws.contains("auth_error_code")) {
        if (!ws["auth_error_code"].is_string()) {
            why = "auth_error_code must be a text";
            return false;
        }
        behaviour.auth_error_code = ws["auth_error_code"].get<std::string>();
    }
    if (!scenario_flag(ws, "pong", behaviour.pong, why) ||
        !scenario_flag(ws, "stop_reading", behaviour.stop_reading, why) ||
        !scenario_flag(ws, "stall_handshake", behaviour.stall_handshake, why) ||
        !scenario_flag(ws, "refuse_upgrade", behaviour.refuse_upgrade, why))
        return false;
    if (ws.contains("orders")) {
        const auto& orders = ws["orders"];
        if (!orders.is_object()) {
            why = "orders must be an object";
            return false;
        }
        SimOrderScenario scenario;
        try {
            scenario.order_status = orders.value("order_status", scenario.order_status);
            scenario.order_type = orders.value("order_type", scenario.order_type);
            scenario.order_id_prefix = orders.value("order_id_prefix", scenario.order_id_prefix);
            scenario.user_id = orders.value("user_id", scenario.user_id);
        } catch (const nlohmann::json::exception& e) {
            why = std::string("orders: ") + e.what();
            return false;
        }
        sim.set_ws_responder(sim_order_responder(scenario));
    }
    if (ws.contains("trading")) {
        const auto& trading = ws["trading"];
        if (ws.contains("orders")) {
            why = "orders and trading exclude each other";
            return false;
        }
        if (!trading.is_object() || !trading.contains("price") || !trading["price"].is_number()) {
            why = "trading must be an object with a number \"price\"";
            return false;
        }
        SimTrading book;
        try {
            book.price = trading["price"].get<double>();
            book.order_id_prefix = trading.value("order_id_prefix", book.order_id_prefix);
            book.user_id = trading.value("user_id", book.user_id);
            book.trade_day = trading.value("trade_day", book.trade_day);
        } catch (const nlohmann::json::exception& e) {
            why = std::string("trading: ") + e.what();
            return false;
        }
        SimOptionQuotes quotes;
        // Options are checked before trade() is called, so a bad "options" member is refused
        // without this call starting any trading.
        if (ws.contains("options") && !read_sim_options(ws["options"], quotes, why)) return false;
        const double underlying = book.price;
        sim.trade(std::move(book));
        if (ws.contains("options")) sim_quote_options(sim, underlying, quotes);
    } else if (ws.contains("options")) {
        why = "options are quoted on the futures of \"trading\"";
        return false;
    }
    // Reached only once every member was accepted. A call with neither "orders" nor "trading" gets
    // here without setting a responder.
    sim.set_ws_behaviour(behaviour);
    return true;
}

std::string run_sim_command(VkmSim& sim, const std::string& line,
                            std::chrono::steady_clock::time_point started) {
    const auto space = line.find(' ');
    // Without a space, find returns npos and substr takes the whole line, so "push" alone sends an
    // empty text. Only the first space separates; further ones belong to the text.
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "push" || verb == "push-binary") {
        sim.ws_push(rest, verb == "push-binary");
        return "ok";
    }
    if (verb == "ws") {
        // With exceptions off, malformed or empty text gives a discarded value instead of a throw.
        // Valid JSON that is no object, such as 5, passes this test and is refused by
        // apply_sim_ws_scenario.
        const auto ws = nlohmann::json::parse(rest, nullptr, false);
        std::string why;
        if (ws.is_discarded()) return "error ws needs a JSON object";
        if (!apply_sim_ws_scenario(sim, ws, why)) return "error " + why;
        return "ok";
    }
    if (verb == "close") {
        sim.ws_close();
        return "ok";
    }
    if (verb == "reset") {
        sim.ws_reset();
        return "ok";
    }
    if (verb == "stop-accepting") {
        sim.stop_accepting();
        return "ok";
    }
    if (verb == "expire-tokens") {
        sim.expire_tokens();
        return "ok";
    }
    if (verb == "frames") {
        nlohmann::json frames = nlohmann::json::array();
        for (const auto& frame : sim.ws_frames()) {
            nlohmann::json entry{{"text", frame.text},
                                 {"binary", frame.binary},
                                 {"arrived_ms", scenario_ms(frame.arrived, started)},
                                 {"answered_ms", nullptr},
                                 {"answers", frame.answers}};
            if (frame.answered) entry["answered_ms"] = scenario_ms(*frame.answered, started);
            frames.push_back(std::move(entry));
        }
        // Indent -1 keeps the log on one line, with newlines inside a frame's text escaped. Bytes
        // that are not UTF-8, which a binary frame may hold, would make the default strict handler
        // throw; here they come out as U+FFFD.
        return nlohmann::json{{"frames", std::move(frames)}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return "error unknown command " + verb;
}

}  // namespace ozmira_sim::vkm
