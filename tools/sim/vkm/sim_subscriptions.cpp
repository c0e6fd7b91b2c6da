/*
 * Makes one pass over the simulator's websocket frame log and turns it into subscription entries.
 * A text frame that parses to an object with a string event either raises the running connection
 * number or, when its event is one of the known ones, becomes an entry stamped with that number.
 * Whatever else is in the log is passed over without an error.
 */
#include "sim_subscriptions.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace ozmira_sim::vkm {
namespace {

bool sim_is_subscription_event(std::string_view event) {
    static constexpr std::string_view kEvents[] = {"user:md_price:subscribe",
                                                   "user:md_price:unsubscribe",
                                                   "user:md_price:subscribe:dom",
                                                   "user:md_price:unsubscribe:dom",
                                                   "user:trade_order:subscribe",
                                                   "user:trade_fill:subscribe",
                                                   "user:trader_account_info:subscribe",
                                                   "user:trader_account_positions:subscribe"};
    // Whole names are compared, so "user:md_price:subscribe:dom" matches only through its own
    // entry and not as an extension of the shorter one.
    for (const auto known : kEvents)
        if (event == known) return true;
    return false;
}

}  // namespace

std::vector<SimSubscription> sim_subscriptions(const std::vector<SimWsFrame>& frames) {
    std::vector<SimSubscription> out;
    std::size_t connection = 0;
    for (const auto& frame : frames) {
        if (frame.binary) continue;
        const auto parsed = nlohmann::json::parse(frame.text, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string())
            continue;
        const auto event = parsed["event"].get<std::string>();
        if (event == "session:authenticate") {
            // Counted when the frame arrives, whatever the answer to it was; entries before the
            // first one carry 0.
            ++connection;
            continue;
        }
        if (!sim_is_subscription_event(event)) continue;
        SimSubscription entry;
        entry.connection = connection;
        entry.event = event;
        // A frame without "data" is still listed, with the text "null".
        const auto data = parsed.contains("data") ? parsed["data"] : nlohmann::json();
        entry.data = data.dump();
        if (data.is_object() && data.contains("contract_id")) {
            const auto& ids = data["contract_id"];
            if (ids.is_string()) {
                entry.contract_ids.push_back(ids.get<std::string>());
            } else if (ids.is_array()) {
                entry.contract_id_array = true;
                for (const auto& id : ids)
                    if (id.is_string()) entry.contract_ids.push_back(id.get<std::string>());
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace ozmira_sim::vkm
