// The requests of the "adapter_connections" queue: the connections each holds, the deadlines its
// submitter waits with, and a connect's login place, held until the connect ends whoever waits.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::domain::broker_connection_dm {
namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace mgmt = dtos::broker_connection_dtos;
using mgmt::AdapterConnectionReply;
using mgmt::AdapterConnectionRequest;
using mgmt::ConnectRequest;
using mgmt::DisconnectRequest;
using mgmt::LifecycleRequest;
using mgmt::ManagementRequest;
using namespace std::chrono_literals;
using test_support::Journal;
using test_support::VirtualRuntime;

// Both alternatives carry a config in which only `connection_id` is set, so a key found for a
// create or an update can only come from inside the nested instance.
mgmt::AdapterManagementMutation instance_change(bool create, std::string id) {
    domain::config_dm::AdapterInstanceConfig instance;
    instance.connection_id = std::move(id);
    if (create) return mgmt::CreateAdapterInstance{1, instance, std::nullopt};
    return mgmt::UpdateAdapterInstance{1, instance, std::nullopt};
}

AdapterConnectionRequest management(mgmt::AdapterManagementMutation mutation) {
    return ManagementRequest{"alice", "s", std::move(mutation)};
}

// A held connection is reported by its id. A request that names no particular connection yields an
// empty optional, which does not compare equal to an empty list.
TEST(AdapterConnectionRequests, EachKindHoldsTheConnectionsItNames) {
    struct KeyCase {
        const char* name;
        AdapterConnectionRequest request;
        // EXPECT_EQ compares whether both optionals hold a value, then the ids element by element,
        // so the order of the ids counts too.
        std::optional<std::vector<std::string>> keys;
    };
    std::vector<KeyCase> cases;
    // The last member, `{}`, is the login place, left empty here because the key depends on the
    // connection id alone.
    cases.push_back({"connect", ConnectRequest{"c1", "r", "s", 1, {}}, {{"c1"}}});
    cases.push_back({"disconnect", DisconnectRequest{"c2", "s"}, {{"c2"}}});
    cases.push_back({"retire all", AdapterConnectionRequest::retire_all(), std::nullopt});
    // The id sits in the nested event, next to an adapter kind and a number; the key must be "c3",
    // not "cqg" or the outer "s".
    cases.push_back({"lifecycle", LifecycleRequest{{4, "cqg", "c3", true}, "s", 2}, {{"c3"}}});
    cases.push_back({"set load products on login",
                     management(mgmt::SetLoadProductsOnLogin{1, "m1", true}),
                     {{"m1"}}});
    cases.push_back(
        {"set load on login", management(mgmt::SetLoadOnLogin{1, "m2", false}), {{"m2"}}});
    cases.push_back({"create", management(instance_change(true, "m3")), {{"m3"}}});
    cases.push_back({"update", management(instance_change(false, "m4")), {{"m4"}}});
    cases.push_back({"delete", management(mgmt::DeleteAdapterInstance{1, "m5"}), {{"m5"}}});
    // One request naming three connections gives one key list of three, in the order in which the
    // request names them.
    cases.push_back({"delete many",
                     management(mgmt::DeleteAdapterInstances{1, {"m6", "m7", "m8"}}),
                     {{"m6", "m7", "m8"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adapter_connection_request_key(c.request), c.keys);
    }
}

// The longer reply deadline needs two things at once: a connect or disconnect request, and a
// stored kind of ctp. The cases vary one while keeping the other, so a rule that looked at only
// one of them would fail.
TEST(AdapterConnectionRequests, OnlyAConnectOrDisconnectOfAStoredCtpConnectionWaitsLonger) {
    struct DeadlineCase {
        const char* name;
        AdapterConnectionRequest request;
        std::optional<TessaroKind> stored;
        std::chrono::seconds reply;
    };
    std::vector<DeadlineCase> cases;
    cases.push_back({"connect, ctp", ConnectRequest{"c", "", "s", 1, {}}, TessaroKind::ctp, 280s});
    cases.push_back({"disconnect, ctp", DisconnectRequest{"c", "s"}, TessaroKind::ctp, 280s});
    cases.push_back({"connect, cqg", ConnectRequest{"c", "", "s", 1, {}}, TessaroKind::cqg, 120s});
    cases.push_back({"connect, vkm", ConnectRequest{"c", "", "s", 1, {}}, TessaroKind::vkm, 120s});
    // Without a stored kind a disconnect gets the ordinary 120 s.
    cases.push_back({"disconnect, no record", DisconnectRequest{"c", "s"}, std::nullopt, 120s});
    // The event itself says "ctp" and so does the stored kind, yet the reply deadline stays at 120
    // s because the request is neither a connect nor a disconnect.
    cases.push_back({"lifecycle, ctp", LifecycleRequest{{1, "ctp", "c", true}, "s", 1},
                     TessaroKind::ctp, 120s});
    cases.push_back({"management, ctp", management(mgmt::DeleteAdapterInstance{1, "c"}),
                     TessaroKind::ctp, 120s});
    cases.push_back({"retire all", AdapterConnectionRequest::retire_all(), TessaroKind::ctp, 120s});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto deadlines = adapter_connection_deadlines(c.request, c.stored);
        // The admission deadline is 120 s in each case; only the reply deadline varies.
        EXPECT_EQ(deadlines.admission, 120s);
        EXPECT_EQ(deadlines.reply, c.reply);
    }
}

// A coordinator whose connects take as long as the test says, recording when each ends.
class SlowConnects final
    : public services::broker_connection_services::AdapterConnectionCoordinator {
public:
    // The runtime is kept by reference, so it has to outlive this object; the test declares it
    // before the coordinator for that reason.
    SlowConnects(std::shared_ptr<Journal> journal, const VirtualRuntime& vt)
        : journal_(std::move(journal)), vt_(vt) {}
    // Read with operator[], so an id that was not entered takes zero time and its connect ends
    // without a delay.
    std::map<std::string, async::Clock::duration> takes;  // by connection id

    // Handles connects only: std::get throws for another kind of request. The request is taken by
    // value and lives in the coroutine frame, which keeps the `connect` reference valid across the
    // sleep. The journal line is written before the reply is returned, so it appears even when the
    // submitter has stopped waiting.
    asio::awaitable<AdapterConnectionReply> apply(
        AdapterConnectionRequest request,
        services::broker_connection_services::AdapterListenerMap&) override {
        auto& connect = std::get<ConnectRequest>(request);
        co_await async::sleep_for(takes[connect.connection_id]);
        journal_->add("connected " + connect.connection_id + " @" +
                      std::to_string(vt_.now().count()));
        BrokerConnectionRecord record;
        record.connection_id = connect.connection_id;
        record.status = BrokerConnectionStatus::connected;
        co_return record;
    }

private:
    std::shared_ptr<Journal> journal_;
    const VirtualRuntime& vt_;
};

// Both connects start at virtual time 0 and take 200 s. The cqg submitter gives up at 120 s while
// its connect runs on, and the ctp submitter, allowed 280 s, still gets its record at 200 s.
TEST(AdapterConnectionRequests, ASubmittedConnectKeepsItsLoginPlaceUntilItEndsWhoeverWaits) {
    state::broker_connection_state::AdapterLoginState places;
    state::broker_connection_state::BrokerConnectionState records(
        std::make_shared<state::TransitionGate>());
    // The records must exist before the submits, since the stored kind decides how long each
    // submitter waits.
    for (auto [id, kind] :
         {std::pair{"ctp1", TessaroKind::ctp}, std::pair{"cqg1", TessaroKind::cqg}}) {
        BrokerConnectionRecord r;
        r.connection_id = id;
        r.adapter_kind = kind;
        records.upsert(r);
    }
    auto journal = std::make_shared<Journal>();
    VirtualRuntime vt;
    auto coordinator = std::make_shared<SlowConnects>(journal, vt);
    // 200 s lies between the two reply deadlines, 120 s and 280 s, so the same duration makes one
    // submitter time out and the other succeed.
    coordinator->takes = {{"ctp1", 200s}, {"cqg1", 200s}};
    std::shared_ptr<state::broker_connection_state::AdapterConnectionState> queue;
    ASSERT_TRUE(run_scenario(vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
        queue = services::broker_connection_services::new_adapter_connection_queue(
            ex,
            {coordinator,
             std::make_shared<services::broker_connection_services::AdapterListenerRegistry>()});
        for (const std::string id : {"ctp1", "cqg1"}) {
            // `id` is captured by copy because the loop variable ends with its iteration, while
            // the spawned task runs on; the objects captured by reference outlive the scenario.
            async::spawn(ex, async::co_invoke([&, id]() -> asio::awaitable<void> {
                             std::function<bool()> current = [] { return true; };
                             auto place = co_await places.take_login_place(std::move(current));
                             if (!place) co_return;
                             // Moving the place into the request hands its ownership over with the
                             // connect. Were it left in this coroutine, it would come back when
                             // the submitter gave up, while the login was still running.
                             ConnectRequest connect{id, "", "s", 1, std::move(*place)};
                             auto reply = co_await queue->submit(std::move(connect), records);
                             std::string outcome = reply ? "record" : *reply.error().error_key;
                             journal->add("reply " + id + " " + outcome + " @" +
                                          std::to_string(vt.now().count()));
                         }))
                .detach();
        }
        CO_EXPECT(co_await journal->wait_for("reply cqg1 AM0001.outcomeUnknown @120000"));
        // Two of the three running places are taken at 120 s, by ctp1 and by the abandoned cqg1,
        // which leaves one. A count of 2 would mean that the timeout had released a place.
        EXPECT_EQ(places.running_places().available_permits(), 1U)
            << "the connect whose caller gave up still holds its place";
        CO_EXPECT(co_await journal->wait_for("reply ctp1 record @200000"));
        // Both connects end at 200 s, which shows that requests for different connections run side
        // by side; one after the other, the second would end at 400 s.
        CO_EXPECT(co_await journal->wait_for("connected cqg1 @200000"));
        // The journal lines are written before the requests holding the places are destroyed, so
        // the short sleep lets both tasks finish before the permits are counted.
        co_await async::sleep_for(1ms);
        EXPECT_EQ(places.running_places().available_permits(),
                  state::broker_connection_state::kRunningLoginPlaces);
    }));
}

}  // namespace
}  // namespace ozmira_halvo::domain::broker_connection_dm
