// Provider choices apply only for the user who made them. The "adapter_market_data" queue's owner
// with real files and its blocking work stepped by hand, in virtual time: what a saved change
// does to the program's provider state, the windows and the coordinators, for the requester, for
// another user, and when the file work or a coordinator fails. The product provider edit on real
// threads: how many edits it takes, and an edit whose session or catalogue changed while it
// waited for the catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../command_frame/command_harness.hpp"
#include "commands_support.hpp"
#include "infra/persistence/app_paths.hpp"
#include "market_data_cache_states.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "own_catalogue_support.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/marketdata_services/adapter_market_data_coordinator.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "state/auth_state/session_checks.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "state/strategy_state/halvo_contract_state.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::market_data_commands_test {
namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
namespace mds = services::marketdata_services;
using domain::config_dm::AdapterInstanceConfig;
using dtos::metadata_dtos::ProductMarketDataProviderEdit;
using state::metadata_state::ProviderChoices;
using namespace std::chrono_literals;

// The display name is read from c.connection_id and not from id, because id has been moved from by
// then. Fields not set here keep their defaults.
AdapterInstanceConfig provider_instance(std::string id, std::string type) {
    AdapterInstanceConfig c;
    c.connection_id = std::move(id);
    c.adapter_type = std::move(type);
    c.display_name = c.connection_id;
    return c;
}

// Prefers the specific key, such as "PC0001.staleEdit", and falls back to the bare code, such as
// "US0002". One expected string in a case table can therefore name either form.
std::string key_or_code(const ozmira_shared::error::ApiError& e) {
    return e.error_key.value_or(e.error_code);
}

// The events the windows were sent.
struct SentEvents {
    // Held for each access to events: by the bus callback when it records, by count, and by
    // EditApp::prime when it empties the list.
    std::mutex mutex;
    // Event name and JSON payload, in order of arrival.
    std::vector<std::pair<std::string, std::string>> events;
    std::size_t count(std::string_view name) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
    }
};

// The callback shares ownership of the record, so a bus that outlives the test's own pointer still
// writes to a live object. Its first argument is ignored, so an event counts whatever was passed
// there.
std::shared_ptr<outbound_events::AppEventBus> recording_bus(std::shared_ptr<SentEvents> sent) {
    return std::make_shared<outbound_events::AppEventBus>(
        [sent](const std::optional<std::string>&, std::string_view event, std::string_view json) {
            std::lock_guard lock(sent->mutex);
            // The views are copied into strings because they need not stay valid after the
            // callback returns.
            sent->events.emplace_back(std::string(event), std::string(json));
        });
}

// Given to set_product_market_data_providers as its way to reach the catalogue. It makes the same
// request that EditApp::prime makes directly. The handle is taken by value so that the coroutine
// frame owns it across its waits.
boost::asio::awaitable<ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>
own_catalogue(platform::shell::AppHandle app) {
    co_return co_await services::metadata_services::request_reply_with_session(std::move(app));
}

// The tests count this event to tell whether a change was announced: one for an applied change,
// however many edits it holds, and none where nothing was applied.
constexpr std::string_view kProvidersChanged = "halvo-market-data-providers-changed";

// A signed-in "alice", her folder of real files and the queue's owner settling into this program.
struct OwnerApp {
    // The body runs after all member initializers, also those of members declared further down, so
    // session, providers and sent exist here and the coordinators are already registered. The
    // queue is still null; each test makes it inside its scenario, where the executor is known.
    OwnerApp() {
        core->runtime = &vt.rt;
        app.manage(session);
        app.manage(providers);
        app.manage(recording_bus(sent));
        test_support::manage_market_data_cache_states(app);
        EXPECT_TRUE(session->try_begin({"alice", "tok-1", {}}));
    }
    // The runtime stops before the managed states are released, so that its tasks end before the
    // data they work on goes.
    ~OwnerApp() {
        vt.rt.shutdown();
        core->states.clear();
    }
    // A copy would be wrong as well as costly: source captures this, so the copied function would
    // go on reading the instances of the first object.
    OwnerApp(const OwnerApp&) = delete;
    OwnerApp& operator=(const OwnerApp&) = delete;

    // No change means a plain read of the table. A change lists the adapter, the new provider and
    // the provider it replaces: {"cqg", "cqg-2", "cqg-1"} moves cqg from cqg-1 to cqg-2. The queue
    // must be set before the coroutine runs, and the fixture must outlive it, since the body uses
    // its members.
    asio::awaitable<ozmira_shared::Result<mds::AdapterMarketDataTable>> request(
        std::optional<mds::AdapterMarketDataChange> change) {
        co_return co_await mds::adapter_market_data_request(session, source, queue,
                                                            std::move(change));
    }
    // Reads the program's state and not the file, so a test can tell "saved" from "applied". A
    // user without choices gives an empty table.
    ProviderChoices adapters_of(std::string_view user) {
        return state::metadata_state::product_market_data_snapshot(*providers, user).adapters;
    }
    // A missing or unopenable file gives an empty string, so a search in it finds nothing. The
    // cases that expect no saved change rely on that.
    std::string saved_file() {
        std::ifstream in(temp.path() / "config" / "alice" / "adapter_market_data.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared first and so destroyed last: the folder is still there while the members that use
    // its paths go away.
    ozmira_shared::testing::TempFolder temp;
    test_support::VirtualRuntime vt;
    std::shared_ptr<platform::shell::AppCore> core = std::make_shared<platform::shell::AppCore>();
    // Must stay below core, from which it is built, and above coordinators, whose initializer
    // registers with it.
    platform::shell::AppHandle app{core};
    // Holds the owner's file work until the test calls run_next or drop_next, which lets a test
    // place an event exactly between a request and its write.
    std::shared_ptr<test_support::ManualExecutor> executor =
        std::make_shared<test_support::ManualExecutor>();
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(
            std::make_shared<state::TransitionGate>());
    std::shared_ptr<state::metadata_state::ProductMarketDataState> providers =
        std::make_shared<state::metadata_state::ProductMarketDataState>();
    std::shared_ptr<SentEvents> sent = std::make_shared<SentEvents>();
    HeldCoordinators coordinators{app};
    // The callback answers "alice" whoever is signed in, so the paths stay hers even after bob has
    // signed in.
    std::shared_ptr<infra::persistence::AppPaths> paths =
        std::make_shared<infra::persistence::AppPaths>(
            temp.path() / "config", temp.path() / "data",
            [] { return std::optional<std::string>("alice"); });
    // The order matters: the first instance of each type becomes its default, here cqg-1 and
    // vkm-1. cqg-2 is there as a provider that appears in the file only if a change was saved.
    std::vector<AdapterInstanceConfig> instances = {provider_instance("cqg-1", "cqg"),
                                                    provider_instance("cqg-2", "cqg"),
                                                    provider_instance("vkm-1", "vkm")};
    // Returns a fresh copy of instances at each call, so a later change to the member would be
    // seen by the next request.
    mds::AdapterInstancesSource source =
        [this]() -> ozmira_shared::Result<std::vector<AdapterInstanceConfig>> { return instances; };
    std::shared_ptr<mds::AdapterMarketDataState> queue;
};

// Each case sends the same change, waits until its file job is held by the executor, alters the
// surroundings, and then runs or drops the job. Reply, file, program state, events and wake-ups
// are checked separately, because a case may succeed in one and not in another.
TEST(AdapterProviderOwner, ASavedChangeReachesTheProgramOnlyForItsOwnUser) {
    enum class Meanwhile { nothing, another_user, price_stopped, folder_unwritable, job_dropped };
    struct Case {
        std::string name;
        Meanwhile meanwhile;
        std::optional<std::string> refusal;  // none: the saved table answered
        bool saved;
        bool applied;  // alice's adapter providers in the program
        // What is left in each held channel. A channel has room for one request, so 1 tells that
        // the coordinator was woken, not how often.
        int price_wakes, depth_wakes;
    };
    // Saving, applying and answering are separate outcomes. With another user signed in the
    // requester still gets the saved table, but the program is left alone. With the price
    // coordinator stopped the answer is a refusal although the change is saved, applied and
    // announced: the refusal undoes nothing.
    const std::vector<Case> cases = {
        {"the requester still signed in", Meanwhile::nothing, std::nullopt, true, true, 1, 1},
        {"another user signed in by the time it ran", Meanwhile::another_user, std::nullopt, true,
         false, 0, 0},
        {"the price coordinator stopped", Meanwhile::price_stopped,
         "MD2003.sourceCoordinatorUnavailable", true, true, 0, 0},
        {"a folder the store cannot write", Meanwhile::folder_unwritable, "PC0001.storageFailure",
         false, false, 0, 0},
        {"a job that never ran to its end", Meanwhile::job_dropped, "PC0001.outcomeUnknown", false,
         false, 0, 0},
    };
    // The request names only cqg, yet vkm is in the table too: with no file to start from, the
    // defaults {cqg-1, vkm-1} are taken first and the change then turns cqg-1 into cqg-2.
    const ProviderChoices changed{{"cqg", "cqg-2"}, {"vkm", "vkm-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerApp f;
        // A regular file named "alice" stands where her folder would have to be, so the store can
        // neither create the folder nor write below it. It must be in place before the job runs.
        if (c.meanwhile == Meanwhile::folder_unwritable) {
            fs::create_directories(f.temp.path() / "config");
            std::ofstream(f.temp.path() / "config" / "alice") << "not a folder";
        }
        // Lives outside the scenario's coroutine so that it can be checked afterwards. It stays
        // empty if the task ended without a result, which the assertion after the scenario
        // catches.
        std::optional<ozmira_shared::Result<mds::AdapterMarketDataTable>> reply;
        ASSERT_TRUE(test_support::run_scenario(
            f.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
                f.queue = mds::new_adapter_market_data_queue(ex, {f.paths, f.app}, f.executor);
                auto asked = async::spawn(
                    ex, f.request(mds::AdapterMarketDataChange{"cqg", "cqg-2", "cqg-1"}));
                // From here the job is known to be waiting, so whatever the switch does falls
                // after the request was taken and before its file work.
                CO_EXPECT(co_await f.executor->wait_for_jobs(1));
                switch (c.meanwhile) {
                    case Meanwhile::another_user:
                        f.session->end("tok-1");
                        EXPECT_TRUE(f.session->try_begin({"bob", "tok-2", {}}));
                        break;
                    case Meanwhile::price_stopped:
                        // false selects the price channel. The depth channel stays open, so its
                        // expected 0 wake-ups show that the work stops at the price coordinator;
                        // the 0 for price itself follows from the closed channel.
                        f.coordinators.close(false);
                        break;
                    default:
                        break;
                }
                if (c.meanwhile == Meanwhile::job_dropped) {
                    // The job is discarded without being run. The requester must still get an
                    // answer, and as nobody can tell it whether the file was written, that answer
                    // is "PC0001.outcomeUnknown".
                    f.executor->drop_next();
                } else {
                    f.executor->run_next();
                }
                auto joined = co_await asked.join();
                // Two layers: joined tells whether the task itself finished, and the value inside
                // is the table or the refusal.
                if (joined) reply = std::move(*joined);
            }));
        ASSERT_TRUE(reply);
        if (c.refusal) {
            ASSERT_FALSE(*reply);
            EXPECT_EQ(key_or_code(reply->error()), *c.refusal);
        } else {
            ASSERT_TRUE(*reply) << key_or_code(reply->error());
            EXPECT_EQ(**reply, changed);
        }
        // "cqg-2" is no default, so finding it in the file proves that the change, and not just
        // the first set of defaults, was written.
        EXPECT_EQ(f.saved_file().find("cqg-2") != std::string::npos, c.saved);
        EXPECT_EQ(f.adapters_of("alice"), c.applied ? changed : ProviderChoices{});
        // Bob stays without choices even in the case where he is the one signed in when the job
        // runs.
        EXPECT_EQ(f.adapters_of("bob"), ProviderChoices{});
        EXPECT_EQ(f.sent->count(kProvidersChanged), c.applied ? 1u : 0u);
        EXPECT_EQ(f.coordinators.take(false), c.price_wakes);
        EXPECT_EQ(f.coordinators.take(true), c.depth_wakes);
    }
}

TEST(AdapterProviderOwner, AChangeWhoseRequesterStoppedWaitingIsNotApplied) {
    OwnerApp f;
    ASSERT_TRUE(
        test_support::run_scenario(f.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            f.queue = mds::new_adapter_market_data_queue(ex, {f.paths, f.app}, f.executor);
            // A plain read goes first and its job is held back, so the owner is busy and the
            // change that follows has to wait in the queue.
            auto first = async::spawn(ex, f.request(std::nullopt));
            CO_EXPECT(co_await f.executor->wait_for_jobs(1));
            auto gone =
                async::spawn(ex, f.request(mds::AdapterMarketDataChange{"cqg", "cqg-2", "cqg-1"}));
            co_await async::sleep_for(1ms);  // admitted behind the running read
            // Aborted while still queued, before the owner has started on it. An abort after its
            // job had begun would be a different case.
            gone.abort();
            co_await async::sleep_for(1ms);
            // Only now can the owner finish the read and turn to the next entry, whose requester
            // is gone.
            f.executor->run_next();
            auto read = co_await first.join();
            EXPECT_TRUE(read && *read);
            // Gives the owner a further second of virtual time to start the change, so that an
            // empty executor means it was passed over and not merely late.
            co_await async::sleep_for(1s);
            EXPECT_EQ(f.executor->pending(), 0u) << "the abandoned change ran";
        }));
    EXPECT_EQ(f.saved_file().find("cqg-2"), std::string::npos);
    // The read did take effect: it put the default of each type into the program, and cqg is still
    // cqg-1.
    EXPECT_EQ(f.adapters_of("alice"), (ProviderChoices{{"cqg", "cqg-1"}, {"vkm", "vkm-1"}}));
}

// The product edit on real threads, with the catalogue's queue over alice's real folder and the
// runtime configuration.
struct EditApp {
    // The states are managed before the catalogue is built on the same app, and the configuration
    // and alice's products are in place before she signs in. No request is made here, so a test
    // decides itself, through prime or its own first command, when the provider defaults are
    // taken.
    EditApp() {
        auto& app = harness.app;
        app.manage(lifecycle);
        app.manage(session);
        app.manage(providers);
        app.manage(recording_bus(sent));
        test_support::manage_market_data_cache_states(app);
        app.manage(config);
        app.manage(std::make_shared<infra::persistence::AppPaths>(
            temp.path() / "config", temp.path() / "data",
            [] { return std::optional<std::string>("alice"); }));
        catalog = test_support::manage_own_catalogue(app, harness.runtime.executor(), temp.path());
        domain::config_dm::RuntimeConfig runtime_config;
        // The only instance, so it is the provider that choose_cqg names in every edit. A test
        // that needs more instances stores another configuration before its first read.
        runtime_config.adapter_instances = {provider_instance("cqg-1", "cqg")};
        config->store_config(std::move(runtime_config));
        domain::metadata_dm::HalvoContractsFile products;
        // Enough products for the largest accepted edit to name a different one each time: P0 to
        // P1999.
        for (int i = 0; i < 2000; ++i) {
            domain::metadata_dm::HalvoProduct product;
            product.id = "CME\\P" + std::to_string(i);
            product.mappings = {{"cqg", "CME", "P" + std::to_string(i)}};
            products.products.push_back(std::move(product));
        }
        test_support::write_own_catalogue(app, "alice", products);
        EXPECT_TRUE(session->try_begin({"alice", "tok-1", {}}));
    }

    // What a window does first once signed in: the catalogue read, which takes the adapter table
    // and mirrors its defaults into the program; the notice and wake-ups of that mirror are
    // taken out, so that what an edit does is all that is seen.
    void prime() {
        auto read = harness.runtime.block_on(
            services::metadata_services::request_reply_with_session(harness.app));
        // A failed assertion here returns from prime only and not from the test that called it,
        // which then goes on unprimed with the failure recorded.
        ASSERT_TRUE(read);
        ASSERT_TRUE(*read) << key_or_code(read->error());
        (void)coordinators.take(false);
        (void)coordinators.take(true);
        std::lock_guard lock(sent->mutex);
        sent->events.clear();
    }

    // Each edit names its own product by a key that is itself JSON text: i = 1 gives
    // ["halvo","CME","P1"]. The empty expected value says that no provider was chosen before, so
    // the list fits only products without a choice. A count of 0 gives an empty list.
    static std::vector<ProductMarketDataProviderEdit> choose_cqg(int count) {
        std::vector<ProductMarketDataProviderEdit> edits;
        for (int i = 0; i < count; ++i)
            edits.push_back({R"(["halvo","CME","P)" + std::to_string(i) + R"("])", std::nullopt,
                             std::string("cqg-1")});
        return edits;
    }

    // Blocks until the edit has answered. A failure of the run itself is recorded and turned into
    // an MD2003 error, so callers deal with one Result only.
    ozmira_shared::Result<ProviderChoices> edit(std::vector<ProductMarketDataProviderEdit> edits) {
        auto done = harness.runtime.block_on(
            mds::set_product_market_data_providers(harness.app, std::move(edits), own_catalogue));
        EXPECT_TRUE(done);
        if (!done) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MD2003"));
        return std::move(*done);
    }
    // The choices made per product, as opposed to the per-adapter table that OwnerApp::adapters_of
    // reads.
    ProviderChoices products_of(std::string_view user) {
        return state::metadata_state::product_market_data_snapshot(*providers, user).products;
    }

    ozmira_shared::testing::TempFolder temp;
    command_frame_test::CommandHarness harness;
    // Must come before session, which is built on its transition gate.
    std::shared_ptr<services::application_services::AppLifecycleCoordinator> lifecycle =
        std::make_shared<services::application_services::AppLifecycleCoordinator>();
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate());
    std::shared_ptr<state::metadata_state::ProductMarketDataState> providers =
        std::make_shared<state::metadata_state::ProductMarketDataState>();
    std::shared_ptr<SentEvents> sent = std::make_shared<SentEvents>();
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
    // Empty until the constructor body fills it, because building it needs the app with its states
    // already managed.
    test_support::OwnCatalogue catalog;
    HeldCoordinators coordinators{harness.app};
};

TEST(ProductProviderEdit, TakesOneToTwoThousandEditsAndRefusesOthersBeforeTheSession) {
    EditApp f;
    f.session->end("tok-1");  // a refusal of the count must not need a session
    // The two counts just outside the accepted range of 1 to 2000.
    for (const int count : {0, 2001}) {
        SCOPED_TRACE(count);
        auto refused = f.edit(EditApp::choose_cqg(count));
        ASSERT_FALSE(refused);
        EXPECT_EQ(key_or_code(refused.error()), "PC0001.invalidRequest");
    }
    // An acceptable count now gets as far as the session check and fails there. Together with the
    // loop above this shows the order: count first, session second.
    auto no_session = f.edit(EditApp::choose_cqg(1));
    ASSERT_FALSE(no_session);
    EXPECT_EQ(no_session.error().error_code, "US0002");

    ASSERT_TRUE(f.session->try_begin({"alice", "tok-2", {}}));
    // Needed after the new sign-in: without it, the notice and wake-ups of the defaults could be
    // mixed with those of the edit counted below.
    f.prime();
    auto applied = f.edit(EditApp::choose_cqg(2000));
    ASSERT_TRUE(applied) << key_or_code(applied.error());
    EXPECT_EQ(applied->size(), 2000u);
    EXPECT_EQ(f.products_of("alice"), *applied);
    // The 2000 edits are applied as one change: one event, and one request for each coordinator.
    EXPECT_EQ(f.sent->count(kProvidersChanged), 1u);
    EXPECT_EQ(f.coordinators.take(false), 1);
    EXPECT_EQ(f.coordinators.take(true), 1);
}

// Through the command layer: "edits" is read as it came, so anything but a list of edits is the
// edit's own refusal; the single edit is a list of one; the read answers the user's choices.
TEST(ProductProviderEdit, TheCommandsReadTheirEditsAndAnswerTheUsersChoices) {
    EditApp f;
    // In turn: a number, a single edit outside a list, a product that is no string, an edit
    // without a product, an empty list, and null. Each is spliced unquoted into the arguments, so
    // it arrives as that JSON value and not as text.
    const std::vector<std::string> not_edits = {"5",
                                                R"({"product":"[\"halvo\",\"CME\",\"P1\"]"})",
                                                R"([{"product":7}])",
                                                R"([{"expected":null}])",
                                                "[]",
                                                "null"};
    f.prime();
    for (const auto& edits : not_edits) {
        SCOPED_TRACE(edits);
        const auto answer = f.harness.call(command_frame_test::invocation(
            "set_product_market_data_providers", R"({"edits":)" + edits + "}"));
        EXPECT_FALSE(answer.ok) << answer;
        EXPECT_NE(answer.json.find(R"("errorKey":"PC0001.invalidRequest")"), std::string::npos)
            << answer;
    }
    // The product key is JSON inside a JSON string, hence the escaped quotes. The null for
    // "expected" matches because none of the refused calls above left a choice for P1.
    const auto one = f.harness.call(command_frame_test::invocation(
        "set_product_market_data_provider",
        R"({"product":"[\"halvo\",\"CME\",\"P1\"]","expected":null,"provider":"cqg-1"})"));
    // Compared as a whole, so a choice left behind by one of the refused edits would show up here
    // as an extra entry.
    const command_frame_test::CommandAnswer chosen{
        true, R"({"result":{"[\"halvo\",\"CME\",\"P1\"]":"cqg-1"}})"};
    EXPECT_EQ(one, chosen);
    EXPECT_EQ(f.harness.call(command_frame_test::invocation("get_product_market_data_providers")),
              chosen);
    f.session->end("tok-1");
    const auto signed_out =
        f.harness.call(command_frame_test::invocation("get_product_market_data_providers"));
    EXPECT_FALSE(signed_out.ok);
    // Checks the start of the text, so the error code must also be the first field of the answer.
    EXPECT_TRUE(signed_out.json.starts_with(R"({"errorCode":"US0002")")) << signed_out;
}

// The adapter provider rows through the command layer, over the program's queue and the user's
// real file: the first read gives each data type its first configured instance and writes the
// file; a change quotes the provider it replaces; refusals leave the file as it was.
TEST(AdapterProviderCommands, TheRowsReadAndChangeTheUsersFile) {
    EditApp f;
    // Replaces the constructor's configuration. vkm-a stands before vkm-b and so becomes the vkm
    // default; the tt instance gets no row in the table. It has to be stored before the first
    // command, because that read writes the defaults to the file. For the same reason prime is not
    // called here.
    domain::config_dm::RuntimeConfig configured;
    configured.adapter_instances = {
        provider_instance("vkm-a", "vkm"), provider_instance("vkm-b", "vkm"),
        provider_instance("cqg-c", "cqg"), provider_instance("tt-d", "tt")};
    f.config->store_config(std::move(configured));
    const auto file = f.temp.path() / "config" / "alice" / "adapter_market_data.json";
    // Opens the file again at each call, so every step sees what is on disk after its own command.
    const auto file_text = [&] {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    struct Step {
        std::string name;
        std::string command;
        std::string args;
        // The first character decides how it is checked: "{" means success and a comparison of the
        // whole answer, anything else is searched for in the error. It must not be empty.
        std::string answer;  // the table's JSON, or the refusal's key
        std::string stored;  // what the file then holds for vkm
    };
    // The steps share one program and one file, so their order matters. The third moves vkm from
    // vkm-a to vkm-b; the fourth sends the same change and is stale because it still expects
    // vkm-a. The last three refusals expect vkm-b correctly, so they fail for the provider they
    // name or leave out, not for staleness.
    const std::vector<Step> steps = {
        {"the first read takes the defaults", "get_adapter_market_data_providers", "{}",
         R"({"cqg":"cqg-c","vkm":"vkm-a"})", "vkm-a"},
        {"a read again", "get_adapter_market_data_providers", "{}",
         R"({"cqg":"cqg-c","vkm":"vkm-a"})", "vkm-a"},
        {"a change from the shown choice", "set_adapter_market_data_provider",
         R"({"adapter":"vkm","expected":"vkm-a","provider":"vkm-b"})",
         R"({"cqg":"cqg-c","vkm":"vkm-b"})", "vkm-b"},
        {"the same change again", "set_adapter_market_data_provider",
         R"({"adapter":"vkm","expected":"vkm-a","provider":"vkm-b"})", "PC0001.staleEdit", "vkm-b"},
        {"no choice shown where the defaults made one", "set_adapter_market_data_provider",
         R"({"adapter":"vkm","expected":null,"provider":"vkm-a"})", "PC0001.staleEdit", "vkm-b"},
        {"a TT instance", "set_adapter_market_data_provider",
         R"({"adapter":"vkm","expected":"vkm-b","provider":"tt-d"})", "PC0001.providerUnavailable",
         "vkm-b"},
        {"an instance of another type", "set_adapter_market_data_provider",
         R"({"adapter":"vkm","expected":"vkm-b","provider":"cqg-c"})", "PC0001.providerUnavailable",
         "vkm-b"},
        {"no provider named", "set_adapter_market_data_provider",
         R"({"adapter":"vkm","expected":"vkm-b"})", "invalid args", "vkm-b"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto answer = f.harness.call(command_frame_test::invocation(step.command, step.args));
        if (step.answer.front() == '{') {
            EXPECT_EQ(answer, (command_frame_test::CommandAnswer{
                                  true, R"({"result":)" + step.answer + "}"}));
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_NE(answer.json.find(step.answer), std::string::npos) << answer;
        }
        // Checked after refusals too, which shows that they left the file alone. The pattern
        // includes the space after the colon, so it depends on how the file is laid out.
        EXPECT_NE(file_text().find(R"("vkm": ")" + step.stored + R"(")"), std::string::npos)
            << file_text();
    }
    f.session->end("tok-1");
    const auto signed_out =
        f.harness.call(command_frame_test::invocation("get_adapter_market_data_providers"));
    EXPECT_FALSE(signed_out.ok);
    EXPECT_TRUE(signed_out.json.starts_with(R"({"errorCode":"US0002")")) << signed_out;
}

// The change comes while the edit waits for the catalogue: the edit runs up to its first wait,
// and only then, on the same strand, the change is made; the edit applies nothing.
TEST(ProductProviderEdit, ASessionOrCatalogueChangedDuringTheWaitAppliesNothing) {
    struct Case {
        std::string name;
        // Receives the case's own fixture, as each case builds a new one.
        std::function<void(EditApp&)> meanwhile;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        // The catalogue's own request notices the new session first.
        {"signed out and in again",
         [](EditApp& f) {
             f.session->end("tok-1");
             EXPECT_TRUE(f.session->try_begin({"alice", "tok-2", {}}));
         },
         "US0002"},
        {"a new catalogue instance", [](EditApp& f) { f.catalog.note_change_elsewhere(); },
         "PC0001.staleEdit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditApp f;
        // Done before the edit starts, so that the defaults are already in the program and do not
        // move the provider table during the edit.
        f.prime();
        auto answered = f.harness.runtime.block_on(
            async::co_invoke([&]() -> asio::awaitable<ozmira_shared::Result<ProviderChoices>> {
                // Nothing signals this, so change_body cannot finish after making its change, and
                // select can be won only by the edit.
                async::Notify never;
                // Kept in a named variable because the coroutine reaches its captures through the
                // lambda object, which must live as long as the coroutine does.
                auto change_body = [&]() -> asio::awaitable<void> {
                    c.meanwhile(f);
                    co_await never.notified();
                };
                // Creating the coroutine runs none of it yet; it starts inside select.
                auto edit = mds::set_product_market_data_providers(
                    f.harness.app, EditApp::choose_cqg(3), own_catalogue);
                auto change = change_body();
                // The edit has to be the first argument. The other way round, the session or
                // catalogue would change before the edit had noted either, and there would be
                // nothing stale to refuse.
                auto which = co_await async::select(std::move(edit), std::move(change));
                // Would mean that the change side ended first. MD2003 is the refusal of neither
                // case, so the test would then fail.
                if (which.index() != 0)
                    co_return ozmira_shared::Err(
                        ozmira_shared::error::api_error_from_code("MD2003"));
                co_return std::get<0>(std::move(which));
            }));
        ASSERT_TRUE(answered);
        ASSERT_FALSE(*answered);
        EXPECT_EQ(key_or_code(answered->error()), c.refusal);
        EXPECT_EQ(f.products_of("alice"), ProviderChoices{});
        EXPECT_EQ(f.sent->count(kProvidersChanged), 0u);
        EXPECT_EQ(f.coordinators.take(false), 0);
    }
}

// A queued provider change's fence, captured after the set-up: it passes while nothing moved, and
// each of the session, the catalogue and the provider table moving alone makes the change stale.
TEST(ProductProviderEdit, TheQueuedChangesFenceRefusesWhateverMovedSinceItsCapture) {
    struct Case {
        std::string name;
        std::function<void(EditApp&)> meanwhile;
        std::string answer;  // "" passes
    };
    // Signing out alone leaves no session and gives "US0002". Signing in again gives a session,
    // even the same user's, but not the captured one, so the answer is "PC0001.staleEdit".
    const std::vector<Case> cases = {
        {"nothing moved", [](EditApp&) {}, ""},
        {"signed out", [](EditApp& f) { f.session->end("tok-1"); }, "US0002"},
        {"signed out and in again",
         [](EditApp& f) {
             f.session->end("tok-1");
             EXPECT_TRUE(f.session->try_begin({"alice", "tok-2", {}}));
         },
         "PC0001.staleEdit"},
        {"a new catalogue instance", [](EditApp& f) { f.catalog.note_change_elsewhere(); },
         "PC0001.staleEdit"},
        {"the provider table changed",
         [](EditApp& f) {
             // The new table must be accepted, or the revision would not move and the case would
             // test nothing.
             EXPECT_TRUE(state::metadata_state::product_market_data_set_adapter_providers(
                 *f.providers, "alice", ProviderChoices{{"cqg", "cqg-1"}}, f.harness.app));
         },
         "PC0001.staleEdit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditApp f;
        const auto captured = state::auth_state::session_state_handle(f.harness.app);
        ASSERT_TRUE(captured);
        // Session and revision are both captured before meanwhile runs; taken afterwards they
        // would match the changed state and every case would pass the fence.
        const auto revision =
            state::metadata_state::product_market_data_current_revision(*f.providers);
        c.meanwhile(f);
        const auto checked =
            state::auth_state::queue_session_stale_edit_check(f.harness.app, *captured, revision);
        // A pass is turned into the empty string, so passing and refused cases are compared in the
        // same way.
        EXPECT_EQ(checked ? std::string() : key_or_code(checked.error()), c.answer);
    }
}

}  // namespace
}  // namespace ozmira_halvo::market_data_commands_test
