// The price and depth source commands as a page invokes them, through the command frame on a real
// (headless) shell, over the real subscription states, window registry and coordinators: the
// answers of each domain's acquire, reconcile and release for stale and fresh tokens, refused
// identities and arguments, what the wanted set becomes, which changes wake the coordinator, a
// closing window, and a coordinator that the exit has stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../command_frame/command_harness.hpp"
#include "commands_support.hpp"
#include "market_data_cache_states.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "state/app_runtime.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::market_data_commands_test {
namespace {

namespace async = ozmira_shared::async;
namespace mds = services::marketdata_services;
namespace mdst = state::marketdata_state;
using command_frame_test::CommandAnswer;
using command_frame_test::CommandHarness;
using command_frame_test::invocation;
using SourceSymbolList = std::vector<std::string>;

// One domain as its commands and state name it.
struct Domain {
    std::string name;
    std::string prefix;  // "md_" or "md_dom_"
    bool depth = false;
    std::string closed_message;  // for the label "ghost"
};

const std::vector<Domain>& domains() {
    static const std::vector<Domain> all = {
        {"prices", "md_", false,
         "market-data source window 'ghost' is closed or has been replaced"},
        {"depth", "md_dom_", true, "DOM market-data source window 'ghost' is already closed"},
    };
    return all;
}

// The program's states for the commands, the coordinators' channels held by the test.
struct SourceCommandsApp {
    SourceCommandsApp() {
        auto& app = harness.app;
        app.manage(runtime);
        app.manage(prices);
        app.manage(depth);
        window_generation = runtime->next_window_generation("main");
    }

    mdst::MarketDataSubState& state(const Domain& d) {
        if (d.depth) return *depth;
        return *prices;
    }
    // How many wakes wait in the domain's channel, taking them out.
    int take_wakes(const Domain& d) { return coordinators.take(d.depth); }
    CommandAnswer call(const Domain& d, const std::string& command, const std::string& dto) {
        return harness.call(invocation(d.prefix + command, R"({"dto":)" + dto + "}"));
    }
    mdst::SourceSymbols symbols(const Domain& d, const mdst::MarketDataSourceId& id) {
        return mdst::market_data_source_symbols(state(d), id).value();
    }

    CommandHarness harness;
    std::shared_ptr<state::AppRuntime> runtime = std::make_shared<state::AppRuntime>();
    std::shared_ptr<mdst::MarketDataSubState> prices = std::make_shared<mdst::MarketDataSubState>();
    std::shared_ptr<mdst::MarketDataDomSubState> depth =
        std::make_shared<mdst::MarketDataDomSubState>();
    HeldCoordinators coordinators{harness.app};
    std::uint64_t window_generation = 0;
};

constexpr std::string_view kMainWindow = R"({"kind":"window","source":"main"})";
const mdst::MarketDataSourceId kMainSource{mdst::MarketDataSourceType::window, "main", std::nullopt,
                                           std::nullopt};

std::string reconcile_dto(std::string_view source, std::string_view generation,
                          std::string_view revision, std::string_view symbols) {
    return std::string(R"({"source":)") + std::string(source) + R"(,"generation":")" +
           std::string(generation) + R"(","revision":")" + std::string(revision) +
           R"(","symbols":)" + std::string(symbols) + "}";
}
std::string release_dto(std::string_view source, std::string_view generation,
                        std::string_view revision) {
    return std::string(R"({"source":)") + std::string(source) + R"(,"generation":")" +
           std::string(generation) + R"(","revision":")" + std::string(revision) + R"("})";
}

const CommandAnswer kSuccess{true, R"({"result":"success"})"};

CommandAnswer generation_answer(std::string_view generation) {
    return CommandAnswer{true, std::string(R"({"result":")") + std::string(generation) + "\"}"};
}

// The refusal's code, key and message, read back from the answer.
struct Refusal {
    std::string code;
    std::optional<std::string> key;
    std::string message;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};
std::ostream& operator<<(std::ostream& out, const Refusal& r) {
    return out << r.code << " " << r.key.value_or("(no key)") << " " << r.message;
}
std::optional<Refusal> refusal_of(const CommandAnswer& answer) {
    if (answer.ok) return std::nullopt;
    auto error = ozmira_shared::codec::read_text<ozmira_shared::error::ApiError>(answer.json);
    if (!error) return std::nullopt;
    return Refusal{error->error_code, error->error_key, error->error_msg};
}

TEST(MarketDataSourceCommands, TokensIdentitiesAndSymbolsInEachDomain) {
    for (const auto& d : domains()) {
        SCOPED_TRACE(d.name);
        SourceCommandsApp f;
        // Two acquires: two rising generations, as text even when 1.
        EXPECT_EQ(f.call(d, "acquire_source", std::string(kMainWindow)), generation_answer("1"));
        EXPECT_EQ(f.call(d, "acquire_source", std::string(kMainWindow)), generation_answer("2"));
        EXPECT_EQ(f.take_wakes(d), 0);  // an acquire never wakes

        struct Step {
            std::string name;
            std::string command;
            std::string dto;
            SourceSymbolList wanted_after;  // the window source's set afterwards
            int wakes;
        };
        const std::vector<Step> steps = {
            {"the first generation, now stale",
             "reconcile_source",
             reconcile_dto(kMainWindow, "1", "1", R"(["CU2501"])"),
             {},
             0},
            {"trimmed, blank dropped, repeats merged",
             "reconcile_source",
             reconcile_dto(kMainWindow, "2", "7", R"([" CU2501\t", "", "  ", "CU2501", "AL2502"])"),
             {"AL2502", "CU2501"},
             1},
            {"a lower revision",
             "reconcile_source",
             reconcile_dto(kMainWindow, "2", "5", R"(["ZN2503"])"),
             {"AL2502", "CU2501"},
             0},
            {"the same revision again",
             "reconcile_source",
             reconcile_dto(kMainWindow, "2", "7", R"(["ZN2503"])"),
             {"AL2502", "CU2501"},
             0},
            {"a leading plus and zeros read as decimals",
             "reconcile_source",
             reconcile_dto(kMainWindow, "+02", "008", R"(["ZN2503"])"),
             {"ZN2503"},
             1},
            {"a stale release",
             "release_source",
             release_dto(kMainWindow, "1", "9"),
             {"ZN2503"},
             0},
            {"a panel never acquired",
             "reconcile_source",
             reconcile_dto(R"({"kind":"window","source":"main","primaryId":"k","subId":"p"})", "2",
                           "1", R"(["X"])"),
             {"ZN2503"},
             0},
            // Nobody carries the wanted set upstream here, so work is still pending: a release
            // of a source the engine does not hold reports that and wakes.
            {"a release of a panel never acquired",
             "release_source",
             release_dto(R"({"kind":"window","source":"main","primaryId":"k","subId":"p"})", "2",
                         "1"),
             {"ZN2503"},
             1},
            {"the release", "release_source", release_dto(kMainWindow, "2", "9"), {}, 1},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            EXPECT_EQ(f.call(d, step.command, step.dto), kSuccess);
            const auto held = f.symbols(d, kMainSource).symbols;
            EXPECT_EQ(SourceSymbolList(held.begin(), held.end()), step.wanted_after);
            EXPECT_EQ(f.take_wakes(d), step.wakes);
        }

        // A task source needs no window.
        EXPECT_EQ(
            f.call(d, "acquire_source", R"({"kind":"task","source":"monitoring","primaryId":"c"})"),
            generation_answer("3"));

        struct Refused {
            std::string name;
            std::string command;
            std::string dto;
            Refusal refusal;
        };
        const std::vector<Refused> refused = {
            {"a window the registry does not know",
             "acquire_source",
             R"({"kind":"window","source":"ghost","primaryId":"k"})",
             {"MD2003", "MD2003.sourceWindowClosed", d.closed_message}},
            {"an empty label, before its identity is read",
             "acquire_source",
             R"({"kind":"window","source":""})",
             {"MD2003", "MD2003.sourceWindowClosed",
              d.depth ? "DOM market-data source window '' is already closed"
                      : "market-data source window '' is closed or has been replaced"}},
            {"a panel without its panel id",
             "reconcile_source",
             reconcile_dto(R"({"kind":"window","source":"main","primaryId":"k"})", "1", "1", "[]"),
             {"MD3002", std::nullopt,
              "window source id must include both dockview key and panel id"}},
            {"a task without its id",
             "reconcile_source",
             reconcile_dto(R"({"kind":"task","source":"monitoring"})", "1", "1", "[]"),
             {"MD3003", std::nullopt, "task source id is missing task id"}},
            {"a release of a task without its name",
             "release_source",
             release_dto(R"({"kind":"task","source":"","primaryId":"c"})", "1", "1"),
             {"MD3003", std::nullopt, "task source id is missing task name"}},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(r.name);
            const auto answer = f.call(d, r.command, r.dto);
            EXPECT_EQ(refusal_of(answer), r.refusal) << answer;
        }
        EXPECT_EQ(f.take_wakes(d), 0);
    }
}

// Tokens that do not read as unsigned 64-bit decimals, and missing members, are the reader's
// refusal: the body never runs, so nothing changes.
TEST(MarketDataSourceCommands, ArgumentsTheReaderRefusesChangeNothing) {
    const auto& d = domains().front();
    SourceCommandsApp f;
    ASSERT_EQ(f.call(d, "acquire_source", std::string(kMainWindow)), generation_answer("1"));
    struct Case {
        std::string name;
        std::string args;
    };
    const std::vector<Case> cases = {
        {"no dto", "{}"},
        {"a letter in the generation",
         R"({"dto":)" + reconcile_dto(kMainWindow, "1x", "1", R"(["A"])") + "}"},
        {"a negative revision",
         R"({"dto":)" + reconcile_dto(kMainWindow, "1", "-1", R"(["A"])") + "}"},
        {"past 64 bits",
         R"({"dto":)" + reconcile_dto(kMainWindow, "18446744073709551616", "1", R"(["A"])") + "}"},
        {"an empty generation",
         R"({"dto":)" + reconcile_dto(kMainWindow, "", "1", R"(["A"])") + "}"},
        {"a number instead of text",
         R"({"dto":{"source":{"kind":"window","source":"main"},"generation":1,"revision":"1","symbols":["A"]}})"},
        {"no symbols",
         R"({"dto":{"source":{"kind":"window","source":"main"},"generation":"1","revision":"1"}})"},
        {"an unknown kind",
         R"({"dto":)" + reconcile_dto(R"({"kind":"panel","source":"main"})", "1", "1", R"(["A"])") +
             "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = f.harness.call(invocation("md_reconcile_source", c.args));
        EXPECT_FALSE(answer.ok) << answer;
        EXPECT_TRUE(
            answer.json.starts_with(R"("invalid args `dto` for command `md_reconcile_source`)"))
            << answer;
        EXPECT_TRUE(f.symbols(d, kMainSource).symbols.empty());
    }
    EXPECT_EQ(f.take_wakes(d), 0);
}

TEST(MarketDataSourceCommands, ManyChangingReconcilesLeaveOneWakeWaiting) {
    for (const auto& d : domains()) {
        SCOPED_TRACE(d.name);
        SourceCommandsApp f;
        ASSERT_EQ(f.call(d, "acquire_source", std::string(kMainWindow)), generation_answer("1"));
        for (int revision = 1; revision <= 20; ++revision) {
            const auto symbols = R"([")" + std::string("C") + std::to_string(revision) + R"("])";
            EXPECT_EQ(f.call(d, "reconcile_source",
                             reconcile_dto(kMainWindow, "1", std::to_string(revision), symbols)),
                      kSuccess);
        }
        EXPECT_EQ(f.take_wakes(d), 1);
        // The other domain was not woken.
        EXPECT_EQ(f.take_wakes(d.depth ? domains().front() : domains().back()), 0);
    }
}

// Once the window is fenced for its close, no source can be acquired for it; what it holds still
// follows the engine's rules until the clean-up releases it.
TEST(MarketDataSourceCommands, AClosingWindowRefusesAcquiresAndKeepsTakingReconciles) {
    for (const auto& d : domains()) {
        SCOPED_TRACE(d.name);
        SourceCommandsApp f;
        ASSERT_EQ(f.call(d, "acquire_source", std::string(kMainWindow)), generation_answer("1"));
        ASSERT_TRUE(f.runtime->mark_window_closing("main"));
        const auto refused = refusal_of(f.call(d, "acquire_source", std::string(kMainWindow)));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->key, "MD2003.sourceWindowClosed");
        EXPECT_EQ(f.call(d, "reconcile_source", reconcile_dto(kMainWindow, "1", "1", R"(["A"])")),
                  kSuccess);
        const auto held = f.symbols(d, kMainSource).symbols;
        EXPECT_EQ(SourceSymbolList(held.begin(), held.end()), SourceSymbolList{"A"});
        EXPECT_EQ(f.take_wakes(d), 1);
        // A new incarnation of the label can acquire again.
        f.runtime->next_window_generation("main");
        EXPECT_EQ(f.call(d, "acquire_source", std::string(kMainWindow)), generation_answer("2"));
    }
}

// The exit stops the real schedulers: a changing reconcile after that fails, and its change
// stays in place.
TEST(MarketDataSourceCommands, AfterTheExitStopsTheCoordinatorAChangingReconcileFails) {
    for (const auto& d : domains()) {
        SCOPED_TRACE(d.name);
        CommandHarness harness;
        auto runtime = std::make_shared<state::AppRuntime>();
        auto prices = std::make_shared<mdst::MarketDataSubState>();
        auto depth = std::make_shared<mdst::MarketDataDomSubState>();
        harness.app.manage(runtime);
        harness.app.manage(prices);
        harness.app.manage(depth);
        harness.app.manage(std::make_shared<state::broker_state::MarketDataDomBookState>());
        harness.app.manage(std::make_shared<state::config_state::RuntimeConfigState>());
        mds::MarketDataServiceOperation nothing_to_send =
            [](platform::shell::AppHandle, std::vector<std::string>, std::vector<std::string>,
               bool) -> boost::asio::awaitable<ozmira_shared::Result<void>> {
            co_return ozmira_shared::Result<void>{};
        };
        auto price =
            std::make_shared<mds::MarketDataServiceCoordinator>(mds::start_marketdata_coordinator(
                harness.app, mds::MarketDataServiceDomain::Price, nothing_to_send));
        auto dom = std::make_shared<mds::MarketDataDomServiceCoordinator>(
            mds::start_marketdata_coordinator(harness.app, mds::MarketDataServiceDomain::Dom,
                                              nothing_to_send));
        harness.app.manage(price);
        harness.app.manage(dom);
        runtime->next_window_generation("main");
        const auto call = [&](const std::string& command, const std::string& dto) {
            return harness.call(invocation(d.prefix + command, R"({"dto":)" + dto + "}"));
        };
        ASSERT_EQ(call("acquire_source", std::string(kMainWindow)), generation_answer("1"));

        price->request_shutdown();
        dom->request_shutdown();
        mds::MarketDataServiceCoordinator& mine = d.depth ? *dom : *price;
        // The scheduler lets go of its channel as it ends, on a thread of the runtime.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (mds::request_market_data_reconcile(mine) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        const auto answer =
            call("reconcile_source", reconcile_dto(kMainWindow, "1", "1", R"(["A"])"));
        const auto refused = refusal_of(answer);
        ASSERT_TRUE(refused) << answer;
        EXPECT_EQ(*refused, (Refusal{"MD2003", "MD2003.sourceCoordinatorUnavailable",
                                     "market-data service coordinator is unavailable"}));
        auto& state = d.depth ? static_cast<mdst::MarketDataSubState&>(*depth) : *prices;
        const auto held = mdst::market_data_source_symbols(state, kMainSource).value().symbols;
        EXPECT_EQ(SourceSymbolList(held.begin(), held.end()), SourceSymbolList{"A"});
        // A reconcile that changes nothing needs no coordinator.
        EXPECT_EQ(call("reconcile_source", reconcile_dto(kMainWindow, "1", "1", R"(["B"])")),
                  kSuccess);
    }
}

// A window's page that comes to want a contract the providers serve already (a page started again,
// a window opened later) has no price of it, and a market that stays still sends none: the held
// price goes to that window alone, at once, with none of the broker's hops timed. A contract not
// served yet waits for its provider's first picture; a contract the window wanted already, and a
// task source, get nothing.
TEST(MarketDataSourceCommands, AWindowThatComesToWantAServedContractGetsItsHeldPriceAlone) {
    const auto& d = domains().front();
    SourceCommandsApp f;
    auto& app = f.harness.app;
    struct Push {
        std::string window, event, json;
    };
    std::mutex mutex;
    std::vector<Push> pushes;
    app.manage(std::make_shared<outbound_events::AppEventBus>(
        [&](const std::optional<std::string>& window, std::string_view event,
            std::string_view json) {
            std::lock_guard lock(mutex);
            pushes.push_back(
                {window.value_or("(every window)"), std::string(event), std::string(json)});
        }));
    test_support::manage_provider_routing_states(app);
    const auto taken = [&] {
        std::lock_guard lock(mutex);
        return std::exchange(pushes, {});
    };

    ozmira_shared::nats::nats_payload::MarketDataPrice held;
    held.contract_id = "SHFE\\ag\\202606";
    held.bid_price = 5000;
    held.latency.vkm_received_ms = 100;
    held.latency.sent_to_nats_ms = 101;
    held.latency.backend_received_ms = 102;
    (void)app.state<state::broker_state::MarketDataPriceCache>()->price_cache_apply_tick(
        held, std::nullopt);

    // The monitoring task wants the contract, and its provider serves it.
    const mdst::MarketDataSourceId task{mdst::MarketDataSourceType::task, "monitoring", "c",
                                        std::nullopt};
    const auto generation = mdst::market_data_acquire_source(*f.prices, task, std::nullopt);
    ASSERT_TRUE(generation);
    const SourceSymbolList wanted{"SHFE\\ag\\202606"};
    ASSERT_TRUE(mdst::market_data_reconcile_symbols(*f.prices, task, *generation, 1, wanted));
    auto action = mdst::market_data_begin_reconcile(*f.prices);
    ASSERT_TRUE(action);
    ASSERT_TRUE(mdst::market_data_complete_reconcile_succeeded(*f.prices, action->action));
    EXPECT_TRUE(taken().empty());

    // Main's page wants it and another contract nobody serves yet: one push, to Main.
    ASSERT_EQ(f.call(d, "acquire_source", std::string(kMainWindow)), generation_answer("2"));
    ASSERT_EQ(
        f.call(d, "reconcile_source",
               reconcile_dto(kMainWindow, "2", "1", R"(["SHFE\\ag\\202606","CME\\ES\\202703"])")),
        kSuccess);
    auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].window, "main");
    EXPECT_EQ(sent[0].event, "trade:md:price");
    EXPECT_NE(sent[0].json.find(R"("contract_id":"SHFE\\ag\\202606")"), std::string::npos)
        << sent[0].json;
    EXPECT_NE(sent[0].json.find(R"("bid_price":5000.0)"), std::string::npos) << sent[0].json;
    // Received now from the program's memory: the broker's hops are not timed.
    EXPECT_EQ(sent[0].json.find("vkm_received_ms"), std::string::npos) << sent[0].json;
    EXPECT_EQ(sent[0].json.find("sent_to_nats_ms"), std::string::npos) << sent[0].json;
    EXPECT_NE(sent[0].json.find("backend_received_ms"), std::string::npos) << sent[0].json;

    // Wanted already: nothing again.
    ASSERT_EQ(f.call(d, "reconcile_source",
                     reconcile_dto(kMainWindow, "2", "2", R"(["SHFE\\ag\\202606"])")),
              kSuccess);
    EXPECT_TRUE(taken().empty());
    // The page started again: its source afresh, and the price again.
    ASSERT_EQ(f.call(d, "acquire_source", std::string(kMainWindow)), generation_answer("3"));
    ASSERT_EQ(f.call(d, "reconcile_source",
                     reconcile_dto(kMainWindow, "3", "1", R"(["SHFE\\ag\\202606"])")),
              kSuccess);
    sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].window, "main");
    // A task's source sees no price pushed.
    const mdst::MarketDataSourceId other{mdst::MarketDataSourceType::task, "monitoring", "d",
                                         std::nullopt};
    const auto second = mdst::market_data_acquire_source(*f.prices, other, std::nullopt);
    ASSERT_TRUE(second);
    ASSERT_EQ(f.call(d, "reconcile_source",
                     reconcile_dto(R"({"kind":"task","source":"monitoring","primaryId":"d"})",
                                   std::to_string(*second), "1", R"(["SHFE\\ag\\202606"])")),
              kSuccess);
    EXPECT_TRUE(taken().empty());
}

}  // namespace
}  // namespace ozmira_halvo::market_data_commands_test
