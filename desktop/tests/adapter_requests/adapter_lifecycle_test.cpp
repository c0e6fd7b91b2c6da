// The connect and disconnect of a broker connection: a connect takes a snapshot and a login place
// (three run at once, sixteen wait at most 30 s while their session and adapter revision hold),
// then a place in "adapter_connections", the route fence's step and the owned wait, 280 s for a
// CTP connection, 120 s otherwise; a disconnect takes neither snapshot nor place. Virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "adapter_request_rig.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"

namespace ozmira_halvo {
namespace {

using namespace std::chrono_literals;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using services::config_services::run_connection_lifecycle_operation;
using test_support::AdapterRequestRig;
using test_support::outcome_key;
using test_support::ScriptedAnswer;

// Runs a connect or disconnect of `id` in a task of its own; journals "<id> <key> @<ms>" when it
// returns.
void spawn_lifecycle(AdapterRequestRig& rig, const boost::asio::any_io_executor& executor,
                     std::string id, bool connect) {
    ozmira_shared::async::spawn(
        executor, ozmira_shared::async::co_invoke([&rig, id = std::move(id),
                                                   connect]() -> boost::asio::awaitable<void> {
            std::string connection = id;
            auto got = co_await run_connection_lifecycle_operation(rig.app, std::move(connection),
                                                                   std::nullopt, connect);
            std::string text = outcome_key(got);
            if (got && got->connection_id != id) text = "another record";
            rig.journal->add(id + " " + text + " @" + std::to_string(rig.vt.now().count()));
        }))
        .detach();
}

// The coordinator answers every connect or disconnect with the connection's record after the
// delay its id is given (none: at once).
void answer_with_records(AdapterRequestRig& rig,
                         std::map<std::string, std::chrono::milliseconds> delays) {
    rig.coordinator->script = [delays = std::move(delays)](const auto& request) {
        BrokerConnectionRecord record;
        record.connection_id =
            dtos::broker_connection_dtos::connected_connection_id(request).value_or("");
        const auto delay = delays.find(record.connection_id);
        return ScriptedAnswer{delay == delays.end() ? 0ms : delay->second, record};
    };
}

TEST(ConnectionLifecycle, AFourthConnectWaitsForALoginPlaceAtMostThirtySeconds) {
    struct Case {
        const char* name;
        std::chrono::seconds first_three;  // how long each of the first three logins takes
        std::string fourth;
    };
    const Case cases[] = {
        {"a place frees within 30 s", 10s, "d ok @10000"},
        {"no place within 30 s", 40s, "d AM0001.busy @30000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(false);
        rig.sign_in();
        answer_with_records(rig,
                            {{"a", c.first_three}, {"b", c.first_three}, {"c", c.first_three}});
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            for (const char* id : {"a", "b", "c"}) spawn_lifecycle(rig, executor, id, true);
            CO_EXPECT(co_await rig.journal->wait_for_count(6));  // three snapshots, three logins
            spawn_lifecycle(rig, executor, "d", true);
            CO_EXPECT(co_await rig.journal->wait_for(c.fourth));
            CO_EXPECT(co_await rig.journal->wait_for("c ok @" +
                                                     std::to_string(c.first_three.count() * 1000)));
        }));
        // Every login place is back.
        EXPECT_EQ(rig.login_places->running_places().available_permits(), 3u);
        EXPECT_EQ(rig.login_places->waiting_places().available_permits(), 16u);
    }
}

TEST(ConnectionLifecycle, ASeventeenthWaitingLoginIsRefusedAtOnce) {
    AdapterRequestRig rig(false);
    rig.sign_in();
    // Every login takes 20 s.
    std::map<std::string, std::chrono::milliseconds> delays;
    for (int i = 0; i < 3; ++i) delays["run" + std::to_string(i)] = 20s;
    for (int i = 0; i < 16; ++i) delays["wait" + std::to_string(i)] = 20s;
    answer_with_records(rig, delays);
    ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) spawn_lifecycle(rig, executor, "run" + std::to_string(i), true);
        // The three run before the others come: a login that runs at once also passes through a
        // waiting place.
        for (const char* run : {"run0", "run1", "run2"}) {
            CO_EXPECT(
                co_await rig.journal->wait_for(std::string("coordinator connect ") + run + "@1"));
        }
        for (int i = 0; i < 16; ++i)
            spawn_lifecycle(rig, executor, "wait" + std::to_string(i), true);
        co_await ozmira_shared::async::sleep_for(1s);
        EXPECT_EQ(rig.login_places->waiting_places().available_permits(), 0u);
        spawn_lifecycle(rig, executor, "late", true);
        CO_EXPECT(co_await rig.journal->wait_for("late AM0001.busy @1000"));
    }));
}

TEST(ConnectionLifecycle, AWaitingConnectEndsWhenItsSessionOrRevisionMoves) {
    struct Case {
        const char* name;
        std::function<void(AdapterRequestRig&)> change;
    };
    const Case cases[] = {
        {"a logout", [](AdapterRequestRig& rig) { rig.session->end_for_logout(); }},
        {"the instance's adapter revision moves",
         [](AdapterRequestRig& rig) { (void)rig.connections->begin_adapter_revision("d"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(false);
        rig.sign_in();
        answer_with_records(rig, {{"a", 60s}, {"b", 60s}, {"c", 60s}});
        std::chrono::milliseconds ended{};
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            for (const char* id : {"a", "b", "c", "d"}) spawn_lifecycle(rig, executor, id, true);
            co_await ozmira_shared::async::sleep_for(5s);
            c.change(rig);
            const auto changed = rig.vt.now();
            bool seen = false;
            while (!seen) {
                co_await ozmira_shared::async::sleep_for(10ms);
                for (const auto& e : rig.journal->events())
                    if (e.starts_with("d AM0001.staleEdit")) seen = true;
                if (rig.vt.now() - changed > 1s) break;
            }
            CO_EXPECT(seen);
            ended = rig.vt.now() - changed;
        }));
        EXPECT_LE(ended, 60ms);
        EXPECT_FALSE(rig.journal->contains("coordinator connect d@1"));
    }
}

TEST(ConnectionLifecycle, ADisconnectTakesNeitherSnapshotNorLoginPlace) {
    AdapterRequestRig rig(false);
    rig.sign_in();
    answer_with_records(rig, {{"a", 60s}, {"b", 60s}, {"c", 60s}});
    ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
        for (const char* id : {"a", "b", "c"}) spawn_lifecycle(rig, executor, id, true);
        CO_EXPECT(co_await rig.journal->wait_for_count(6));
        const auto snapshots = rig.journal->count("management alice");
        spawn_lifecycle(rig, executor, "d", false);
        CO_EXPECT(co_await rig.journal->wait_for("d ok @0"));
        EXPECT_EQ(rig.journal->count("management alice"), snapshots);
        CO_EXPECT(co_await rig.journal->wait_for("c ok @60000"));
    }));
    EXPECT_TRUE(rig.journal->contains("coordinator disconnect d@1"));
}

TEST(ConnectionLifecycle, TheOwnedWaitOfACtpConnectionIsLonger) {
    struct Case {
        TessaroKind kind;
        std::string expected;
    };
    const Case cases[] = {{TessaroKind::ctp, "x ok @200000"},
                          {TessaroKind::cqg, "x AM0001.outcomeUnknown @120000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        AdapterRequestRig rig(false);
        rig.sign_in();
        BrokerConnectionRecord stored;
        stored.connection_id = "x";
        stored.adapter_kind = c.kind;
        stored.broker_username = "trader";
        rig.records->upsert(stored);
        answer_with_records(rig, {{"x", 200s}});
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            spawn_lifecycle(rig, executor, "x", true);
            CO_EXPECT(co_await rig.journal->wait_for(c.expected));
            // The coordinator's work goes on past the caller's deadline.
            CO_EXPECT(co_await rig.journal->wait_for("coordinator done"));
        }));
        EXPECT_EQ(rig.login_places->running_places().available_permits(), 3u);
    }
}

TEST(ConnectionLifecycle, RefusalsBeforeTheHandOverGiveTheLoginPlaceBack) {
    struct Case {
        const char* name;
        std::string id;
        bool signed_in;
        std::string expected;
    };
    const Case cases[] = {
        {"nobody signed in", "a", false, "US0002"},
        // The fence's step refuses a connection id that names nothing.
        {"a blank connection id", "  ", true, "AM0001.invalidConfiguration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(false);
        if (c.signed_in) rig.sign_in();
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            spawn_lifecycle(rig, executor, c.id, true);
            CO_EXPECT(co_await rig.journal->wait_for(c.id + " " + c.expected + " @0"));
        }));
        EXPECT_EQ(rig.login_places->running_places().available_permits(), 3u);
        EXPECT_EQ(rig.login_places->waiting_places().available_permits(), 16u);
        for (const auto& e : rig.journal->events()) EXPECT_FALSE(e.starts_with("coordinator")) << e;
    }
}

// A disconnect whose reply is lost (the queue's owner went with the request unanswered) tells the
// windows through the route fence: the connection's route advances once more and, while its user
// is still signed in and the disconnect's adapter revision is still the connection's newest, the
// connection it left invalidated is marked "failed", as no runtime is known to be behind it.
TEST(ConnectionLifecycle, ALostDisconnectReplyMarksTheConnectionItLeftFailed) {
    using dtos::broker_connection_dtos::AdapterRuntimePhase;
    struct Case {
        const char* name;
        std::function<void(AdapterRequestRig&)> meanwhile;  // before the reply is lost
        AdapterRuntimePhase expected;
    };
    const Case cases[] = {
        {"signed in throughout", [](AdapterRequestRig&) {}, AdapterRuntimePhase::failed},
        {"signed out meanwhile", [](AdapterRequestRig& rig) { rig.session->end_for_logout(); },
         AdapterRuntimePhase::loaded},
        {"a newer adapter revision meanwhile",
         [](AdapterRequestRig& rig) { (void)rig.connections->begin_adapter_revision("d"); },
         AdapterRuntimePhase::loaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(false, 64, true, {}, /*unserved_connections=*/true);
        rig.sign_in();
        rig.runtime->put_value("d", AdapterRuntimePhase::loaded);
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            spawn_lifecycle(rig, executor, "d", false);
            auto taken = co_await rig.connection_requests.recv();
            CO_EXPECT(taken.has_value());
            c.meanwhile(rig);
            taken.reset();
            CO_EXPECT(co_await rig.journal->wait_for("d AM0001.outcomeUnknown @0"));
        }));
        EXPECT_EQ(rig.runtime->value_for_key("d"), c.expected);
        EXPECT_EQ(rig.fence->route_revision("d"), 2u) << "the disconnect's step, then the notice";
        EXPECT_EQ(rig.journal->count("event adapter-management-changed"), 1u);
    }
}

}  // namespace
}  // namespace ozmira_halvo
