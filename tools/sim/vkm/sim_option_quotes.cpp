/*
 * Answers market-data subscriptions for listed options and keeps their prices moving, in front of
 * the responder installed before. One SimOptionMarket serves two users: the responder lambda,
 * which owns it and fills its maps through answer(), and the coroutine sim_option_moves(), which
 * holds it weakly and calls move() after each wait. Both work on the step, the maps and the book
 * counter under the market's mutex. Once the last copy of the lambda is gone, the coroutine ends
 * at its next wake-up.
 */
#include "sim_option_quotes.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "sim_order_book.hpp"

namespace ozmira_sim::vkm {

namespace {

namespace asio = boost::asio;
using nlohmann::json;
namespace pricing = ozmira_options_engine_math::engine::pricing_engine;

// An option contract the simulator lists: its side, strike and tick.
struct SimListedOption {
    bool call = true;
    double strike = 0;
    double tick = 1;
};

// The listed option of a contract id ("SHFE\ag_o\202606C5000") in the contract list
// `contracts_by_product`; none for a contract that is not an option or not listed.
std::optional<SimListedOption> sim_listed_option(const json& contracts_by_product,
                                                 const std::string& id) {
    const auto first = id.find('\\');
    const auto second = first == std::string::npos ? first : id.find('\\', first + 1);
    // Exactly two backslashes are accepted: the example splits into the list key "SHFE\ag_o" and
    // the date "202606C5000".
    if (second == std::string::npos || id.find('\\', second + 1) != std::string::npos)
        return std::nullopt;
    const auto found = contracts_by_product.find(id.substr(0, second));
    if (found == contracts_by_product.end() || !found->is_array()) return std::nullopt;
    const std::string date = id.substr(second + 1);
    for (const json& entry : *found) {
        if (!entry.is_object() || entry.value("contract_date", std::string()) != date) continue;
        const auto c_p = entry.find("c_p");
        const auto strike = entry.find("strike_price");
        // The first entry with the date decides: a missing or mistyped code or strike gives none
        // instead of trying later entries.
        if (c_p == entry.end() || !c_p->is_number_integer() || strike == entry.end() ||
            !strike->is_number())
            return std::nullopt;
        const auto kind = c_p->get<std::int64_t>();
        SimListedOption option{.call = kind == 1, .strike = strike->get<double>()};
        if ((kind != 1 && kind != 2) || !(option.strike > 0)) return std::nullopt;
        if (const auto tick = entry.find("tick_size");
            tick != entry.end() && tick->is_number() && tick->get<double>() > 0)
            option.tick = tick->get<double>();
        return option;
    }
    return std::nullopt;
}

// The mutex guards step, books, priced and booked; the other members keep their values after
// construction and are read without it. sim is a reference, so the simulator has to outlive the
// calls to answer().
struct SimOptionMarket {
    VkmSim& sim;
    double underlying;
    SimOptionQuotes quotes;
    SimWsTap tap;
    SimWsResponder inner;  // answers what is not an option
    std::mutex mutex;
    std::uint64_t step = 0;
    std::uint64_t books = 0;  // the depth frames' ids
    // The options subscribed, with the price each was last quoted (or booked) at.
    std::map<std::string, std::pair<SimListedOption, double>> priced;
    std::map<std::string, std::pair<SimListedOption, double>> booked;

    // Call with the mutex held, since move() changes step. The result is a whole number of ticks,
    // so callers can compare prices with ==.
    double price_now(const SimListedOption& option) const {
        return sim_option_price(option.call, underlying, option.strike,
                                sim_option_volatility(quotes, step), quotes.years, option.tick);
    }
    std::string frame(bool depth, const std::string& id, const SimListedOption& option,
                      double price) {
        return depth ? sim_book_frame(id, price, option.tick, ++books) : sim_quote_frame(id, price);
    }

    // A market-data (un)subscription (`text`, read as `parsed`): the options it names taken here,
    // the rest handed on.
    std::vector<std::string> answer(const std::string& text, const json& parsed,
                                    const std::string& event) {
        const bool depth = event.ends_with(":dom");
        const bool subscribe = event.starts_with("user:md_price:subscribe");
        const json data = parsed.contains("data") ? parsed["data"] : json();
        const json ids =
            data.is_object() && data.contains("contract_id") ? data["contract_id"] : json();
        // Asked for and parsed again at each call. Text that does not parse gives a discarded
        // value in which no option is found, so the whole request goes to inner.
        const json listed = json::parse(sim.contracts_by_product(), nullptr, false);
        json others = json::array();
        std::vector<std::string> answers;
        bool options = false;
        {
            std::lock_guard lock(mutex);
            auto& held = depth ? booked : priced;
            // A lone id is treated as a list of one. A missing contract_id becomes a single null,
            // which lands in others, so the request is passed on unchanged.
            for (const auto& id : ids.is_array() ? ids : json::array({ids})) {
                const auto option = id.is_string()
                                        ? sim_listed_option(listed, id.get<std::string>())
                                        : std::nullopt;
                if (!option) {
                    others.push_back(id);
                    continue;
                }
                options = true;
                const std::string contract = id.get<std::string>();
                if (!subscribe) {
                    held.erase(contract);
                    continue;
                }
                const double price = price_now(*option);
                held[contract] = {*option, price};
                answers.push_back(frame(depth, contract, *option, price));
            }
        }
        if (!inner) return answers;
        // The lock is released by now, so inner runs without it. With no option named it gets the
        // original text; with options alone it is not called.
        if (!options) return inner(text);
        if (others.empty()) return answers;
        json rest = parsed;
        rest["data"]["contract_id"] = std::move(others);
        auto handed = inner(rest.dump());
        handed.insert(handed.end(), std::make_move_iterator(answers.begin()),
                      std::make_move_iterator(answers.end()));
        return handed;
    }

    // The next step: every option subscribed whose price changed, quoted or booked again.
    std::vector<std::string> move() {
        std::lock_guard lock(mutex);
        ++step;
        std::vector<std::string> frames;
        for (const bool depth : {false, true}) {
            for (auto& [contract, held] : depth ? booked : priced) {
                const double price = price_now(held.first);
                // A step can change the volatility but not the rounded price: with a tick of 5,
                // 101 and 102 both round to 100.
                if (price == held.second) continue;
                held.second = price;
                frames.push_back(frame(depth, contract, held.first, price));
            }
        }
        return frames;
    }
};

asio::awaitable<void> sim_option_moves(std::weak_ptr<SimOptionMarket> weak,
                                       std::chrono::milliseconds interval) {
    asio::steady_timer pace(co_await asio::this_coro::executor);
    for (;;) {
        pace.expires_after(interval);
        co_await pace.async_wait(asio::as_tuple(asio::use_awaitable));
        // Locked after the wait and released at the end of the pass, so the coroutine does not
        // keep the market alive while it sleeps.
        const auto market = weak.lock();
        if (!market) co_return;  // another responder answers now
        for (const std::string& frame : market->move()) market->tap.write_to_all(frame);
    }
}

}  // namespace

double sim_option_volatility(const SimOptionQuotes& quotes, std::uint64_t step) {
    // Up ten steps, down twenty, up ten: -1 to 1 in tenths, starting at 0.
    const auto phase = static_cast<int>((step + 10) % 40);
    // Step 0 gives phase 10 and swing 0, step 10 phase 20 and swing 1, step 30 phase 0 and swing
    // -1. At a base of 0.2 those are volatilities of 0.2, 0.22 and 0.18.
    const double swing = (phase < 20 ? phase : 40 - phase) / 10.0 - 1.0;
    return quotes.volatility * (1.0 + 0.1 * swing);
}

double sim_option_price(bool call, double underlying, double strike, double volatility,
                        double years, double tick) {
    const double price =
        pricing::black76_kernel(call ? pricing::OptionKind::Call : pricing::OptionKind::Put,
                                underlying, strike, 0.0, 0.0, volatility, years)
            .price;
    // With a tick of 5, a price of 12.3 is 2.46 ticks and becomes 10, while 0.4 rounds to zero
    // ticks and is raised to one, 5. The tick must be positive.
    return std::max(std::round(price / tick), 1.0) * tick;
}

void sim_quote_options(VkmSim& sim, double underlying, SimOptionQuotes quotes) {
    // With an interval of zero or less the coroutine's timer would expire at once and its loop
    // would run without pause.
    const auto interval = std::max(quotes.interval, std::chrono::milliseconds(1));
    // The mutex makes the struct immovable, so it is built in place. inner has to be read before
    // set_ws_responder below, or it would be the new lambda and call itself.
    auto market = std::shared_ptr<SimOptionMarket>(new SimOptionMarket{
        .sim = sim,
        .underlying = underlying,
        .quotes = quotes,
        .tap = sim.ws_tap(),
        .inner = sim.ws_responder(),
    });
    asio::co_spawn(market->tap.executor, sim_option_moves(market, interval), asio::detached);
    sim.set_ws_responder([market](const std::string& text) -> std::vector<std::string> {
        const auto frame = json::parse(text, nullptr, false);
        const std::string event =
            frame.is_object() && frame.contains("event") && frame["event"].is_string()
                ? frame["event"].get<std::string>()
                : std::string();
        // The prefix match also takes the ":dom" forms. Text that is not JSON has an empty event
        // and falls through to inner.
        if (event.starts_with("user:md_price:subscribe") ||
            event.starts_with("user:md_price:unsubscribe"))
            return market->answer(text, frame, event);
        return market->inner ? market->inner(text) : std::vector<std::string>();
    });
}

}  // namespace ozmira_sim::vkm
