// The worker's stop against the CQG simulator: a server that closes the session right before the
// shutdown leaves a runtime in its tail (registry entry cleared, accounts still to be marked), and
// the stop must not let the session context and the account state go before that tail is done.
// Under ThreadSanitizer a tail that outlived them would be reported.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "adapters/cqg/services/lifecycle/runner.hpp"
#include "adapters/cqg/services/session/cqg_connect.hpp"
#include "cqg_sim.hpp"
#include "ozmira_shared/async/async.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sim = ozmira_sim::cqg;
using ozmira_shared::nats::nats_payload::AuthLoginRequest;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;

sim::SimScenario cqe_scenario() {
    return sim::logon_scenario("tok-e", {{7, "ACC-7", true}, {9, "ACC-9", true}});
}

std::string cqe_account_states(tessaro::state::accounts::account_state::AccountStateStore& store) {
    using Status = ozmira_shared::domain::accounts::AccountDataStatus;
    std::string out;
    for (const auto& record : store.lock_account_state().snapshot_account_store().records) {
        if (!out.empty()) out += ' ';
        out += record.account_id + ":" +
               (record.status == Status::disconnected ? "disconnected" : "connected");
    }
    return out;
}

struct CqeRow {
    std::string name;
    // Whether the stop comes only once the runtime has left the registry by itself (the server's
    // close ended it), or at once, racing that end.
    bool after_registry_cleared;
};

TEST(CqgRuntimeEnd, TheStopWaitsForTheTailOfARuntimeThatEndedByItself) {
    const std::vector<CqeRow> rows = {
        {"ended by itself before the stop", true},
        {"closing while the stop runs", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim::SimOptions options;
        options.tls = false;
        sim::CqgSim server(cqe_scenario(), options);
        async::Runtime rt;
        auto ran =
            rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::optional<std::string>> {
                // What the runner owns for its run; all of it goes when this frame ends.
                session::CqgSessionContext context(co_await asio::this_coro::executor);
                async::SteadyClock steady;
                tessaro::state::accounts::account_state::AccountStateStore store{steady};
                tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
                tessaro::adapters::cqg::api::connection::NoCqgServerMsgPublishers publishers;
                const session::CqgConnectServices services{
                    context, async::SystemWallClock::instance(), publishers, feed, store, nullptr,
                    nullptr};
                AuthLoginRequest request;
                request.username = "eve";
                request.password = "pw";
                // Named first: g++ 12 destroys a temporary of a full expression with a co_await
                // twice.
                const NetworkEndpoint endpoint{server.url(), 0};
                auto login =
                    co_await session::connect_cqg_session(services, request, endpoint, "cqg-e");
                if (!login) co_return login.error().error_msg;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (cqe_account_states(store) != "ACC-7:connected ACC-9:connected") {
                    if (std::chrono::steady_clock::now() > until)
                        co_return "accounts never registered";
                    co_await async::sleep_for(std::chrono::milliseconds(5));
                }

                server.push({{sim::SimClose{1000, "bye"}}});
                for (bool current = row.after_registry_cleared; current;) {
                    auto handles = co_await session::current_cqg_session_handles(context);
                    current = handles.has_value();
                    if (std::chrono::steady_clock::now() > until) co_return "still current";
                    if (current) co_await async::sleep_for(std::chrono::milliseconds(1));
                }
                // The runner's stop.
                const bool ended = co_await tessaro::adapters::cqg::services::lifecycle::runner::
                    stop_cqg_adapter_sessions(context);
                if (!ended) co_return "a runtime did not end";
                // The tail is done before the stop returns: nothing of it is left to run.
                std::optional<std::string> outcome;
                std::string states = cqe_account_states(store);
                if (states != "ACC-7:disconnected ACC-9:disconnected")
                    outcome = "accounts " + states;
                co_return outcome;
            }));
        ASSERT_TRUE(ran);
        EXPECT_EQ(*ran, std::nullopt);
    }
}

}  // namespace
