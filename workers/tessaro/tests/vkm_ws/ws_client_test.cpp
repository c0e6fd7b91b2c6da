// The websocket client's connection life against the simulator: statuses, the first frame,
// heartbeats, reconnection, the TLS rebuild, the router's classified errors and stopping in each
// wait.
#include "ws_fixture.hpp"

namespace vkm_ws_test {
namespace {

using S = ConnectionStatus;
using R = ConnectionReasonCode;
using namespace std::chrono_literals;

// The members of a written frame, in order.
std::vector<std::string> member_names(const std::string& text) {
    // Text that doesn't parse, or isn't an object, gives an empty list, so a comparison with the
    // expected names fails instead of reading an absent object.
    std::vector<std::string> names;
    auto parsed = ozmira_shared::codec::parse_value(text);
    if (!parsed || !parsed->is_object()) return names;
    for (const auto& [name, value] : parsed->as_object()) names.push_back(name);
    return names;
}

// Unparsable text, an absent member and a member that isn't a string all give the same empty
// string, so an empty result doesn't say which case it was.
std::string member_text(const std::string& text, std::string_view name) {
    auto parsed = ozmira_shared::codec::parse_value(text);
    if (!parsed || !parsed->is_object()) return {};
    const Value* member = parsed->find(name);
    return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

class VkmWsClient : public VkmWsFixture {};

TEST_F(VkmWsClient, AuthenticatesFirstThenBeatsEveryTenSecondsOnlyWhileAuthenticated) {
    const std::string token = login();
    auto cfg = config(token);
    cfg.tls_connector = pinned_connector();
    // Read before the client starts. Virtual time stands still until the test moves it, so the
    // connection also happens at this instant and the beats fall due exactly 10, 20 and 30 s after
    // it.
    const auto started = clock->now();
    start(std::move(cfg));

    // The first frame is the authentication, with the token beside `data`.
    ASSERT_TRUE(sim.wait_for_ws_frames(1));
    const auto first = sim.ws_frames()[0].text;
    EXPECT_EQ(member_names(first),
              (std::vector<std::string>{"data", "event", "request_guid", "token"}));
    EXPECT_EQ(member_text(first, "event"), "session:authenticate");
    EXPECT_EQ(member_text(first, "token"), token);

    // The back end's "auth" makes the session authenticated under a new generation.
    ASSERT_TRUE(statuses.wait_for(2));
    // Entries compare by status and reason, not by time. The session is read after this wait
    // because it must already be authenticated once the second status is logged.
    EXPECT_EQ(statuses.entries(),
              (std::vector<StatusLog::Entry>{status(S::connecting), status(S::connected)}));
    EXPECT_EQ(session.read().generation, 1U);
    EXPECT_TRUE(session.read().authenticated);

    // Heartbeats: one interval after the connection, then one interval after each.
    std::set<std::string> guids{member_text(first, "request_guid")};
    for (std::size_t beat = 1; beat <= 3; ++beat) {
        SCOPED_TRACE(beat);
        // This also checks the interval: the helper waits until the earliest deadline is exactly
        // this instant, so a heartbeat scheduled for any other time makes it time out.
        advance_to(started + beat * 10s);
        ASSERT_TRUE(sim.wait_for_ws_frames(1 + beat));
        // Index 0 holds the authentication frame, so beat n is the frame at index n and needs n +
        // 1 frames to have arrived.
        const auto ping = sim.ws_frames()[beat];
        EXPECT_EQ(member_names(ping.text),
                  (std::vector<std::string>{"data", "event", "request_guid"}));
        EXPECT_EQ(member_text(ping.text, "event"), "ping");
        EXPECT_TRUE(guids.insert(member_text(ping.text, "request_guid")).second);
        EXPECT_EQ(ping.answers.size(), 1U);  // the simulator's pong reached the router
    }

    // Withdrawn: no heartbeat is written, however long the wait.
    session.set(false);
    // A plain advance, as no particular deadline is expected here. Sixty seconds would cover six
    // more beats, yet the count must stay at 4: one authentication and three pings.
    clock->advance(60s);
    EXPECT_EQ(sim.ws_frames().size(), 4U);

    ASSERT_TRUE(stop());
    EXPECT_EQ(statuses.entries().back(), status(S::disconnected, R::local_shutdown));
}

TEST_F(VkmWsClient, RefusedConnectionsAreRetriedEveryFiveSecondsForEver) {
    auto cfg = config("t");
    cfg.tls_connector = pinned_connector();
    // Done before the start so that the very first attempt is refused too.
    sim.stop_accepting();
    start(std::move(cfg));

    for (std::size_t attempt = 1; attempt <= 5; ++attempt) {
        // An attempt adds two entries: connecting and failed at first, then reconnecting and
        // failed. Waiting for the failure first means the clock still shows its time, so now + 5s
        // is the end of the delay. Five rounds see 2, 4, 6, 8 and 10 entries, and the last advance
        // brings 12.
        ASSERT_TRUE(statuses.wait_for(2 * attempt));
        advance_to(clock->now() + 5s);
    }
    // Shut down during the delay: no further status.
    ASSERT_TRUE(statuses.wait_for(12));
    ASSERT_TRUE(stop());

    const auto entries = statuses.entries();
    ASSERT_EQ(entries.size(), 12U);
    EXPECT_EQ(entries[0], status(S::connecting));
    for (std::size_t i = 1; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i],
                  i % 2 == 1 ? status(S::failed, R::connect_error) : status(S::reconnecting));
        // Failures sit at odd indices, so consecutive ones are two apart: entry 3 minus entry 1
        // must be 5 s. Index 1 has no earlier failure, and i - 2 would wrap round there.
        if (i % 2 == 1 && i > 1) {
            EXPECT_EQ(entries[i].at - entries[i - 2].at, 5s);
        }
    }
}

TEST_F(VkmWsClient, AFailedFirstAttemptRebuildsTheTlsConnectorOnceAndRetriesAtOnce) {
    const std::string token = login();
    auto cfg = config(token);
    // No connector: the default trust refuses the simulator's own certificate.
    std::atomic<int> rebuilds{0};
    // Built up front and copied into the hook, which then hands over a connector that accepts the
    // simulator's certificate. The counter is atomic because the hook runs on the runtime's
    // threads while the test reads it.
    auto connector = pinned_connector();
    cfg.tls_rebuild =
        [&rebuilds,
         connector]() -> boost::asio::awaitable<Result<std::optional<websocket::TlsConnector>>> {
        ++rebuilds;
        co_return std::optional<websocket::TlsConnector>(connector);
    };
    start(std::move(cfg));
    // The clock isn't moved before this wait, so a second attempt that sat through the reconnect
    // delay would never produce the third entry.
    ASSERT_TRUE(statuses.wait_for(3));
    EXPECT_EQ(statuses.entries(),
              (std::vector<StatusLog::Entry>{status(S::connecting), status(S::connecting),
                                             status(S::connected)}));
    // Two attempts but one websocket: the first ended when the certificate was refused.
    EXPECT_EQ(sim.ws_connections(), 1U);

    // A later failure keeps the rebuilt connector: no second rebuild.
    sim.swap_certificate(ozmira_sim::vkm::make_sim_certificate());
    sim.ws_reset();
    ASSERT_TRUE(statuses.wait_for(4));
    advance_to(clock->now() + 5s);
    ASSERT_TRUE(statuses.wait_for(6));
    EXPECT_EQ(statuses.entries()[3], status(S::failed, R::receive_error));
    EXPECT_EQ(statuses.entries()[4], status(S::reconnecting));
    EXPECT_EQ(statuses.entries()[5], status(S::failed, R::connect_error));
    EXPECT_EQ(rebuilds.load(), 1);
}

TEST_F(VkmWsClient, TheEndOfAConnectionIsReportedAndFollowedByANewAttempt) {
    // The fault is a pointer to a simulator method, so one loop body can drive both ways of ending
    // a connection.
    struct Row {
        const char* name;
        void (ozmira_sim::vkm::VkmSim::*fault)();
        StatusLog::Entry reported;
    };
    const Row rows[] = {
        {"orderly close", &ozmira_sim::vkm::VkmSim::ws_close,
         status(S::disconnected, R::peer_closed)},
        {"reset", &ozmira_sim::vkm::VkmSim::ws_reset, status(S::failed, R::receive_error)},
    };
    const std::string token = login();
    auto cfg = config(token);
    cfg.tls_connector = pinned_connector();
    start(std::move(cfg));
    // Index of the next status to expect. Connecting and connected come first, then a row adds
    // three: the end, reconnecting and connected. The first row therefore checks entries 2 to 4
    // and the second 5 to 7.
    std::size_t seen = 2;
    ASSERT_TRUE(statuses.wait_for(seen));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto connections = sim.ws_connections();
        (sim.*row.fault)();
        ASSERT_TRUE(statuses.wait_for(seen + 1));
        EXPECT_EQ(statuses.entries()[seen], row.reported);
        // Checked before the clock moves, while the client is held in its reconnect delay and no
        // new authentication can have set the flag again.
        EXPECT_FALSE(session.read().authenticated);
        advance_to(clock->now() + 5s);
        ASSERT_TRUE(statuses.wait_for(seen + 3));
        EXPECT_EQ(statuses.entries()[seen + 1], status(S::reconnecting));
        EXPECT_EQ(statuses.entries()[seen + 2], status(S::connected));
        EXPECT_EQ(sim.ws_connections(), connections + 1);
        seen += 3;
    }
    // Each authentication took a new generation.
    EXPECT_EQ(session.read().generation, 3U);
}

TEST_F(VkmWsClient, ARefusedAuthenticationIsTheRoutersErrorAndTheConnectionStays) {
    // The second row covers a refusal that carries no code of its own, which must still come out
    // with a definite one, AU0110.
    struct Row {
        ozmira_sim::vkm::SimWsAuth auth;
        const char* code;
    };
    const Row rows[] = {
        {ozmira_sim::vkm::SimWsAuth::reject, "AU0001"},
        {ozmira_sim::vkm::SimWsAuth::reject_without_code, "AU0110"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        sim.set_ws_behaviour({.auth = row.auth});
        // The previous row's stop() left this at true, and a client started now would be told to
        // shut down at once. It has to precede start(), which subscribes to the value.
        shutdown_tx.send(false);
        statuses.clear();
        router_errors.clear();
        auto cfg = config("t");
        cfg.tls_connector = pinned_connector();
        // Neither classifier is set in this configuration, so the router's error goes to the
        // on_router_error hook that fills router_errors.
        start(std::move(cfg));
        ASSERT_TRUE(router_errors.wait_for(1));
        const auto error = router_errors.errors()[0];
        EXPECT_EQ(error.error_code, row.code);
        EXPECT_TRUE(error.error_msg.starts_with("VKM websocket auth failed: ")) << error.error_msg;
        EXPECT_EQ(error.error_key, std::nullopt);
        ASSERT_TRUE(statuses.wait_for(2));
        EXPECT_EQ(statuses.entries()[1], status(S::failed, R::auth_failed));
        EXPECT_FALSE(session.read().authenticated);
        // Not claimed by a classifier: the connection stays up.
        EXPECT_EQ(sim.ws_open(), 1U);
        ASSERT_TRUE(stop());
        // Waits until the simulator has seen the old socket close. Otherwise the next row's check
        // for exactly one open connection could count this one as well.
        ASSERT_TRUE(sim.wait_for_ws_open(0));
    }
}

TEST_F(VkmWsClient, ReloginAndFatalErrorsReachTheirHooks) {
    // The two classifiers share no code, so no error here can match both. AU0110, which left the
    // connection up in the test above, ends the client in this one because a classifier claims it.
    const auto relogin_code = [](const ApiError& e) { return e.error_code == "SOCKET0009"; };
    const auto fatal_code = [](const ApiError& e) {
        return e.error_code == "SOCKET0010" || e.error_code == "SOCKET0003" ||
               e.error_code == "SOCKET0005" || e.error_code == "AU0110";
    };
    // A session refusal with SOCKET0009: relogin, ("reconnecting", "auth_failed"), a new
    // connection after the delay.
    {
        sim.set_ws_behaviour(
            {.auth = ozmira_sim::vkm::SimWsAuth::error, .auth_error_code = "SOCKET0009"});
        std::atomic<int> relogins{0};
        auto cfg = config("t");
        cfg.tls_connector = pinned_connector();
        cfg.is_relogin_error = relogin_code;
        cfg.is_fatal_error = fatal_code;
        cfg.relogin = [&relogins]() -> boost::asio::awaitable<Result<void>> {
            ++relogins;
            co_return Ok;
        };
        start(std::move(cfg));
        ASSERT_TRUE(statuses.wait_for(3));
        EXPECT_EQ(statuses.entries()[1], status(S::failed, R::auth_failed));  // the router's
        EXPECT_EQ(statuses.entries()[2], status(S::reconnecting, R::auth_failed));
        // Counted before the clock moves: the simulator goes on refusing with SOCKET0009, so the
        // second connection can call the hook again.
        EXPECT_EQ(relogins.load(), 1);
        advance_to(clock->now() + 5s);
        ASSERT_TRUE(sim.wait_for_ws_connections(2));
        ASSERT_TRUE(stop());
    }
    // A failed relogin ends the client with its error.
    {
        // The simulator still answers with SOCKET0009 from the block above. What differs is the
        // hook, which now fails with a code of its own, so the result shows which error the client
        // returns.
        auto cfg = config("t");
        cfg.tls_connector = pinned_connector();
        cfg.is_relogin_error = relogin_code;
        cfg.relogin = []() -> boost::asio::awaitable<Result<void>> {
            co_return Err(ozmira_shared::error::api_error_from_code("US0002"));
        };
        shutdown_tx.send(false);
        statuses.clear();
        start(std::move(cfg));
        // join() sends no shutdown, so its return shows that the client ended by itself. It also
        // leaves the shutdown value at false, which is why the loop below needn't reset it.
        const auto ended = join();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().error_code, "US0002");
        EXPECT_EQ(statuses.entries().back(), status(S::failed, R::auth_failed));
    }
    // Fatal codes end the client with the router's error and no status of the client's own.
    for (const char* code : {"SOCKET0010", "SOCKET0003", "SOCKET0005", "AU0110"}) {
        SCOPED_TRACE(code);
        sim.set_ws_behaviour({.auth = ozmira_sim::vkm::SimWsAuth::error, .auth_error_code = code});
        auto cfg = config("t");
        cfg.tls_connector = pinned_connector();
        cfg.is_relogin_error = relogin_code;
        cfg.is_fatal_error = fatal_code;
        // The previous client has already been joined, so no late status of its can slip in after
        // the clearing and shift the exact comparison below.
        statuses.clear();
        start(std::move(cfg));
        const auto ended = join();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().error_code, code);
        EXPECT_EQ(statuses.entries(),
                  (std::vector<StatusLog::Entry>{status(S::connecting),
                                                 status(S::failed, R::auth_failed)}));
    }
}

// A control character in the websocket URL (here from the trade endpoint's text) is refused before
// a connection is made, as any failed attempt: the upgrade request never carries it.
TEST_F(VkmWsClient, AControlCharacterInTheUrlIsRefusedBeforeAnyConnection) {
    auto cfg = config("t");
    cfg.tls_connector = pinned_connector();
    // The line breaks would end the request line and start a header of their own if this text were
    // written out as it stands.
    cfg.url = tessaro::adapters::vkm::infra::rest::vkm_ws_url(
        {sim.base_url() + "/x\r\nX-Injected: yes\r\n", 0}, "ws");
    sim.clear_requests();
    // Taken after the connector is built, so connections made during the preparation aren't held
    // against the client.
    const auto accepted = sim.tcp_accepts();
    start(std::move(cfg));
    ASSERT_TRUE(statuses.wait_for(2));
    EXPECT_EQ(statuses.entries()[1], status(S::failed, R::connect_error));
    ASSERT_TRUE(stop());
    EXPECT_EQ(sim.tcp_accepts(), accepted);
    EXPECT_EQ(sim.ws_connections(), 0U);
    // Has nothing to go through when the test passes. If a request did arrive, its target and
    // headers are printed, so a smuggled header shows up in the failure.
    for (const auto& request : sim.requests()) {
        std::string headers;
        for (const auto& [name, value] : request.headers) headers += " " + name + "=" + value;
        ADD_FAILURE() << "reached the back end: " << request.target << headers;
    }
}

TEST_F(VkmWsClient, AStalledHandshakeFailsAfterTenSecondsAndIsRetried) {
    // A simulator of its own, so its accept count starts at zero and the stall doesn't affect the
    // fixture's simulator, which the connector is built against.
    ozmira_sim::vkm::VkmSim stalled;
    stalled.set_ws_behaviour({.stall_handshake = true});
    auto cfg = config("t");
    cfg.tls_connector = pinned_connector();
    cfg.url = tessaro::adapters::vkm::infra::rest::vkm_ws_url(
        NetworkEndpoint{"127.0.0.1", stalled.port()}, "ws");
    start(std::move(cfg));
    // The accept shows that the attempt is under way before time moves. The limit then expires at
    // 10 s and the retry follows at 15 s of virtual time.
    ASSERT_TRUE(stalled.wait_for_tcp_accepts(1));
    advance_to(clock->now() + 10s);
    ASSERT_TRUE(statuses.wait_for(2));
    EXPECT_EQ(statuses.entries()[1], status(S::failed, R::connect_error));
    advance_to(clock->now() + 5s);
    ASSERT_TRUE(stalled.wait_for_tcp_accepts(2));
    ASSERT_TRUE(stop());  // in the middle of the stalled attempt
    // Stopping during an attempt adds no status, so the last one is still the announcement of that
    // attempt.
    EXPECT_EQ(statuses.entries().back(), status(S::reconnecting));
}

TEST_F(VkmWsClient, AStalledSocketFailsTheCommandBeingWrittenAndTheConnection) {
    const std::string token = login();
    auto cfg = config(token);
    cfg.tls_connector = pinned_connector();
    start(std::move(cfg));
    ASSERT_TRUE(statuses.wait_for(2));

    // The simulator reads one more frame, then nothing.
    sim.set_ws_behaviour({.stop_reading = true});
    namespace bus = tessaro::adapters::vkm::state::websocket;
    auto small = async::oneshot<bus::VkmWsAck>();
    ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, 0, "{}", std::move(small.first), std::nullopt,
                                            std::nullopt));
    // The small command uses up the one frame the simulator still reads, and its successful answer
    // proves that writing worked until then. Two frames have now arrived: the authentication and
    // this one.
    const auto small_answer = rt.block_on(small.second.recv());
    ASSERT_TRUE(small_answer && *small_answer && **small_answer);
    ASSERT_TRUE(sim.wait_for_ws_frames(2));

    auto big = async::oneshot<bus::VkmWsAck>();
    const auto queued = clock->now();
    // 48 << 20 is 50331648 bytes, far more than the socket buffers are expected to take, so the
    // write can't finish while the peer isn't reading.
    ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, 0, std::string(std::size_t{48} << 20, 'x'),
                                            std::move(big.first), std::nullopt, std::nullopt));
    // The write limit ends 5 s after queuing, ahead of the first heartbeat at 10 s, so it is the
    // earliest deadline, as advance_to requires.
    advance_to(queued + 5s);
    const auto answer = rt.block_on(big.second.recv());
    ASSERT_TRUE(answer && *answer);
    // The outer layers say that an answer came; the innermost result is the outcome of the write,
    // which must be an error here.
    ASSERT_FALSE(**answer);
    EXPECT_EQ((*answer)->error().error_code, "WS0002");
    EXPECT_EQ((*answer)->error().error_msg, "broker websocket write timed out after 5000 ms");
    ASSERT_TRUE(statuses.wait_for(3));
    EXPECT_EQ(statuses.entries()[2], status(S::failed, R::command_send_error));
}

TEST_F(VkmWsClient, StoppingEndsEveryWait) {
    enum class Where { connecting, reconnect_delay, connected };
    struct Row {
        const char* name;
        Where where;
        // The complete list expected after the stop, so a surplus status fails the row as well as
        // an absent one.
        std::vector<StatusLog::Entry> reported;
    };
    const Row rows[] = {
        {"stalled connection attempt", Where::connecting, {status(S::connecting)}},
        {"reconnect delay",
         Where::reconnect_delay,
         {status(S::connecting), status(S::failed, R::connect_error)}},
        {"connected",
         Where::connected,
         {status(S::connecting), status(S::connected), status(S::disconnected, R::local_shutdown)}},
    };
    const std::string token = login();
    const auto connector = pinned_connector();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // New for each row, so accept counts and behaviour start afresh. The connected row doesn't
        // use it and goes to the fixture's simulator, where the token was issued.
        ozmira_sim::vkm::VkmSim other;
        NetworkEndpoint where{"127.0.0.1", other.port()};
        if (row.where == Where::connecting) other.set_ws_behaviour({.stall_handshake = true});
        if (row.where == Where::reconnect_delay) other.stop_accepting();
        auto cfg = config(token);
        cfg.tls_connector = connector;
        cfg.url = tessaro::adapters::vkm::infra::rest::vkm_ws_url(
            row.where == Where::connected ? endpoint : where, "ws");
        shutdown_tx.send(false);
        statuses.clear();
        start(std::move(cfg));
        if (row.where == Where::connecting) {
            // The connecting status alone doesn't show that a socket is open, so this waits for
            // the accept to be sure the stop lands inside the stalled attempt.
            ASSERT_TRUE(other.wait_for_tcp_accepts(1));
        }
        ASSERT_TRUE(
            statuses.wait_for(row.reported.size() - (row.where == Where::connected ? 1 : 0)));
        ASSERT_TRUE(stop());
        EXPECT_EQ(statuses.entries(), row.reported);
    }
}

}  // namespace
}  // namespace vkm_ws_test
