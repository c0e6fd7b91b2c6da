// The surface subscription commands item by item, over the real source states and Greeks steps,
// with a scripted contract lookup: what a failing item takes back (only what it added), what the
// items before it keep, and what the source held before the request keeps.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../greeks/greeks_support.hpp"
#include "api/marketdata_api/marketdata_greeks_api.hpp"
#include "api/marketdata_api/marketdata_surface_api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/marketdata_services/marketdata_greeks_service.hpp"

namespace ozmira_halvo::test_support::surface_items_tests {
namespace {

namespace api = api::marketdata_api;
namespace mds = services::marketdata_services;
using Item = dtos::marketdata_dtos::MarketDataSurfaceSubItemDto;
using Kind = greeks_np::OptionKind;

const std::string kC100 = "EX\\OPT\\C100";
// The last part is 202702, which sorts before "C100"; the expected lists below therefore name this
// contract first.
const std::string kC110 = "EX\\OPT\\202702";
const std::string kP100 = "EX\\OPT\\P100";
const Item kCalls{"EX", "OPT", Kind::call};
const Item kPuts{"EX", "OPT", Kind::put};

// One answer of the lookup: the board's contracts, else the given ones, else an error; `before`
// runs first (a window closing, a newer command, the price coordinator ending meanwhile).
struct Answer {
    // An empty Symbols is an answer too, "no contracts of this kind", and differs from none, which
    // falls through to the board.
    std::optional<Symbols> contracts;  // none: the board's own
    std::optional<std::string> error_code;
    std::function<void()> before;
};

// The lookup answers in call order; calls past the script use the board.
struct ScriptedLookup {
    std::vector<Answer> script;
    // Every call is recorded, including those that go on to fail. Its size is also the position in
    // the script, so it must start empty.
    std::vector<std::pair<std::string, Kind>> asked;

    // The returned callable points back to this object, which must outlive the request. The rig's
    // subscribe and unsubscribe block until the answer is there, so a local lookup is enough.
    mds::SurfaceContractLookup bind() {
        return [this](platform::shell::AppHandle app, std::string product,
                      Kind kind) -> boost::asio::awaitable<ozmira_shared::Result<Symbols>> {
            // Taken before the call is recorded, so the first call reads script[0].
            const std::size_t call = asked.size();
            asked.emplace_back(product, kind);
            if (call < script.size()) {
                const Answer& answer = script[call];
                // Runs while the item is waiting for its contracts, which is the moment the hooks
                // are meant to hit. A hook alone does not fail the lookup; the board's contracts
                // still follow.
                if (answer.before) answer.before();
                // An error wins over given contracts. The ".scripted" key, such as
                // "MD0001.scripted", tells this error from one with the same code raised by the
                // commands themselves.
                if (answer.error_code)
                    co_return ozmira_shared::Err(
                        ozmira_shared::error::api_error_from_code(*answer.error_code)
                            .with_key(*answer.error_code + ".scripted"));
                if (answer.contracts) co_return *answer.contracts;
            }
            // Reached past the end of the script or when the answer sets neither contracts nor an
            // error. The app and product are moved here, as this is their last use; the record
            // above holds its own copy of the product.
            auto indexed = mds::indexed_surface_contracts(std::move(app), std::move(product), kind);
            co_return co_await std::move(indexed);
        };
    }
};

struct SurfaceRig : GreeksSourcesApp {
    // The same window name as in panel below and in the case that closes the window.
    SurfaceRig() { runtime->next_window_generation("surface"); }

    // Blocks until the whole request has answered, so the state read afterwards is settled.
    ozmira_shared::Result<std::string> subscribe(std::vector<Item> items, ScriptedLookup& lookup) {
        return test.block_on(
            api::md_surface_subscribe_symbols(app, {panel, std::move(items)}, lookup.bind()));
    }
    ozmira_shared::Result<std::string> unsubscribe(std::vector<Item> items,
                                                   ScriptedLookup& lookup) {
        return test.block_on(
            api::md_surface_unsubscribe_symbols(app, {panel, std::move(items)}, lookup.bind()));
    }
    // The product-kind keys, such as "EX\OPT\call", not contracts. A source that cannot be read
    // fails the check and counts as empty.
    Symbols surface_keys() const {
        auto held = md::market_data_source_symbols(*surfaces, panel);
        EXPECT_TRUE(held);
        return held ? Symbols(held->symbols.begin(), held->symbols.end()) : Symbols{};
    }
    // The option prices are held under a source id of their own, derived from the panel, so they
    // have to be checked apart from the Greeks: an undo could reach one and miss the other.
    Symbols option_prices() const {
        return price_symbols(mds::greeks_derived_source_id(panel, mds::kGreeksOptionsSource));
    }

    const md::MarketDataSourceId panel = window_panel("surface");
};

enum class Command { subscribe, unsubscribe };

// What the source holds once the request has answered.
struct Held {
    // Three views of one panel: the product-kind keys, the contracts with Greeks, and the
    // contracts with prices. The last two agree in every case below, also after a failure.
    Symbols surface;
    Symbols greeks;
    Symbols option_prices;
};

struct ItemCase {
    // A case runs its before step, builds the script for the same rig, sends the command, and
    // compares the answer and then what is held.
    std::string name;
    // What the source holds before the request (run with the board's lookup).
    std::function<void(SurfaceRig&)> before;
    Command command;
    std::vector<Item> items;
    // The lookup's answers for this request; the rig is at hand for the hooks.
    std::function<std::vector<Answer>(SurfaceRig&)> script;
    // Compared with the error's key rather than its code, since three different failures share
    // MD2003.
    std::optional<std::string> error_key;  // none: "success"
    Held held;
};

// Uses a lookup of its own, so the setup's calls do not use up answers scripted for the request
// under test. A failed assertion leaves only this helper, not the test that called it.
void subscribed(SurfaceRig& f, std::vector<Item> items, std::vector<Answer> script = {}) {
    ScriptedLookup lookup{std::move(script), {}};
    auto done = f.subscribe(std::move(items), lookup);
    ASSERT_TRUE(done) << done.error().error_msg;
}

// Subscribes contracts through the Greeks command, so the source holds them without any
// product-kind key.
void greeks_of(SurfaceRig& f, Symbols symbols) {
    auto done = api::md_greeks_subscribe_symbols(f.app, {f.panel, std::move(symbols)});
    ASSERT_TRUE(done) << done.error().error_msg;
}

// Returns the step instead of taking it, so the coordinator ends only when the lookup reaches that
// answer. Setup and earlier items still refresh normally. The rig is held by reference and must
// outlive the hook.
std::function<void()> end_price_coordinator(SurfaceRig& f) {
    return [&f] { f.price_requests.end_scheduler(); };
}

const std::vector<ItemCase>& item_cases() {
    // Built once and shared, which works because no case holds a rig: each function is handed the
    // current one.
    static const std::vector<ItemCase> cases = {
        {"a product without options of the kind records only its key",
         {},
         Command::subscribe,
         {kCalls},
         [](SurfaceRig&) {
             return std::vector<Answer>{{Symbols{}, {}, {}}};
         },
         std::nullopt,
         {{"EX\\OPT\\call"}, {}, {}}},
        {"the same product and kind twice: one key, one set of contracts",
         {},
         Command::subscribe,
         {kCalls, kCalls},
         [](SurfaceRig&) { return std::vector<Answer>{}; },
         std::nullopt,
         {{"EX\\OPT\\call"}, {kC110, kC100}, {kC110, kC100}}},
        {"a call and a put item: two keys, each kind's contracts",
         {},
         Command::subscribe,
         {kCalls, kPuts},
         [](SurfaceRig&) { return std::vector<Answer>{}; },
         std::nullopt,
         {{"EX\\OPT\\call", "EX\\OPT\\put"}, {kC110, kC100, kP100}, {kC110, kC100, kP100}}},
        {"a failing refresh of the second item keeps the first and takes its own key back",
         {},
         Command::subscribe,
         {kPuts, kCalls},
         [](SurfaceRig& f) {
             // The empty first answer lets the put item succeed from the board. The coordinator
             // then ends during the call item's lookup, so its contracts are found but the refresh
             // after it fails.
             return std::vector<Answer>{{}, {std::nullopt, {}, end_price_coordinator(f)}};
         },
         "MD2003.sourceCoordinatorUnavailable",
         {{"EX\\OPT\\put"}, {kP100}, {kP100}}},
        {"a failing refresh leaves the contracts the source held before, with their prices",
         [](SurfaceRig& f) { greeks_of(f, {kC100}); },
         Command::subscribe,
         {kCalls},
         [](SurfaceRig& f) {
             // The board names both calls, but kC100 was already held. Only kC110 and the key are
             // this item's additions, so only they are taken back.
             return std::vector<Answer>{{std::nullopt, {}, end_price_coordinator(f)}};
         },
         "MD2003.sourceCoordinatorUnavailable",
         {{}, {kC100}, {kC100}}},
        {"a failing refresh leaves a product-kind key the source held before",
         [](SurfaceRig& f) {
             // An empty answer here leaves the key held with no contracts. The failing request
             // then adds both calls, which must go, while the key, held before, must stay.
             subscribed(f, {kCalls}, {{Symbols{}, {}, {}}});
         },
         Command::subscribe,
         {kCalls},
         [](SurfaceRig& f) {
             return std::vector<Answer>{{std::nullopt, {}, end_price_coordinator(f)}};
         },
         "MD2003.sourceCoordinatorUnavailable",
         {{"EX\\OPT\\call"}, {}, {}}},
        {"a failing lookup of the second item records nothing of it",
         {},
         Command::subscribe,
         {kPuts, kCalls},
         [](SurfaceRig&) {
             // Here the lookup itself fails, before the item has anything to add, unlike the cases
             // where the refresh fails afterwards.
             return std::vector<Answer>{{}, {std::nullopt, "MD0001", {}}};
         },
         "MD0001.scripted",
         {{"EX\\OPT\\put"}, {kP100}, {kP100}}},
        {"a newer command on the source during the lookup supersedes the item",
         {},
         Command::subscribe,
         {kCalls},
         [](SurfaceRig& f) {
             // Asking for a source revision stands in for the newer command. The lookup still
             // returns the board's contracts, and they must be dropped because the item's turn has
             // passed.
             return std::vector<Answer>{{std::nullopt, {}, [&f] {
                                             (void)md::market_data_source_revision(f.app, f.panel);
                                         }}};
         },
         "MD2003.sourceOperationSuperseded",
         {{}, {}, {}}},
        {"the window closing during the lookup records nothing",
         {},
         Command::subscribe,
         {kCalls},
         [](SurfaceRig& f) {
             // The lookup succeeds here too; the window's state has to be looked at again after
             // it, or the contracts would be recorded for a closing window.
             return std::vector<Answer>{
                 {std::nullopt, {}, [&f] { (void)f.runtime->mark_window_closing("surface"); }}};
         },
         "MD2003.sourceWindowClosed",
         {{}, {}, {}}},
        {"unsubscribing removes the key and the kind's contracts, the other kind stays",
         [](SurfaceRig& f) {
             subscribed(f, {kCalls, kPuts});
         },
         Command::unsubscribe,
         {kCalls},
         [](SurfaceRig&) { return std::vector<Answer>{}; },
         std::nullopt,
         {{"EX\\OPT\\put"}, {kP100}, {kP100}}},
        {"unsubscribing a product without options of the kind removes the key only",
         [](SurfaceRig& f) { subscribed(f, {kCalls}); },
         Command::unsubscribe,
         {kCalls},
         [](SurfaceRig&) {
             // The calls were subscribed from the board, but this lookup names none. Unsubscribing
             // takes away the contracts the lookup names, so both calls stay, with their prices,
             // while the key goes.
             return std::vector<Answer>{{Symbols{}, {}, {}}};
         },
         std::nullopt,
         {{}, {kC110, kC100}, {kC110, kC100}}},
        {"an unsubscribe whose second lookup fails keeps what it did before",
         [](SurfaceRig& f) {
             subscribed(f, {kCalls, kPuts});
         },
         Command::unsubscribe,
         {kPuts, kCalls},
         [](SurfaceRig&) {
             // The put item is fully removed. For the call item the key is gone although its
             // lookup failed, while its contracts stay because nothing named them; neither item is
             // restored.
             return std::vector<Answer>{{}, {std::nullopt, "MD0001", {}}};
         },
         "MD0001.scripted",
         {{}, {kC110, kC100}, {kC110, kC100}}},
    };
    return cases;
}

TEST(SurfaceItems, EachItemUndoesOnlyWhatItAdded) {
    for (const auto& row : item_cases()) {
        SCOPED_TRACE(row.name);
        SurfaceRig f;
        // Cases without a setup leave this empty, and calling an empty std::function throws.
        if (row.before) row.before(f);
        // Built after the setup and with an empty record, so script[0] answers the first item of
        // this request.
        ScriptedLookup lookup{row.script(f), {}};
        auto answer = row.command == Command::subscribe ? f.subscribe(row.items, lookup)
                                                        : f.unsubscribe(row.items, lookup);
        if (row.error_key) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().error_key, row.error_key);
        } else {
            ASSERT_TRUE(answer) << answer.error().error_msg;
            EXPECT_EQ(*answer, "success");
        }
        // Checked after failures as well, since what a failed request leaves behind is the point
        // of most cases.
        EXPECT_EQ(f.surface_keys(), row.held.surface);
        EXPECT_EQ(f.greeks_symbols(f.panel), row.held.greeks);
        EXPECT_EQ(f.option_prices(), row.held.option_prices);
    }
}

// Each item is looked up by its product key and kind, in the order given; a failing item ends the
// request before the next is looked at.
TEST(SurfaceItems, TheLookupIsAskedPerItemAndStopsAtTheFirstFailure) {
    SurfaceRig f;
    // The first answer is empty and uses the board, so the put item succeeds; the second fails the
    // call item.
    ScriptedLookup lookup{{{}, {std::nullopt, "MD0001", {}}}, {}};
    const Item other{"EX", "BLANK", Kind::call};
    ASSERT_FALSE(f.subscribe({kPuts, kCalls, other}, lookup));
    // The third item is missing from the record: had the request gone on after the failure,
    // "EX\BLANK" would be here as well. The product key joins exchange and product and leaves the
    // kind out.
    const std::vector<std::pair<std::string, Kind>> asked = {{"EX\\OPT", Kind::put},
                                                             {"EX\\OPT", Kind::call}};
    EXPECT_EQ(lookup.asked, asked);
}

}  // namespace
}  // namespace ozmira_halvo::test_support::surface_items_tests
