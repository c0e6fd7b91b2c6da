// A session's binary frames through the frame steps and the session's publishers to a real
// nats-server: the market data of a resolved contract published whole, with its depth record and
// its ids; a contract not resolved, and a session without subjects, publish nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsSubscription;
using namespace std::chrono_literals;

// Encodes hand-built server messages into binary payloads, runs them through a session's frame
// steps and reads back what a NATS subscriber receives. CfsRun owns the server, the client and the
// subject scope, while each run_frames call builds a new session around them. A test must
// subscribe before it runs frames, then publish an "end" marker with the same client to show that
// nothing else was sent. The fixed clock makes the send stamp in the payloads predictable.
constexpr std::uint64_t kCfsNow = 1'798'545'600'000;
// The one contract that run_frames puts in the mapping. Any other number, such as 999, stays
// unresolved.
constexpr std::uint32_t kCfsContract = 501;

class CfsClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return kCfsNow; }
};

// Accepts every frame and drops it, since these tests look only at what reaches NATS.
class CfsSink final : public sink_ns::WsSink {
protected:
    asio::awaitable<tessaro::Result<void, std::string>> do_send(sink_ns::WsFrame) override {
        co_return tessaro::Ok;
    }
    void do_close() override {}
};

// Pointer and length are passed together because encoded bytes can include zeros, at which a plain
// C string would end.
std::string cfs_payload(const webapi::ServerMsg& message) {
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_server_msg(message, bytes));
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One quote of `type` at `price` ticks for `volume` lots.
webapi::Quote cfs_quote(std::uint32_t type, std::int64_t price, std::uint64_t volume) {
    // The volume is written both as a scaled number and as a decimal significand, from the same
    // argument, so the two forms cannot disagree. The price is a count of ticks: 20000 at a 0.25
    // scale is 5000.
    webapi::Quote quote;
    quote.type = type;
    quote.scaled_price = price;
    quote.scaled_volume = volume;
    quote.volume.emplace().significand = static_cast<std::int64_t>(volume);
    return quote;
}

webapi::ServerMsg cfs_market_data(std::uint32_t contract, bool snapshot,
                                  std::vector<webapi::Quote> quotes) {
    webapi::ServerMsg m;
    webapi::RealTimeMarketData& data = m.real_time_market_data.emplace_back();
    data.contract_id = contract;
    // An update leaves the flag unset instead of sending false, so the two kinds of message differ
    // by the field's presence.
    if (snapshot) data.is_snapshot = true;
    data.quotes = std::move(quotes);
    return m;
}

struct CfsRun {
    // The checks are the EXPECT kind because gtest's fatal ASSERT forms return from the function,
    // which a constructor does not allow.
    CfsRun() {
        auto started = ozmira_shared::testing::NatsTestServer::start();
        EXPECT_TRUE(started) << started.error();
        server = std::move(*started);
        auto client = NatsClient::connect(server->client_settings());
        EXPECT_TRUE(client) << client.error().text;
        nats.emplace(std::move(*client));
        auto scoped = ozmira_shared::nats::broker_subject_scope("ozmira", "cqg", "cfs");
        EXPECT_TRUE(scoped);
        scope.emplace(std::move(*scoped));
    }

    // The frames through the steps of one session, with or without its subjects.
    void run_frames(const std::vector<std::string>& payloads, bool with_subjects) {
        // Caches and publishers live for one call. Frames in the same call build on each other's
        // stored prices and depth ids, while a later call starts again from nothing.
        session::CqgSessionCaches caches;
        // The two 0.25 values scale the raw prices: 20000 becomes 5000 and 20004 becomes 5001, the
        // numbers the first test expects.
        caches.contracts.contracts_by_id[kCfsContract] = {
            "CME\\ES\\202603", "F.US.EPH26", "E-mini", 0.25, 0.25, kCfsContract, 2};
        const session::CqgSessionSubjects subjects =
            session::build_cqg_session_subjects(with_subjects ? scope : std::nullopt);
        CfsSink sink;
        CfsClock clock;
        async::SteadyClock steady;
        tessaro::state::accounts::account_state::AccountStateStore store{steady};
        tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
        session::CqgSessionPublishers publishers;
        session::CqgSessionRecord record{sink,     "cqg-1", "ann",      std::nullopt, clock, &*nats,
                                         subjects, caches,  publishers, feed,         store};
        // Declared after everything the coroutine refers to, so it is destroyed first, while the
        // record, caches and sink still exist.
        async::Runtime rt;
        // Each frame is awaited before the next one starts, so the publications follow the order
        // of the payloads.
        auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
            for (const std::string& payload : payloads)
                co_await session::run_cqg_frame_steps(record, payload);
        }));
        EXPECT_TRUE(ran);
    }

    // The next payload on a subscription; "(none)" after 30 s of quiet.
    std::string next_on(NatsSubscription& subscription) {
        auto message = watcher.block_on(async::timeout(30s, subscription.next()));
        // Three layers can each be empty: the block_on outcome, the timeout and the subscription's
        // own result. Any of them gives "(none)", which then fails the caller's comparison.
        if (!(message && *message && **message)) return "(none)";
        return (**message)->payload;
    }

    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to.
    async::Runtime watcher;
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<NatsClient> nats;
    std::optional<ozmira_shared::nats::BrokerSubjectScope> scope;
};

// Looks for each part on its own, so the order of members in the JSON does not matter. An empty
// list of parts holds for any text.
bool cfs_holds(const std::string& json, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        if (json.find(part) == std::string::npos) return false;
    return true;
}

// Four frames should give three price records and two depth records: the unresolved contract gives
// neither, and the status frame gives a price record only.
TEST(CqgFrameSteps, AResolvedContractsMarketDataIsPublishedWholeWithItsDepth) {
    CfsRun run;
    const auto price_subject = ozmira_shared::nats::mktdata_price_evt_subject(*run.scope);
    const auto dom_subject = ozmira_shared::nats::mktdata_dom_price_evt_subject(*run.scope);
    ASSERT_TRUE(price_subject && dom_subject);
    // Core NATS keeps nothing for late subscribers, so both subscriptions have to exist before the
    // first frame is run.
    auto prices = run.nats->subscribe(*price_subject);
    auto depth = run.nats->subscribe(*dom_subject);
    ASSERT_TRUE(prices && depth);
    ASSERT_TRUE(run.nats->flush(10s));

    webapi::ServerMsg failed_status;
    auto& status = failed_status.market_data_subscription_statuses.emplace_back();
    status.contract_id = kCfsContract;
    status.status_code = 104;
    run.run_frames(
        {
            // Not resolved: nothing at all.
            cfs_payload(cfs_market_data(999, true, {cfs_quote(1, 20000, 3)})),
            // A snapshot: best bid 20000 ticks (5000.00), a depth bid level.
            cfs_payload(cfs_market_data(kCfsContract, true,
                                        {cfs_quote(1, 20000, 3), cfs_quote(3, 20000, 3)})),
            // An update: the best ask joins; the stored bid stays in the whole record.
            cfs_payload(cfs_market_data(kCfsContract, false,
                                        {cfs_quote(2, 20004, 5), cfs_quote(4, 20004, 5)})),
            // A failed subscription status republishes the stored record.
            cfs_payload(failed_status),
        },
        true);

    const std::string contract = R"("contract_id":"CME\\ES\\202603")";
    const std::string stamp = R"("sent_to_nats_ms":1798545600000)";
    // The unresolved frame came first, yet the first record read belongs to the mapped contract.
    // Its offer is null because the snapshot had no ask quote.
    const std::string first = run.next_on(*prices);
    EXPECT_TRUE(cfs_holds(first, {contract, stamp, R"("bid_price":5000)", R"("offer_price":null)"}))
        << first;
    const std::string second = run.next_on(*prices);
    EXPECT_TRUE(cfs_holds(second, {contract, R"("bid_price":5000)", R"("offer_price":5001)"}))
        << second;
    // The status frame carries no quotes, so the 5001 offer can only come from the stored record.
    const std::string third = run.next_on(*prices);
    EXPECT_TRUE(
        cfs_holds(third, {contract, R"("offer_price":5001)", R"("instrument_status":null)"}))
        << third;

    const std::string book = run.next_on(*depth);
    EXPECT_TRUE(cfs_holds(
        book, {contract, stamp, R"("last_incremental_price_id":0)", R"("incremental_price_id":1)"}))
        << book;
    // Each depth record names the id before it: the snapshot goes from 0 to 1 and the update from
    // 1 to 2. A subscriber can compare the two to notice a gap.
    const std::string update = run.next_on(*depth);
    EXPECT_TRUE(cfs_holds(
        update, {contract, R"("last_incremental_price_id":1)", R"("incremental_price_id":2)"}))
        << update;

    // Published in order by one client: anything more from the frames would come first.
    ASSERT_TRUE(run.nats->publish(*price_subject, "end"));
    ASSERT_TRUE(run.nats->publish(*dom_subject, "end"));
    EXPECT_EQ(run.next_on(*prices), "end");
    EXPECT_EQ(run.next_on(*depth), "end");
}

// The frame is the kind that gives a price record in the test above, for the same mapped contract.
// The silence therefore comes from the missing subjects and not from the data.
TEST(CqgFrameSteps, ASessionWithoutSubjectsPublishesNothing) {
    CfsRun run;
    const auto price_subject = ozmira_shared::nats::mktdata_price_evt_subject(*run.scope);
    ASSERT_TRUE(price_subject);
    auto prices = run.nats->subscribe(*price_subject);
    ASSERT_TRUE(prices);
    ASSERT_TRUE(run.nats->flush(10s));
    run.run_frames({cfs_payload(cfs_market_data(kCfsContract, true, {cfs_quote(1, 20000, 3)}))},
                   false);
    ASSERT_TRUE(run.nats->publish(*price_subject, "end"));
    EXPECT_EQ(run.next_on(*prices), "end");
}

}  // namespace
