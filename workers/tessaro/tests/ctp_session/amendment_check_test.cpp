// The amendment check over the bridge stand-in and a real nats-server, the test as the desktop
// program: every check reads the front's orders and trades afresh, answers the bare
// acknowledgement on the request's reply subject, and refuses what it must without ending the
// session; a reservation gives the replacement its id and holds it to the reserved payload; a
// closing replacement finds its position and its contract before anything is sent.
#include "ozmira_shared/domain/orders/amendment_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/ctp_account_records.hpp"
#include "../support/ctp_depth_records.hpp"
#include "../support/ctp_instrument_records.hpp"
#include "../support/ctp_native_session.hpp"
#include "../support/ctp_order_records.hpp"
#include "../support/operation_bodies.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "adapters/ctp/services/orders/amendment.hpp"
#include "adapters/ctp/services/orders/order_handler.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/wire/ack.hpp"
#include "ozmira_shared/wire/ack_decode.hpp"
#include "services/orders/operation_registry.hpp"

namespace ctp_amendment_check_test {
namespace async = ozmira_shared::async;
namespace ctp = tessaro::adapters::ctp;
namespace ctp_orders = ctp::services::orders;
namespace payload = ozmira_shared::nats::nats_payload;
namespace records = tessaro_test::ctp_records;
using namespace std::chrono_literals;
using ozmira_shared::domain::orders::AmendmentCheck;
using ozmira_shared::domain::orders::AmendmentCheckRequest;
using ozmira_shared::domain::orders::AmendmentSnapshot;
using ozmira_shared::dtos::orders::AmendmentGuard;
using tessaro_test::ctp_orders::native_order;
using tessaro_test::ctp_orders::native_trade;
using Status = payload::CanonicalOrderStatus;
using SnapshotAck = ozmira_shared::nats::NatsAck<AmendmentSnapshot>;

// Orders sent under "client-1".."client-<count>" on native references 42 onwards: the front
// reports every one cancelled, "client-1" after one of its three lots traded (and that trade).
std::string cancelled_orders_scenario(int count, const std::string& positions) {
    // Each event wraps one native record as hex text, the form every payload in this scenario
    // takes. The last flag defaults to true because single-row answers end with their only row;
    // only the order rows need to pass it.
    const auto event = [](int kind, const records::Record& record, bool last = true) {
        return R"({"kind": )" + std::to_string(kind) + R"(, "last": )" + (last ? "1" : "0") +
               R"(, "payload": ")" + records::hex_of(record) + R"("})";
    };
    std::string rows;
    // Row i pairs reference 42+i with order number 77+i, so with 64 orders the references run from
    // "42" to "105". Only row 0 carries a traded volume, 1 of 3, to agree with the single trade
    // listed under kind 22. The references must match those the fixture registers.
    for (int i = 0; i < count; ++i) {
        const std::string ref = std::to_string(42 + i);
        const std::string number = "  " + std::to_string(77 + i);
        // The separator goes before every row but the first, and only the final row is marked
        // last: with a count of 3 the flags are 0, 0, 1. A count of zero would leave the order
        // answer without any event.
        rows += (rows.empty() ? "" : ", ") +
                event(21, native_order(ref, number, '5', i == 0 ? 1 : 0, 3), i + 1 == count);
    }
    records::DepthFields depth;  // limits 4500 to 5500 on the session's day
    depth.instrument = "ag2502";
    depth.trading_day = "20260105";
    // The answers are matched by call and kind: orders 21, trades 22, the depth record 24, and
    // positions 15 from the caller, which is why tests can swap the position without touching the
    // rest. The last two calls are listed without events.
    return R"({"calls": [{"call": "query_orders", "kind": 21, "events": [)" + rows +
           R"(]}, {"call": "query_orders", "kind": 22, "events": [)" +
           event(22, native_trade("  901", 1)) +
           R"(]}, {"call": "query_orders", "kind": 24, "events": [)" +
           event(24, records::depth_record(depth)) +
           R"(]}, {"call": "query_account", "kind": 15, "events": [)" + positions +
           R"(]}, {"call": "check_day"}, {"call": "order"}]})";
}

// Wraps one position record as a complete one-row answer, which the scenario inserts as it is into
// its kind 15 events.
std::string position_event(const records::Record& record) {
    return R"({"kind": 15, "last": 1, "payload": ")" + records::hex_of(record) + R"("})";
}

// Today's three long lots of SHFE ag2502.
std::string position_event(std::int32_t lots) {
    return position_event(records::position_record(lots));
}

// Three long lots of SHFE ag2502 held from before today: what a plain close closes there.
std::string older_position_event() {
    // The date mark and the previous volume are changed together: all three lots count as carried
    // over, so none of them is left to close as today's.
    records::PositionFields fields;
    fields.date = '2';
    fields.position = fields.previous = 3;
    return position_event(records::position_record(fields));
}

// The replacement of "client-1": sell to close the two lots left of three on SHFE ag2502.
payload::NewOutrightOrder replacement(const std::string& client_order_id = "repl-1") {
    // The two lots are the three ordered less the one traded, and 5000 lies inside the 4500 to
    // 5500 limits of the scenario. Tests change a single field of this order at a time, so that a
    // refusal can be put down to that field.
    payload::NewOutrightOrder order;
    order.trader_account = "8001234";
    order.exchange_name = "SHFE";
    order.contract_name = "ag";
    order.contract_date = "202502";
    order.order_side = payload::CanonicalOrderSide::sell;
    order.open_close = payload::CanonicalOpenClose::close;
    order.lots = 2;
    order.price1 = 5000;
    order.is_fixed_price = true;
    order.client_order_id = client_order_id;
    return order;
}

// Joins three things that have to agree: the scripted front, a real NATS connection for the
// answers, and an order session that already holds the same orders as the script. The base starts
// first with the scenario; the constructor body then fills the context by hand in place of a
// login. Tests assert ready() before anything else, as the accessors dereference optionals without
// looking.
struct AmendmentFixture : tessaro_test::StandInNativeSession {
    explicit AmendmentFixture(int orders = 1, const std::string& positions = position_event(3),
                              std::shared_ptr<async::VirtualClock> clock = nullptr)
        : StandInNativeSession(cancelled_orders_scenario(orders, positions), std::move(clock)) {
        // A failure here or in the subscription below leaves the optional empty instead of
        // throwing, and ready() then reports it.
        auto identity = tessaro::build_worker_identity("ctp", "ctp-1");
        if (identity) identity_.emplace(std::move(*identity));
        // The subscription is made before any check runs, so no answer can be published ahead of
        // it. The same subject is the reply subject in run() and replace().
        auto replies = nats.client().subscribe("_INBOX.amendment-test");
        if (replies) replies_.emplace(std::move(*replies));
        context.order_session = tessaro_test::ctp_orders::fresh_order_session();
        ctp_orders::CtpOrderSession& order_session = *context.order_session;
        // The investor id is the one the order and trade records below are converted with, and the
        // one in the account state; the three must be changed together.
        order_session.registry.investor_id = "00012345";
        order_session.registry.instrument_statuses[{"SHFE", "ag2502"}] = '2';
        records::InstrumentFields instrument;
        instrument.instrument = "ag2502";
        instrument.month = 2;
        // The result has two layers, a decode that may fail and an entry that may be absent, so
        // both are tested before the double dereference. This is the only contract in the
        // catalogue: tests rely on "202503" and "ag2509" being missing from it.
        auto entry = ctp::domain::marketdata::decode_ctp_instrument_record(
            records::instrument_record(instrument));
        EXPECT_TRUE(entry && *entry);
        if (entry && *entry)
            EXPECT_TRUE(ctp::domain::marketdata::insert_ctp_catalogue_entry(
                context.market.catalogue, **entry));
        // Registers "client-1" on reference "42", "client-2" on "43" and so on, the same pairing
        // as the scenario's rows. Without a matching reference the front's row could not be tied
        // to its client order id.
        for (int i = 0; i < orders; ++i)
            EXPECT_TRUE(ctp::domain::orders::register_ctp_order(
                order_session.registry, "client-" + std::to_string(i + 1),
                tessaro_test::ctp_orders::sent_native_order(std::to_string(42 + i))));
        // Sent by this session: the login's references run on past them.
        order_session.registry.last_order_ref = std::to_string(41 + orders);
        // The session learned "client-1"'s traded lot as it came, and its positions since.
        namespace domain = ctp::domain::orders;
        // The order is learned here as still working, with status '1' and one lot of three traded,
        // while the script reports '5' for the same reference. The difference lets a test tell a
        // fresh read from the session's own memory.
        const auto listed = tessaro_test::ctp_orders::native_instrument();
        auto working = domain::convert_ctp_order_record(native_order("42", "  77", '1', 1, 3),
                                                        listed, "9999", "00012345", "20260105");
        auto traded = domain::convert_ctp_trade_record(native_trade("  901", 1), listed, "9999",
                                                       "00012345", "20260105");
        EXPECT_TRUE(working && traded);
        if (working && traded) {
            EXPECT_TRUE(domain::apply_ctp_order_event(order_session.registry, *working));
            EXPECT_TRUE(domain::apply_ctp_trade_event(order_session.registry, *traded));
        }
        // Applying the two events leaves marks of changes still to be published. They are cleared
        // so that whatever a test finds there later comes from the check itself and not from this
        // setup.
        order_session.registry.fills_changed = false;
        order_session.registry.changed_orders.clear();
        order_session.registry.pending_fills.clear();
        // The account state is what requests are held against: a check for "8009999" is refused
        // with accountAuthority because only "8001234" is listed here. The trading day has to
        // equal the one in the converted records and the depth record.
        ctp::services::lifecycle::CtpAccountState account;
        account.trading_day = "20260105";
        account.readiness = ozmira_shared::dtos::accounts::TradingReadiness::trading_ready;
        account.accounts = {"8001234"};
        account.broker_id = "9999";
        account.investor_id = "00012345";
        context.account_state = std::move(account);
    }

    bool ready() const { return session && identity_ && replies_ && nats.ready(); }
    ctp_orders::CtpOrderSession& order_session() { return *context.order_session; }
    const tessaro::WorkerIdentity& identity() const { return *identity_; }

    // Builds a check that only reads: no candidate and no reservation. Tests that want either set
    // it on the returned value.
    static AmendmentCheck check_of(std::vector<std::string> ids) {
        AmendmentCheck check;
        check.account = "8001234";
        check.native_ids = std::move(ids);
        return check;
    }

    // The default target names this session with generation 7, the one the fixture's requests
    // belong to. Passing nullopt writes a request with no target, and passing 8 one for another
    // generation. A failed encoding is reported as a test failure and gives an empty body.
    static std::string body_of(const AmendmentCheck& check,
                               std::optional<payload::AuthDisconnectRequest> target =
                                   payload::AuthDisconnectRequest{"ctp", "ctp-1", 7}) {
        auto text =
            ozmira_shared::codec::write_text(AmendmentCheckRequest{std::move(target), check});
        EXPECT_TRUE(text);
        return text ? *text : std::string();
    }

    // Runs the check on `body` with a reply subject; its result (the session goes on when Ok).
    tessaro::Result<void> run(const std::string& body, bool with_reply = true) {
        // An empty reply subject stands for a request nobody waits on, which the check is expected
        // to leave alone.
        ozmira_shared::nats::nats_client::NatsMessage message{
            "broker.ctp.ctp-1.order-amendment.check.req", with_reply ? "_INBOX.amendment-test" : "",
            body};
        // Two results are nested: the outer one tells whether the runtime finished the coroutine,
        // the inner one is the check's own. An outer failure is turned into nativeTimeout, so
        // callers see a single result.
        auto done = runtime.block_on(ctp_orders::check_ctp_amendment(
            std::move(message), order_session(), context, nats.client(), identity(), *session));
        if (!done) return tessaro::Err(ctp::ctp_error("nativeTimeout"));
        return std::move(*done);
    }

    // The next reply, read as the bare acknowledgement; none within the wait.
    std::optional<SnapshotAck> reply(std::chrono::milliseconds wait = 2s) {
        // The three tests peel off the timeout, the subscription's own failure and an ended or
        // empty subscription, in that order. The wait runs on the NATS fixture's runtime and not
        // on the session's.
        auto got = nats.runtime().block_on(async::timeout(wait, replies_->next()));
        if (!got || !*got || !**got) return std::nullopt;
        // The text is kept before it is decoded, so a body that does not parse can still be shown
        // in the failure message. After a timeout it still holds the previous answer.
        last_body = (**got)->payload;
        auto ack = ozmira_shared::codec::read_text<SnapshotAck>(last_body);
        EXPECT_TRUE(ack) << last_body;
        if (!ack) return std::nullopt;
        return std::move(*ack);
    }

    // The key the check on `body` was answered with ("ok" for a snapshot); the session goes on.
    std::string answer(const std::string& body) {
        // A refusal must come back as success from run() and as an error key in the
        // acknowledgement. A failed run would mean the session ends, so it is flagged here for
        // every body a test passes.
        auto ran = run(body);
        EXPECT_TRUE(ran) << "a refusal is only answered";
        auto ack = reply();
        if (!ack) return "no reply";
        if (ack->ok) return "ok";
        return ack->error ? ack->error->error_key.value_or("?") : "?";
    }

    // Sends `order` through the order handler as the journaled replacement `guard` names (the
    // operation registry installed in this process); the handler's result and its answer.
    std::pair<tessaro::Result<void>, std::string> replace(const payload::NewOutrightOrder& order,
                                                          std::optional<AmendmentGuard> guard) {
        namespace operations = tessaro::services::orders::operation_registry;
        // The operation registry belongs to the whole process, so it is installed once and found
        // again on later calls. A test that uses replace() should therefore run in a fresh
        // process, or its registry stays behind for the tests after it.
        if (operations::installed_operation_registry() == nullptr)
            EXPECT_TRUE(operations::new_operation_registry(
                tessaro::WorkerRuntimeIdentity{"ctp", "ctp-1", 7}));
        // One route serves as the request's target and as the route of the operation body, so the
        // two cannot disagree.
        const payload::AuthDisconnectRequest route{"ctp", "ctp-1", 7};
        payload::TargetedOutrightOrderRequest request;
        request.target = route;
        request.request.connection_id = "ctp-1";
        request.request.routing_account = "8001234";
        request.request.amendment = std::move(guard);
        request.request.action = order;
        ozmira_shared::nats::nats_client::NatsMessage message{
            "broker.ctp.ctp-1.outright-order.ops.req", "_INBOX.amendment-test",
            tessaro_test::operation_bodies::operation_body(request, route).text};
        auto done = runtime.block_on(ctp_orders::handle_ctp_order_message(
            std::move(message), context, nats.client(), identity(), *session));
        tessaro::Result<void> result =
            done ? std::move(*done) : tessaro::Err(ctp::ctp_error("nativeTimeout"));
        // Reads the raw text instead of going through reply(): this answer is not an
        // acknowledgement of an amendment snapshot, and decoding it as one would fail. Callers
        // search the text for a key or a state.
        auto got = nats.runtime().block_on(async::timeout(5s, replies_->next()));
        std::string answer = got && *got && **got ? (**got)->payload : std::string("no reply");
        return {std::move(result), std::move(answer)};
    }

    // Calls the position step directly, without a request, a guard or a reservation. Its refusals
    // therefore come back as the error of the result and no answer is published.
    tessaro::Result<void> replacement_position(const payload::NewOutrightOrder& order) {
        auto done = runtime.block_on(ctp_orders::check_ctp_replacement_position(
            order, order_session(), context, *context.account_state, nats.client(), identity(),
            *session));
        if (!done) return tessaro::Err(ctp::ctp_error("nativeTimeout"));
        return std::move(*done);
    }

    // Members are destroyed in reverse order, so the subscription declared below goes before the
    // NATS fixture it was made from. Keep this one first.
    tessaro_test::NatsFixture nats;
    ctp::services::lifecycle::CtpSessionContext context;
    std::string last_body;

private:
    std::optional<tessaro::WorkerIdentity> identity_;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> replies_;
};

TEST(CtpAmendmentCheck, AnswersTheOrdersAsTheFrontHasThemNow) {
    AmendmentFixture f;
    ASSERT_TRUE(f.ready());
    ASSERT_TRUE(f.run(f.body_of(f.check_of({"client-1"}))));
    auto ack = f.reply();
    ASSERT_TRUE(ack && ack->ok && ack->data) << f.last_body;
    const AmendmentSnapshot& snapshot = *ack->data;
    EXPECT_EQ(snapshot.target, (payload::AuthDisconnectRequest{"ctp", "ctp-1", 7}));
    EXPECT_EQ(snapshot.requested_ids, std::vector<std::string>{"client-1"});
    ASSERT_EQ(snapshot.orders.size(), 1u);
    EXPECT_EQ(snapshot.orders[0].client_order_id, "client-1");
    EXPECT_EQ(snapshot.orders[0].status, Status::cancelled) << "read afresh, not as sent";
    // The request did not ask for a reservation, so the snapshot carries none and the session's
    // table stays empty.
    EXPECT_FALSE(snapshot.reservation);
    EXPECT_EQ(f.last_body.find("\"error\""), std::string::npos) << "bare, empty members left out";
    EXPECT_EQ(f.last_body.find("\"payload\""), std::string::npos) << "no envelope";
    // As the desktop program's acknowledgement reader takes it.
    auto read = ozmira_shared::nats::decode_adapter_ack<AmendmentSnapshot>(f.last_body, "OR0001");
    ASSERT_TRUE(read) << f.last_body;
    EXPECT_EQ(*read, snapshot);
    // Both kinds, 21 and 22, share this prefix. The depth query of kind 24 would make it three; it
    // is not made, as there is no candidate whose price needs limits.
    EXPECT_EQ(f.calls_starting("query_orders").size(), 2u) << "orders, then trades";
    EXPECT_TRUE(f.order_session().registry.orders_reconciled);
    EXPECT_TRUE(f.order_session().registry.changed_orders.empty()) << "published before the reply";
    EXPECT_TRUE(f.order_session().reservations.empty());
}

// The check reads the front's orders and then its trades, a second apart as the front allows, on
// the session's one task. A price that comes meanwhile goes out at once, before the check has its
// answer (which cannot come before the virtual clock moves on to the trades' turn); a price that
// comes behind an order event the check had to set aside waits for that event, whose update goes
// out first.
TEST(CtpAmendmentCheck, PricesGoOutWhileTheCheckWaitsForTheFrontBehindNoOrderEvent) {
    struct Case {
        const char* what;
        bool order_event_first;
    };
    for (const Case c :
         {Case{"nothing set aside before it", false}, Case{"behind an order event", true}}) {
        SCOPED_TRACE(c.what);
        // The fixture gets the same clock the test keeps. It moves only when told to, so the
        // second between the orders and the trades lasts as long as the test needs.
        auto clock = std::make_shared<async::VirtualClock>();
        AmendmentFixture f(1, position_event(3), clock);
        ASSERT_TRUE(f.ready());
        // The pushed price is for a contract of this catalogue; marking its contracts as
        // subscribed makes it one the session is expected to publish.
        for (const auto& [key, entry] : f.context.market.catalogue.contracts)
            f.context.market.native_subscriptions.insert(entry.contract_key);
        // The flush waits until the server has taken the subscription. Without it a price
        // published right after the check starts could be missed and the test would fail by
        // chance.
        auto wire = f.nats.client().subscribe("broker.ctp.ctp-1.>");
        ASSERT_TRUE(wire && f.nats.client().flush(std::chrono::seconds(10)));
        // Returns the next price or order subject and skips everything else under the wildcard, or
        // gives an empty string when nothing came in time. Each skipped message starts the wait
        // anew.
        const auto next_subject = [&](std::chrono::milliseconds wait) -> std::string {
            for (;;) {
                auto got = f.nats.runtime().block_on(async::timeout(wait, wire->next()));
                if (!got || !*got || !**got) return "";
                std::string subject = (**got)->subject;
                if (subject.ends_with(".price.evt") || subject.ends_with(".order.evt"))
                    return subject;
            }
        };

        ozmira_shared::nats::nats_client::NatsMessage message{
            "broker.ctp.ctp-1.order-amendment.check.req", "_INBOX.amendment-test",
            f.body_of(f.check_of({"client-1"}))};
        // The check is spawned instead of awaited because the test has to act while it is half
        // done. The handle is joined further down, once time may move.
        auto checking = f.runtime.spawn(
            ctp_orders::check_ctp_amendment(std::move(message), f.order_session(), f.context,
                                            f.nats.client(), f.identity(), *f.session));
        // The orders went out; the trades wait for their second, which only the test can move.
        ASSERT_TRUE(tessaro_test::eventually(
            [&] { return !f.calls_starting("query_orders kind=21").empty(); }));
        // The same cancelled order the query reports is pushed as an event ahead of the price, so
        // the two arrive in a known order.
        if (c.order_event_first) f.deliver(6, 0, native_order("42", "  77", '5', 1, 3));
        records::DepthFields depth;
        depth.instrument = "ag2502";
        depth.trading_day = depth.action_day = "20260105";
        f.deliver(5, 1, records::depth_record(depth));

        // In the first case the price must be seen while the trades query has not gone out. That
        // is the proof that it left during the check: the clock has not moved, so the check cannot
        // have finished.
        if (!c.order_event_first) {
            EXPECT_EQ(next_subject(std::chrono::seconds(10)), "broker.ctp.ctp-1.mktdata.price.evt")
                << "the price waited for the check";
            EXPECT_FALSE(f.calls_starting("query_orders kind=21").empty());
            EXPECT_TRUE(f.calls_starting("query_orders kind=22").empty())
                << "the check had not gone on";
        } else {
            // Here silence is the expected outcome, so the wait is short. It is real time, since
            // the virtual clock stands still.
            EXPECT_EQ(next_subject(std::chrono::milliseconds(300)), "")
                << "the price overtook the order event before it";
        }
        // Time moves from one wait of the check to the next, the trades' turn among them.
        auto& real = async::SteadyClock::instance();
        // The overall limit uses the real clock. On the virtual one it would never pass while the
        // check waits, or would pass at the first jump.
        const auto give_up = real.now() + std::chrono::seconds(30);
        auto done = f.runtime.block_on(checking.join_until(real, real.now() + 20ms));
        // An empty inner value means the check is still running. Each round jumps to the nearest
        // pending deadline and then gives the tasks 20 real milliseconds to act on it; one big
        // jump could fire deadlines the check has not come to yet.
        while (done && !*done && real.now() < give_up) {
            if (const auto next = clock->next_deadline()) clock->advance_to(*next);
            done = f.runtime.block_on(checking.join_until(real, real.now() + 20ms));
        }
        // Two layers again: the join succeeded and the check had ended. The next line asks whether
        // the check itself succeeded.
        ASSERT_TRUE(done && *done) << "the check never ended";
        ASSERT_TRUE(**done);
        auto ack = f.reply();
        ASSERT_TRUE(ack && ack->ok) << f.last_body;
        if (c.order_event_first) {
            EXPECT_EQ(next_subject(std::chrono::seconds(10)), "broker.ctp.ctp-1.trade.order.evt");
            std::string subject;
            // More than one order update may come out before the price, so all in a row are
            // skipped. What matters is that the first subject was an order's and that the price
            // still arrives.
            do subject = next_subject(std::chrono::seconds(10));
            while (subject.ends_with(".order.evt"));
            EXPECT_EQ(subject, "broker.ctp.ctp-1.mktdata.price.evt");
        }
    }
}

TEST(CtpAmendmentCheck, WithoutAReplySubjectNothingIsDone) {
    AmendmentFixture f;
    ASSERT_TRUE(f.ready());
    // The run succeeds, so the session goes on, and the front is not even queried.
    ASSERT_TRUE(f.run(f.body_of(f.check_of({"client-1"})), false));
    EXPECT_FALSE(f.reply(300ms));
    EXPECT_TRUE(f.calls_starting("query_orders").empty());
}

TEST(CtpAmendmentCheck, RefusalsAreAnsweredAndTheSessionGoesOn) {
    // Sixty-four orders are registered and scripted so that the largest allowed list can be
    // answered in full.
    AmendmentFixture f(64);
    ASSERT_TRUE(f.ready());
    std::vector<std::string> ids;
    for (int i = 1; i <= 64; ++i) ids.push_back("client-" + std::to_string(i));
    // "client-65" is also unknown to the registry, yet the expected key is invalidOrder and not
    // reconciliationRequired: the count is judged before the ids are looked up.
    auto sixty_five = ids;
    sixty_five.push_back("client-65");

    AmendmentCheck reserve_alone = f.check_of({"client-1"});
    reserve_alone.reserve = true;
    AmendmentCheck other_account = f.check_of({"client-1"});
    other_account.account = "8009999";
    // "client-2" is one of the 64 registered orders, so a new order may not take its id.
    AmendmentCheck known_candidate = f.check_of({"client-1"});
    known_candidate.candidate = replacement("client-2");
    // Prepared as the new order it will be: the front's limits stop at 5500.
    AmendmentCheck overpriced = f.check_of({"client-1"});
    overpriced.candidate = replacement();
    overpriced.candidate->price1 = 5501;
    // Padding inside the object keeps it readable at exactly the largest size.
    std::string at_limit = f.body_of(f.check_of({"client-1"}));
    // The spaces go in right after the opening brace, where JSON allows them. A body of 200 bytes,
    // for example, would get 65,336 of them and come to exactly 65,536.
    at_limit.insert(1, ctp_orders::kMaxCtpAmendmentCheckBytes - at_limit.size(), ' ');
    std::string over_limit = at_limit;
    // One more space makes 65,537 bytes. The content is unchanged, so only the size can explain
    // the other result.
    over_limit.insert(1, " ");

    struct Case {
        const char* what;
        std::string body;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"64 distinct ids", f.body_of(f.check_of(ids)), "ok"},
        {"65 ids", f.body_of(f.check_of(sixty_five)), "CT0001.invalidOrder"},
        {"an id twice", f.body_of(f.check_of({"client-1", "client-2", "client-1"})),
         "CT0001.invalidOrder"},
        {"no id", f.body_of(f.check_of({})), "CT0001.invalidOrder"},
        {"an id the registry does not hold", f.body_of(f.check_of({"client-1", "nobody"})),
         "CT0001.reconciliationRequired"},
        {"reserve without candidate", f.body_of(reserve_alone), "CT0001.invalidOrder"},
        {"a candidate under a known order's id", f.body_of(known_candidate), "CT0001.invalidOrder"},
        {"a candidate above the limit", f.body_of(overpriced), "CT0001.invalidOrder"},
        {"another account", f.body_of(other_account), "CT0001.accountAuthority"},
        {"65,536 bytes", at_limit, "ok"},
        {"65,537 bytes", over_limit, "CT0001.staleSession"},
        {"not an amendment check", R"({"account": 1})", "CT0001.staleSession"},
        {"no target", f.body_of(f.check_of({"client-1"}), std::nullopt), "CT0001.staleSession"},
        {"another generation",
         f.body_of(f.check_of({"client-1"}), payload::AuthDisconnectRequest{"ctp", "ctp-1", 8}),
         "CT0001.staleSession"},
    };
    // All bodies go through the same session one after the other. The "ok" for the padded body
    // follows several refusals, which shows that they left the session able to answer.
    for (const Case& c : cases) EXPECT_EQ(f.answer(c.body), c.key) << c.what;
    // Several of the refused requests carried a candidate or asked for a reservation; none may
    // leave an entry behind.
    EXPECT_TRUE(f.order_session().reservations.empty());
}

// An answer that cannot go out is the check's failure, with the client's text, and it ends the
// session: nobody learns what the check found.
TEST(CtpAmendmentCheck, AnAnswerThatCannotGoOutEndsTheSession) {
    AmendmentFixture f;
    ASSERT_TRUE(f.ready());
    // A second client to the same server is closed and handed to the check, while the fixture's
    // own stays connected. The subscription can therefore still show at the end that no answer
    // came.
    auto closed =
        ozmira_shared::nats::nats_client::NatsClient::connect(f.nats.server().client_settings());
    ASSERT_TRUE(closed);
    closed->close();
    ozmira_shared::nats::nats_client::NatsMessage message{
        "broker.ctp.ctp-1.order-amendment.check.req", "_INBOX.amendment-test",
        f.body_of(f.check_of({"client-1"}))};
    auto done = f.runtime.block_on(ctp_orders::check_ctp_amendment(
        std::move(message), f.order_session(), f.context, *closed, f.identity(), *f.session));
    // The coroutine has to finish, and its own result has to be the failure. Mixing up the two
    // layers would let a runtime timeout pass for the expected error.
    ASSERT_TRUE(done);
    ASSERT_FALSE(*done);
    EXPECT_EQ(done->error().error_code, "CT0001");
    bool detailed = false;
    for (const auto& field : done->error().error_fields)
        detailed = detailed || (field.key == "detail" && !field.value.empty());
    EXPECT_TRUE(detailed);
    EXPECT_FALSE(f.reply(300ms));
}

TEST(CtpAmendmentCheck, CandidateAdmissionStopsAtTheReservationLimit) {
    auto order_session = tessaro_test::ctp_orders::fresh_order_session();
    tessaro_test::ctp_orders::hold_sent_order(order_session.registry, "client-1", "42");
    // Fills "held-0" to "held-1022", one short of the limit. The entries are empty because the
    // test depends only on their ids and their number.
    for (int i = 0; i < 1'023; ++i) order_session.reservations["held-" + std::to_string(i)] = {};
    const auto key = [&](const std::string& client_order_id) {
        auto admitted =
            ctp_orders::check_ctp_candidate_order(order_session, replacement(client_order_id));
        return admitted ? std::string("ok") : admitted.error().error_key.value_or("?");
    };
    EXPECT_EQ(key("repl-1"), "ok") << "1,023 held";
    EXPECT_EQ(key("held-7"), "CT0001.invalidOrder") << "reserved already";
    EXPECT_EQ(key("client-1"), "CT0001.invalidOrder") << "an order of the registry";
    // The 1,024th entry changes the answer for "repl-1" from accepted to refused, although nothing
    // about that order is different.
    order_session.reservations["held-1023"] = {};
    EXPECT_EQ(key("repl-1"), "CT0001.invalidOrder") << "1,024 held";
}

TEST(CtpAmendmentCheck, AReservationHoldsTheReplacementToItsIdAndPayload) {
    AmendmentFixture f;
    ASSERT_TRUE(f.ready());
    // A reservation needs both the flag and the candidate: the candidate is the payload the later
    // replacement is compared with.
    AmendmentCheck check = f.check_of({"client-1"});
    check.reserve = true;
    check.candidate = replacement();
    ASSERT_TRUE(f.run(f.body_of(check)));
    auto ack = f.reply();
    ASSERT_TRUE(ack && ack->ok && ack->data) << f.last_body;
    // The next native reference after the last one sent, on the session's front and session.
    const std::string reserved = R"(ctp:["ctp-1","8001234","20260105",3,123456,"43"])";
    EXPECT_EQ(ack->data->reservation, reserved);
    EXPECT_EQ(f.order_session().registry.last_order_ref, "43") << "the reference stays taken";

    // The same request again finds "repl-1" already reserved. The table still has one entry
    // afterwards, so the refusal neither replaced nor doubled it.
    EXPECT_EQ(f.answer(f.body_of(check)), "CT0001.invalidOrder") << "a second reservation";
    EXPECT_EQ(f.order_session().reservations.size(), 1u);

    // The replacement: "client-1" cancelled with one lot filled, two left.
    const AmendmentGuard guard{{"client-1"}, 3, reserved};
    // References, not copies: the guard is judged against the session's registry and reservations
    // as the check left them.
    const auto& registry = f.order_session().registry;
    const auto& reservations = f.order_session().reservations;
    EXPECT_TRUE(
        ctp::domain::orders::check_ctp_resubmit_guard(registry, reservations, guard, replacement()))
        << "the reserved payload passes";
    // Both variants stay valid orders in themselves, 5001 inside the limits and one lot within the
    // two left, so it is the reserved payload that they fail to match.
    auto repriced = replacement();
    repriced.price1 = 5001;
    auto fewer = replacement();
    fewer.lots = 1;
    // Differs from the reserved id only in its final reference, "44" for "43", which shows that
    // the whole id is compared.
    const AmendmentGuard other_id{
        {"client-1"}, 3, R"(ctp:["ctp-1","8001234","20260105",3,123456,"44"])"};
    struct Case {
        const char* what;
        AmendmentGuard guard;
        payload::NewOutrightOrder order;
    };
    for (const Case& c :
         std::vector<Case>{{"a changed price", guard, repriced},
                           {"changed lots", guard, fewer},
                           {"another id", other_id, replacement()},
                           {"another client order id", guard, replacement("repl-2")}}) {
        auto refused =
            ctp::domain::orders::check_ctp_resubmit_guard(registry, reservations, c.guard, c.order);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().error_key, "CT0001.invalidOrder") << c.what;
    }

    // No replacement can follow the session's end.
    auto ended = f.runtime.block_on(
        ctp_orders::flush_ctp_order_outcomes(f.order_session(), f.nats.client(), f.identity()));
    // Flushing the outcomes is the step that runs when a session ends; it must succeed and also
    // empty the reservation table.
    ASSERT_TRUE(ended && *ended);
    EXPECT_TRUE(f.order_session().reservations.empty());
}

// The desktop program's whole amendment: the check reserves, the front cancels "client-1" with
// one of its three lots filled, and the replacement for the other two goes out through the order
// handler under the reserved identity; an order with another price under that client order id,
// guarded or not, is refused before it.
TEST(CtpAmendmentCheck, AReservedReplacementGoesOutUnderItsReservedIdentity) {
    // replace() installs the process-wide operation registry, so the whole scenario runs in a
    // process of its own.
    ozmira_shared::testing::in_fresh_process([] {
        // The replacement is a plain close, which on SHFE needs lots from before today. With the
        // default position of today's lots it would be refused before being sent.
        AmendmentFixture f(1, older_position_event());
        ASSERT_TRUE(f.ready());
        AmendmentCheck check = f.check_of({"client-1"});
        check.reserve = true;
        check.candidate = replacement();
        ASSERT_TRUE(f.run(f.body_of(check)));
        auto ack = f.reply();
        ASSERT_TRUE(ack && ack->ok && ack->data && ack->data->reservation) << f.last_body;
        const AmendmentGuard guard{{"client-1"}, 3, *ack->data->reservation};

        // Under the reserved client order id only the reserved payload goes out, guarded or not.
        auto repriced = replacement();
        // 5001 is within the price limits, so the refusal has to come from the reservation.
        repriced.price1 = 5001;
        struct Case {
            const char* what;
            std::optional<AmendmentGuard> guard;
        };
        for (const Case& c : std::vector<Case>{{"another price under the guard", guard},
                                               {"another price without a guard", std::nullopt}}) {
            // The handler's result stays good while the answer carries the refusal. Nothing may
            // reach the front, and the reservation must survive, or the proper replacement below
            // could no longer be sent.
            const auto [refused, refusal] = f.replace(repriced, c.guard);
            EXPECT_TRUE(refused) << c.what << ": a refusal is only answered";
            EXPECT_NE(refusal.find("CT0001.invalidOrder"), std::string::npos)
                << c.what << ": " << refusal;
            EXPECT_TRUE(f.calls_starting("order ").empty()) << c.what;
            EXPECT_EQ(f.order_session().reservations.size(), 1u)
                << c.what << ": still held for the reserved payload";
        }

        // The reserved payload still goes through after two refused attempts under the same client
        // order id.
        const auto [sent, answer] = f.replace(replacement(), guard);
        ASSERT_TRUE(sent) << sent.error().error_key.value_or("?");
        EXPECT_NE(answer.find(R"("worker":"accepted")"), std::string::npos) << answer;
        ASSERT_EQ(f.calls_starting("order ").size(), 1u);
        const auto& entry = f.order_session().registry.orders.at("repl-1");
        // A newly drawn reference would be "44", as the reservation has already moved the last one
        // on to "43".
        EXPECT_EQ(entry.order.order_ref, "43") << "the reserved reference";
        EXPECT_EQ(entry.order.total_volume, 2);
        EXPECT_TRUE(f.order_session().reservations.empty()) << "spent by the replacement";
        // One position query in the whole test: the reserving check made none, and the two refused
        // orders were turned away before that step.
        EXPECT_EQ(f.calls_starting("query_account kind=15").size(), 1u)
            << "its position read afresh";
    });
}

TEST(CtpAmendmentCheck, AClosingReplacementNeedsItsContractAndPosition) {
    AmendmentFixture f;
    ASSERT_TRUE(f.ready());
    // SHFE tells today's lots (the three held) from older ones (none).
    auto today = replacement();
    // Closing today's lots fits the fixture's default position. The plain close of replacement()
    // is then the case that finds no older lots.
    today.open_close = payload::CanonicalOpenClose::close_today;
    auto elsewhere = today;
    elsewhere.contract_date = "202503";
    auto too_many = today;
    // Four lots against three held, one more than can be closed.
    too_many.lots = 4;
    struct Case {
        const char* what;
        payload::NewOutrightOrder order;
        const char* key;
    };
    for (const Case& c :
         std::vector<Case>{{"today's lots cover it", today, "ok"},
                           {"not in the catalogue", elsewhere, "CT0001.invalidOrder"},
                           {"no older lots", replacement(), "CT0001.invalidOrder"},
                           {"more than held", too_many, "CT0001.invalidOrder"}}) {
        auto checked = f.replacement_position(c.order);
        EXPECT_EQ(checked ? std::string("ok") : checked.error().error_key.value_or("?"), c.key)
            << c.what;
    }
    // Four cases and four queries: the position is read again for each, even for the contract the
    // catalogue does not list, and no earlier answer is reused.
    EXPECT_EQ(f.calls_starting("query_account kind=15 broker=9999 investor=00012345").size(), 4u);
    EXPECT_TRUE(f.calls_starting("order ").empty()) << "nothing sent";
}

TEST(CtpAmendmentCheck, APositionTheAggregationRefusesFailsTheCheck) {
    // A long position of an instrument the catalogue does not list.
    AmendmentFixture f(1, R"({"kind": 15, "last": 1, "payload": ")" +
                              records::hex_of(records::position_record(3, "ag2509")) + R"("})");
    ASSERT_TRUE(f.ready());
    // The order is for ag2502, which the catalogue does list; the foreign position alone makes the
    // step fail. An unreadable holding is reported under its own key and not passed over as if
    // nothing were held.
    auto checked = f.replacement_position(replacement());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error_key, "CT0001.positionInstrumentUnavailable");
}

}  // namespace ctp_amendment_check_test
