// The own catalogue coordinator over a user's real folder, in virtual time with the file steps
// stepped by hand: what reads and changes leave in "halvo_contracts.json", the generation and the
// routing state; each queue outcome and how a change fares when the session moves, a coordinator
// has stopped, the folder cannot be written or the step never completes. Then changes from several
// threads at once on a real runtime: each applied once, none lost.
#include "services/metadata_services/halvo_contract_coordinator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../market_data_commands/commands_support.hpp"
#include "infra/persistence/app_paths.hpp"
#include "market_data_cache_states.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "own_catalogue_support.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "test_app.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::catalog_coordinators_test {
namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
namespace md = domain::metadata_dm;
using services::metadata_services::request_reply_with_session;
using state::metadata_state::ProviderChoices;
using namespace std::chrono_literals;

using CatalogueAnswer = ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>;

// One word for each outcome, so that the tables can hold plain strings. An error without a key
// falls back to its code, which is how "US0002" appears below beside keys such as
// "PC0001.staleEdit".
std::string outcome_of(const CatalogueAnswer& answer) {
    if (answer) return "catalogue";
    return answer.error().error_key.value_or(answer.error().error_code);
}

// The change applies only while the catalogue still holds the expected pair; otherwise it is
// answered as stale.
md::HalvoProductMutation formats_change(md::ContractDisplayFormats expected,
                                        md::ContractDisplayFormats formats) {
    return md::HalvoSetDisplayFormats{expected, formats};
}

// The value-initialised pair is also what a catalogue without a file shows, so it serves as the
// expected pair of a first change.
constexpr md::ContractDisplayFormats kDefaultFormats{};
// The future's format comes first, then the forward's.
constexpr md::ContractDisplayFormats kMonthFirst{md::ContractDisplayFormat::mmyy,
                                                 md::ContractDisplayFormat::yymmdd};

// The display name is copied from the member and not from the parameter, which has already been
// moved from by then.
domain::config_dm::AdapterInstanceConfig catalogue_instance(std::string id, std::string type) {
    domain::config_dm::AdapterInstanceConfig c;
    c.connection_id = std::move(id);
    c.adapter_type = std::move(type);
    c.display_name = c.connection_id;
    return c;
}

// The windows' events, by name.
struct CatalogueEvents {
    // Guards names, which the event bus callback appends to and count() reads.
    std::mutex mutex;
    std::vector<std::string> names;
    // Counts from the start of the fixture, so a test that looks at single steps has to take the
    // difference.
    std::size_t count(std::string_view name) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
};

// The one event these tests count; the others are recorded too but not looked at.
constexpr std::string_view kProvidersChanged = "halvo-market-data-providers-changed";

// Signed-in "alice" with one CQG instance configured, her folder of real files, the coordinator's
// file steps held for the test to run.
struct CatalogueApp {
    CatalogueApp() {
        // A plain pointer into this fixture, valid because vt is declared before core and so
        // destroyed after it.
        core->runtime = &vt.rt;
        app.manage(lifecycle);
        app.manage(session);
        app.manage(config);
        // The callback keeps its own shared pointer to the record, so an event sent late in the
        // teardown still has somewhere to go.
        app.manage(std::make_shared<outbound_events::AppEventBus>(
            [sent = sent](const std::optional<std::string>&, std::string_view event,
                          std::string_view) {
                std::lock_guard lock(sent->mutex);
                sent->names.emplace_back(event);
            }));
        test_support::manage_market_data_cache_states(app);
        domain::config_dm::RuntimeConfig configured;
        configured.adapter_instances = {catalogue_instance("cqg-1", "cqg")};
        config->store_config(std::move(configured));
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(session->try_begin({"alice", "tok-1", {}}));
    }
    // This body runs before any member is destroyed. The runtime stops first, and then the core
    // lets go of its managed states while the folder, the held steps and the coordinators still
    // exist.
    ~CatalogueApp() {
        vt.rt.shutdown();
        core->states.clear();
    }
    // A copy would share the core, whose runtime pointer leads into the first object.
    CatalogueApp(const CatalogueApp&) = delete;
    CatalogueApp& operator=(const CatalogueApp&) = delete;

    // The coordinator's owner on the scenario's executor.
    void start(const asio::any_io_executor& ex) {
        // The owner needs the scenario's executor, so it is made here and not in the constructor;
        // call this before any request or generation(). Passing steps is what makes the file work
        // wait for the test.
        own = test_support::manage_own_catalogue(app, ex, temp.path(), steps);
    }
    // No mutation means a read. The mutation is taken by value so that it lives in the coroutine's
    // frame and survives the suspensions.
    asio::awaitable<CatalogueAnswer> request(std::optional<md::HalvoProductMutation> mutation) {
        co_return co_await request_reply_with_session(app, std::move(mutation));
    }
    // Runs the held file steps until `task` has ended.
    asio::awaitable<CatalogueAnswer> finish(async::TaskHandle<CatalogueAnswer>& task) {
        // With no step waiting, the 1 ms of virtual time lets the other coroutines go on until
        // they post one or the task ends. Without that sleep the loop would spin and nothing else
        // could run.
        while (!task.is_finished()) {
            if (!steps->run_next()) co_await async::sleep_for(1ms);
        }
        auto joined = co_await task.join();
        // A task that failed to join becomes an ordinary error, so the caller's outcome check
        // fails with a readable name.
        if (!joined)
            co_return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("IN0001"));
        co_return std::move(*joined);
    }

    fs::path catalogue_file(const std::string& user = "alice") const {
        return temp.path() / "config" / user / "halvo_contracts.json";
    }
    // A missing file reads as empty text, so comparing the text before and after a step also
    // notices the file coming to be.
    std::string catalogue_text(const std::string& user = "alice") const {
        std::ifstream in(catalogue_file(user));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::uint64_t generation() const { return own.state->catalog_generation(); }
    // The user's chosen connection for each adapter type, as the routing state holds it, for
    // example "cqg" to "cqg-1".
    ProviderChoices adapters_of(std::string_view user) {
        return state::metadata_state::product_market_data_snapshot(
                   *app.state<state::metadata_state::ProductMarketDataState>(), user)
            .adapters;
    }

    // The order of these members is their order of construction: app is made from core, session
    // from lifecycle, coordinators from app. The folder comes first so that it is removed last.
    ozmira_shared::testing::TempFolder temp;
    test_support::VirtualRuntime vt;
    std::shared_ptr<platform::shell::AppCore> core = std::make_shared<platform::shell::AppCore>();
    platform::shell::AppHandle app{core};
    // Holds each posted file step until the test runs it or drops it.
    std::shared_ptr<test_support::ManualExecutor> steps =
        std::make_shared<test_support::ManualExecutor>();
    std::shared_ptr<services::application_services::AppLifecycleCoordinator> lifecycle =
        std::make_shared<services::application_services::AppLifecycleCoordinator>();
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate());
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::shared_ptr<CatalogueEvents> sent = std::make_shared<CatalogueEvents>();
    // Built from app before the constructor's body runs, and so before the states are managed
    // there.
    market_data_commands_test::HeldCoordinators coordinators{app};
    test_support::OwnCatalogue own;
};

// One user's catalogue read and changed in turn: each answer, what the file then holds, whether
// the generation moved and the change was announced.
TEST(HalvoCatalogueCoordinator, ReadsAndChangesOfOneUserInTurn) {
    struct Step {
        std::string name;
        std::optional<md::HalvoProductMutation> mutation;
        std::string outcome;
        std::optional<md::ContractDisplayFormats> formats;  // the answer's, when it is a catalogue
        bool file_written;  // the file changed (or came to be) in this step
        // The running total after the step, unlike announced, which counts this step alone.
        std::uint64_t generation;
        std::size_t announced;  // provider change notices of this step
    };
    // Refused because of its first member: a future may not be shown by a full date, while a
    // forward may.
    const md::ContractDisplayFormats day_first_future{md::ContractDisplayFormat::ddmmyy,
                                                      md::ContractDisplayFormat::yymmdd};
    // A chain in which each row starts from what the last one left. The third quotes the default
    // pair after the second replaced it, and is stale. The fifth quotes the current pair and asks
    // for the same one: the text stays as it was, yet the generation goes from 1 to 2 and a notice
    // is sent.
    const std::vector<Step> steps = {
        // The first read also takes the adapter table, whose defaults reach the routing state.
        {"a read without files", std::nullopt, "catalogue", kDefaultFormats, false, 0, 1},
        {"a change from the shown formats", formats_change(kDefaultFormats, kMonthFirst),
         "catalogue", kMonthFirst, true, 1, 1},
        {"the same change again: its expected pair is gone",
         formats_change(kDefaultFormats, kMonthFirst), "PC0001.staleEdit", std::nullopt, false, 1,
         0},
        {"a future shown by a full date", formats_change(kMonthFirst, day_first_future),
         "PC0001.invalidDisplayFormat", std::nullopt, false, 1, 0},
        {"a change that keeps the formats counts as one", formats_change(kMonthFirst, kMonthFirst),
         "catalogue", kMonthFirst, false, 2, 1},
        {"a read after the changes", std::nullopt, "catalogue", kMonthFirst, false, 2, 0},
    };
    CatalogueApp f;
    ASSERT_TRUE(
        test_support::run_scenario(f.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            f.start(ex);
            for (const auto& step : steps) {
                SCOPED_TRACE(step.name);
                // Taken anew in each step, because the app and its folder are shared by the whole
                // table.
                const auto before = f.catalogue_text();
                const auto announced = f.sent->count(kProvidersChanged);
                const bool change = step.mutation.has_value();
                auto task = async::spawn(ex, f.request(step.mutation));
                auto answer = co_await f.finish(task);
                EXPECT_EQ(outcome_of(answer), step.outcome);
                if (answer && step.formats) {
                    EXPECT_EQ(answer->display_formats, *step.formats);
                    EXPECT_TRUE(answer->products.empty());
                    // Reads carry the chosen providers' catalogues (none loaded here); changes
                    // answer the file step's view.
                    EXPECT_EQ(answer->metadata_catalogues.has_value(), !change);
                }
                // Compares texts, so writing the same content again counts as unchanged.
                EXPECT_EQ(f.catalogue_text() != before, step.file_written) << f.catalogue_text();
                EXPECT_EQ(f.generation(), step.generation);
                EXPECT_EQ(f.sent->count(kProvidersChanged) - announced, step.announced);
            }
        }));
    EXPECT_FALSE(fs::exists(f.catalogue_file("bob")));
    // The first read took the adapter table: the default provider is saved and mirrored.
    EXPECT_EQ(f.adapters_of("alice"), (ProviderChoices{{"cqg", "cqg-1"}}));
}

TEST(HalvoCatalogueCoordinator, ChangesSubmittedBackToBackApplyInSubmissionOrder) {
    CatalogueApp f;
    const md::ContractDisplayFormats last{md::ContractDisplayFormat::yymm,
                                          md::ContractDisplayFormat::yymmdd};
    ASSERT_TRUE(
        test_support::run_scenario(f.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            f.start(ex);
            // The second quotes the pair only the first one leaves.
            auto first = async::spawn(ex, f.request(formats_change(kDefaultFormats, kMonthFirst)));
            // Both are submitted before any file step runs. Applied in the other order, this one
            // would meet the default pair and be refused as stale.
            auto second = async::spawn(ex, f.request(formats_change(kMonthFirst, last)));
            auto first_answer = co_await f.finish(first);
            auto second_answer = co_await f.finish(second);
            EXPECT_EQ(outcome_of(first_answer), "catalogue");
            EXPECT_EQ(outcome_of(second_answer), "catalogue");
            if (second_answer) {
                EXPECT_EQ(second_answer->display_formats, last);
            }
        }));
    // Each change counts once, even though they were waiting together.
    EXPECT_EQ(f.generation(), 2u);
}

// Each way the queue does not answer, on the 5-second deadlines of virtual time.
TEST(HalvoCatalogueCoordinator, AFullQueueIsBusyAfterFiveSeconds) {
    CatalogueApp f;
    // Filled in the order the requests end: the extra one first, then the held read.
    std::vector<std::string> outcomes;
    std::chrono::milliseconds refused_at{};
    ASSERT_TRUE(
        test_support::run_scenario(f.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            f.start(ex);
            // One being carried out (its step held), 64 waiting behind it, then one more.
            auto running = async::spawn(ex, f.request(std::nullopt));
            // The read has to be off the queue and inside its file step before the queue is
            // filled; otherwise it would take one of the places itself.
            CO_EXPECT(co_await f.steps->wait_for_jobs(1));
            std::vector<async::TaskHandle<CatalogueAnswer>> waiting;
            // Uses the queue's own capacity, so the test still fills it exactly if that number
            // changes.
            for (std::size_t i = 0; i < infra::runtime::kHalvoCatalogQueue.capacity; ++i)
                waiting.push_back(
                    async::spawn(ex, f.request(formats_change(kDefaultFormats, kMonthFirst))));
            // Spawning does not say that the requests have reached the queue. This pause lets them
            // fill it before the extra one asks.
            co_await async::sleep_for(1ms);
            // Measured after the pause, so the 5000 ms below are the extra request's own wait and
            // nothing else.
            const auto asked = f.vt.now();
            auto extra = co_await f.request(formats_change(kDefaultFormats, kMonthFirst));
            refused_at = f.vt.now() - asked;
            outcomes.push_back(outcome_of(extra));
            // The read was asked before the extra change and nobody has run its step, so its own
            // deadline is over by now and the join does not hang.
            auto first = co_await running.join();
            if (first) outcomes.push_back(outcome_of(*first));
        }));
    // Stops here if the scenario ended early, since the lines below index both entries.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], "PC0001.busy");
    EXPECT_EQ(refused_at, 5000ms);
    // The held read's own reply deadline passed meanwhile.
    EXPECT_EQ(outcomes[1], "PC0001.outcomeUnknown");
    // Nothing was written: the held read never ran on, the waiting changes' callers left.
    EXPECT_FALSE(fs::exists(f.catalogue_file()));
}

// A caller whose deadline passed hears the same answer in both cases, so "outcomeUnknown" must not
// be read as "not applied".
TEST(HalvoCatalogueCoordinator, AChangeWhoseDeadlinePassedIsAppliedOnlyWhenItWasRunning) {
    struct Case {
        std::string name;
        bool running;  // the change's own step is the held one; else it waits behind a read
        bool applied;
    };
    const std::vector<Case> cases = {
        {"still queued at its deadline", false, false},
        {"already running at its deadline", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogueApp f;
        std::string outcome;
        ASSERT_TRUE(test_support::run_scenario(
            f.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
                f.start(ex);
                // Holds a read only in the queued case; it stays empty when the change itself is
                // to be running.
                std::optional<async::TaskHandle<CatalogueAnswer>> ahead;
                if (!c.running) {
                    ahead = async::spawn(ex, f.request(std::nullopt));
                    // The read must be in its held step before the change is submitted, so that
                    // the change stays in the queue behind it.
                    CO_EXPECT(co_await f.steps->wait_for_jobs(1));
                }
                auto change =
                    async::spawn(ex, f.request(formats_change(kDefaultFormats, kMonthFirst)));
                // Here the change is past the queue and inside its file step when the deadline
                // comes.
                if (c.running) CO_EXPECT(co_await f.steps->wait_for_jobs(1));
                // Nothing runs the held step during this wait, so virtual time moves on to the
                // change's deadline.
                auto joined = co_await change.join();
                if (joined) outcome = outcome_of(*joined);
                // Both deadlines passed; the held step now ends, and the owner goes on.
                f.steps->run_next();
                if (ahead) (void)co_await ahead->join();
                // Gives the owner time to reach the change left in the queue. No step waiting
                // afterwards means it was passed over without any file work.
                co_await async::sleep_for(1s);
                EXPECT_EQ(f.steps->pending(), 0u) << "the abandoned change ran";
            }));
        EXPECT_EQ(outcome, "PC0001.outcomeUnknown");
        // The quotes belong to the search: "ddmmyy" and "yymmdd" are also format names, and the
        // first contains mmyy, but only the changed future format matches with its quotes.
        EXPECT_EQ(f.catalogue_text().find("\"mmyy\"") != std::string::npos, c.applied)
            << f.catalogue_text();
        // The running change counts although its caller was told that the outcome is unknown.
        EXPECT_EQ(f.generation(), c.applied ? 1u : 0u);
    }
}

// What happens while a change's file step runs, and what the change then is.
TEST(HalvoCatalogueCoordinator, AChangeIsWrittenForItsRequesterAndRefreshedOnlyForTheSignedInUser) {
    // What takes place after the change has posted its file step and before that step runs. The
    // unwritable folder is the exception, prepared before the start.
    enum class Meanwhile { nothing, another_user, signed_out, price_stopped, unwritable, dropped };
    struct Case {
        std::string name;
        Meanwhile meanwhile;
        std::string outcome;
        bool written;
        std::uint64_t generation;
        std::size_t announced;
        // What the held price coordinator was given by the end. The false passed to close() and
        // take() picks that coordinator.
        int price_wakes;
    };
    // The rows show how far a change gets. When the session has moved, the file and the generation
    // are already changed, but nothing is announced or woken and the requester gets "US0002". With
    // the price coordinator stopped the notice still goes out, and only the wake-up fails. A
    // failed or lost file step leaves everything untouched.
    const std::vector<Case> cases = {
        {"the requester still signed in", Meanwhile::nothing, "catalogue", true, 1, 1, 1},
        {"another user signed in meanwhile", Meanwhile::another_user, "US0002", true, 1, 0, 0},
        {"signed out meanwhile", Meanwhile::signed_out, "US0002", true, 1, 0, 0},
        {"the price coordinator stopped", Meanwhile::price_stopped,
         "MD2003.sourceCoordinatorUnavailable", true, 1, 1, 0},
        {"a folder that cannot be written", Meanwhile::unwritable, "PC0001.storageFailure", false,
         0, 0, 0},
        {"a step that never completed", Meanwhile::dropped, "PC0001.outcomeUnknown", false, 0, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogueApp f;
        // A regular file stands where the user's folder should be, so the folder cannot be made
        // whatever rights the test runs with.
        if (c.meanwhile == Meanwhile::unwritable) {
            fs::create_directories(f.temp.path() / "config");
            std::ofstream(f.temp.path() / "config" / "alice") << "not a folder";
        }
        std::string outcome;
        ASSERT_TRUE(test_support::run_scenario(
            f.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
                f.start(ex);
                auto change =
                    async::spawn(ex, f.request(formats_change(kDefaultFormats, kMonthFirst)));
                // Without this wait the session could move before the change is accepted, and the
                // table would be testing a refusal at the door instead.
                CO_EXPECT(co_await f.steps->wait_for_jobs(1));
                switch (c.meanwhile) {
                    case Meanwhile::another_user:
                        // The token names the session to end; the next sign-in then begins with
                        // another user and another token.
                        f.session->end("tok-1");
                        EXPECT_TRUE(f.session->try_begin({"bob", "tok-2", {}}));
                        break;
                    case Meanwhile::signed_out:
                        f.session->end("tok-1");
                        break;
                    case Meanwhile::price_stopped:
                        f.coordinators.close(false);
                        break;
                    // The remaining cases do nothing at this point: they act on the folder earlier
                    // or on the step below.
                    default:
                        break;
                }
                // A dropped step is thrown away without running, so no result ever comes back and
                // the join below ends only with the request's deadline.
                if (c.meanwhile == Meanwhile::dropped)
                    f.steps->drop_next();
                else
                    f.steps->run_next();
                auto joined = co_await change.join();
                if (joined) outcome = outcome_of(*joined);
            }));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(f.catalogue_text().find("\"mmyy\"") != std::string::npos, c.written);
        // The change belongs to whoever asked for it: with bob signed in when the step runs, it
        // still goes to alice's file.
        EXPECT_FALSE(fs::exists(f.catalogue_file("bob")));
        EXPECT_EQ(f.generation(), c.generation);
        // The app is new for each case, so the whole count belongs to this change.
        EXPECT_EQ(f.sent->count(kProvidersChanged), c.announced);
        EXPECT_EQ(f.coordinators.take(false), c.price_wakes);
    }
}

// Windows on several threads change one catalogue at once, each adding a product of its own:
// every change is applied once, on top of all the ones before it.
TEST(HalvoCatalogueCoordinatorThreads, ConcurrentChangesAreEachAppliedOnce) {
    // Declared first, so the folder is still there while the runtime and the catalogue owner are
    // torn down.
    ozmira_shared::testing::TempFolder temp;
    test_support::TestApp test;
    auto lifecycle = std::make_shared<services::application_services::AppLifecycleCoordinator>();
    auto session = std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate());
    test.app.manage(lifecycle);
    test.app.manage(session);
    auto config = std::make_shared<state::config_state::RuntimeConfigState>();
    config->store_config(domain::config_dm::RuntimeConfig{});
    test.app.manage(config);
    test.app.manage(std::make_shared<outbound_events::AppEventBus>(
        [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
    test_support::manage_market_data_cache_states(test.app);
    market_data_commands_test::HeldCoordinators coordinators{test.app};
    auto own = test_support::manage_own_catalogue(test.app, test.runtime.executor(), temp.path());
    ASSERT_TRUE(session->try_begin({"alice", "tok-1", {}}));

    // Names join the window and the index without a separator, so window 2 and index 3 give "P23"
    // and "N23". They stay distinct while both numbers have one digit; with more, 1 and 11 would
    // collide with 11 and 1.
    constexpr int kWindows = 4;
    constexpr int kEach = 6;
    std::vector<md::ContractSourceRecord> rows;
    for (int w = 0; w < kWindows; ++w)
        for (int i = 0; i < kEach; ++i)
            rows.push_back({"cqg", "cqg-1", "CME", "P" + std::to_string(w) + std::to_string(i),
                            "202503", "N" + std::to_string(w) + std::to_string(i)});
    ASSERT_TRUE(infra::persistence::contract_sources_path(
        *test.app.state<infra::persistence::AppPaths>(), "alice", rows));

    // The windows only collect their failures under this lock; the test's own thread judges them
    // after the joins.
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> windows;
    for (int w = 0; w < kWindows; ++w) {
        // The window number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds since the threads are joined before those locals go.
        windows.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "P" + std::to_string(w) + std::to_string(i);
                md::HalvoProduct product{
                    "CME\\" + name, md::HalvoProductKind::future, {{"cqg", "CME", name}}};
                // Blocks this window until its answer is there, so a window has one change under
                // way at a time and at most four compete.
                auto answer = test.runtime.block_on(request_reply_with_session(
                    test.app, md::HalvoProductMutation{md::HalvoProductCreate{product}}));
                // Two layers can fail: the outer result is that of running the request at all, the
                // inner one is the catalogue's answer.
                if (!answer || !*answer) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(name + ": " +
                                       (answer ? outcome_of(*answer) : answer.error().detail));
                }
            }
        });
    }
    // After the joins no other thread touches failures, so it can be read without the lock.
    for (auto& window : windows) window.join();
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Four windows with six changes each give 24. A lost change or one applied twice would give
    // another number.
    EXPECT_EQ(own.state->catalog_generation(), static_cast<std::uint64_t>(kWindows * kEach));
    auto read = test.runtime.block_on(request_reply_with_session(test.app));
    // The outer result is checked before the inner one is looked into, and the inner one before
    // its products are read.
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read) << outcome_of(*read);
    std::vector<std::string> ids;
    for (const auto& product : (*read)->products) ids.push_back(product.id);
    // The threads' changes interleave differently on each run, so the products' order says nothing
    // and both lists are sorted before they are compared.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected;
    for (const auto& row : rows) expected.push_back("CME\\" + row.product_name);
    std::sort(expected.begin(), expected.end());
    // Comparing whole lists and not just their sizes catches a missing product, a foreign one and
    // one that appears twice.
    EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace ozmira_halvo::catalog_coordinators_test
