// Outright orders through a real CQG session on the simulator: the contract resolved by a
// market-data subscription first, then a new order whose request reaches the simulator byte for
// byte and whose operation is marked sent; a refused order writes nothing; and a connection
// dropped while a large order is being written answers WS0002 and retires the session.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/cqg/services/session/cqg_connect.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "cqg_sim.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "services/orders/operation_registry.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sim = ozmira_sim::cqg;
namespace payload = ozmira_shared::nats::nats_payload;
namespace registry = tessaro::services::orders::operation_registry;
using ozmira_shared::domain::orders::OperationAction;
using ozmira_shared::domain::orders::OperationIdentity;
using tessaro::Result;

// Wall time in Unix milliseconds, shared by the session's clock and the operation's timestamps.
// The expected bytes of the new order are fixed text, so changing this value means checking that
// text again.
constexpr std::uint64_t kCosNow = 1'798'545'600'123;

// Answers the same instant on each call. A running clock would make whatever the session derives
// from wall time differ between runs, which a byte-for-byte comparison cannot bear.
class CosClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return kCosNow; }
};

// The worker's parts of one session.
struct CosWorker {
    // The session context runs on the executor of the coroutine that builds the worker, so the
    // tests create it inside `block_on` and not beside the runtime.
    explicit CosWorker(const asio::any_io_executor& executor) : context(executor) {}
    session::CqgSessionContext context;
    CosClock clock;
    // Must stay declared above `store`, whose initializer takes it: members are built in
    // declaration order and destroyed in reverse.
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    tessaro::adapters::cqg::api::connection::NoCqgServerMsgPublishers publishers;
    // Hands out the worker's own members, so the worker has to live as long as the session started
    // from the result. The last two services are left null here.
    session::CqgConnectServices services() {
        return session::CqgConnectServices{context, clock,   publishers, feed,
                                           store,   nullptr, nullptr};
    }
};

// Simulator options without TLS, so the client connects over a plain socket. Both tests start
// their simulator with these.
sim::SimOptions cos_plain() {
    sim::SimOptions options;
    options.tls = false;
    return options;
}

// The n-th client frame (from 0) of `kind` other than the accounts request, within 30 s.
asio::awaitable<std::optional<sim::SimClientFrame>> cos_frame(const sim::CqgSim& server,
                                                              sim::SimClientKind kind,
                                                              std::size_t n = 0) {
    // Set once before the loop, so the 30 s cover the whole wait and not one pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Starts again at 0 on each pass because the scan goes through the complete frame list
        // from its beginning; a count kept across passes would take one frame for several.
        std::size_t seen = 0;
        for (const auto& frame : server.client_frames()) {
            // A frame without a decoded message has no head to look at.
            if (!frame.message) continue;
            const sim::SimClientHead head = sim::sim_client_head(*frame.message);
            // The head's request id is optional, and an empty optional is unequal to 1, so frames
            // that carry no request id still count as matches.
            if (head.kind != kind || head.request_id == 1U) continue;
            // Compares before it increments. For n = 1 the first match compares 0 with 1 and is
            // passed over, the second compares 1 with 1 and is returned.
            if (seen++ == n) co_return frame;
        }
        // Checked after the scan, so the frames are looked at once more even when the last sleep
        // ran past the deadline.
        if (std::chrono::steady_clock::now() > deadline) co_return std::nullopt;
        // Suspends the coroutine instead of blocking its thread, which leaves the session free to
        // write the frame being waited for.
        co_await async::sleep_for(std::chrono::milliseconds(5));
    }
}

// Counts what has arrived at this moment, without waiting and without leaving out request id 1 as
// `cos_frame` does. Wait for the last expected frame first, or the count may come too early.
std::size_t cos_count(const sim::CqgSim& server, sim::SimClientKind kind) {
    std::size_t count = 0;
    for (const auto& frame : server.client_frames()) {
        if (frame.message && sim::sim_client_head(*frame.message).kind == kind) ++count;
    }
    return count;
}

// Subscribes prices of the order's contract and answers the session's resolution request as
// CQG would: contract 4711, scale 0.25. Nothing on success, else what went wrong.
asio::awaitable<std::optional<std::string>> cos_resolve(CosWorker& worker, sim::CqgSim& server,
                                                        const session::CqgSessionHandles& handles) {
    std::vector<std::string> symbols;
    // Exchange, contract and date joined by backslashes. They are the same three values
    // `cos_order` fills in, which is how the later order refers to the contract resolved here.
    symbols.emplace_back("CME\\ES\\202703");
    std::vector<std::string> none;
    // Named first: g++ 12 copies a temporary argument of a coroutine byte by byte.
    auto subscribing =
        session::apply_cqg_market_data_command(handles, std::move(symbols), std::move(none));
    // Runs beside this coroutine because the subscription cannot finish until the resolution
    // request is answered, and the answer is pushed a few lines below. Awaiting it here would
    // leave both sides waiting.
    auto subscribed = async::spawn(co_await asio::this_coro::executor, std::move(subscribing));
    auto asked = co_await cos_frame(server, sim::SimClientKind::information_request);
    if (!asked) co_return "no resolution request";
    webapi::ServerMsg answer;
    webapi::InformationReport& report = answer.information_reports.emplace_back();
    // The report carries the id of the request it answers, read back from the captured frame, so
    // the session can match the two.
    report.id = static_cast<std::uint32_t>(*sim::sim_client_head(*asked->message).request_id);
    auto& metadata = report.symbol_resolution_report.emplace().contract_metadata;
    metadata.contract_id = 4711;
    metadata.contract_symbol = "F.US.EPH27";
    // Prices are counted in steps of this scale: the order's 4500.25 is 4500.25 / 0.25 = 18001
    // steps. A different scale changes the request's expected bytes.
    metadata.correct_price_scale = 0.25;
    metadata.tick_size = 0.25;
    server.push({{sim::SimSend{answer}}});
    // Two layers: the outer one says whether the spawned task was joined, the inner one whether
    // the subscription succeeded. The outer must be tested first, since the inner is read through
    // it.
    auto done = co_await subscribed.join();
    if (!done || !*done) co_return "subscription failed";
    (void)worker;
    co_return std::nullopt;
}

// A limit order to buy 2 lots that the session accepts as it stands. The tests change one field of
// it for each variant, and the byte comparison relies on the remaining values.
payload::NewOutrightOrder cos_order(std::string client_order_id) {
    payload::NewOutrightOrder order;
    // One of the account names the simulator's logon scenario reports, there paired with account
    // number 7.
    order.trader_account = "ACC-7";
    order.exchange_name = "CME";
    order.contract_name = "ES";
    order.contract_date = "202703";
    order.order_type = payload::OrderType::limit;
    order.time_in_force = payload::TimeInForce::day;
    order.order_side = payload::CanonicalOrderSide::buy;
    order.lots = 2;
    order.price1 = 4500.25;
    order.open_close = payload::CanonicalOpenClose::open;
    order.hedge_flag = payload::CanonicalHedgeFlag::speculate;
    order.client_order_id = std::move(client_order_id);
    order.remarks = "hi";
    return order;
}

// A fresh record per call, shared between the test and the session's work, so the test can read
// the milestones the session sets on it.
std::shared_ptr<registry::OperationRecord> cos_operation() {
    OperationIdentity identity;
    identity.operation_id = "0b3f0c52-8d43-4c8e-9f7b-4c3a2c1d0e9f";
    identity.owner_profile = std::string(64, 'a');
    // The middle value is the broker instance name the tests pass to `connect_cqg_session`.
    identity.target = {"cqg", "cqg-1", 3};
    identity.accounts = {"ACC-7"};
    identity.order_ids = {"A1"};
    identity.action = OperationAction::submit;
    // Created one second before the fixed clock's time and due 30 s after creation, so at
    // `kCosNow` 29'000 ms remain and the operation has not expired.
    identity.created_ms = kCosNow - 1'000;
    identity.deadline_ms = identity.created_ms + 30'000;
    identity.payload_hash = std::string(64, 'b');
    return std::make_shared<registry::OperationRecord>(identity);
}

// One order command through the first lane and its answer (IN0001 when none came).
asio::awaitable<Result<void>> cos_send(const session::CqgSessionHandles& handles,
                                       payload::NewOutrightOrder order,
                                       std::shared_ptr<registry::OperationRecord> operation) {
    // The sender travels with the command to the session, while the receiver stays here for the
    // one answer.
    auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
    auto work = std::make_unique<session::CqgOutrightOrderWork>();
    work->request.action = std::move(order);
    // May be null: the tests also send orders without an operation record.
    work->operation = std::move(operation);
    session::CqgSessionCommand command(
        session::CqgOutrightOrderCommand{std::move(reply_tx), std::move(work)});
    // False means the session did not take the command, so no answer can be expected and waiting
    // for one would be pointless.
    if (!session::send_cqg_session_command(handles, std::move(command)))
        co_return tessaro::Err(ozmira_shared::error::api_error_from_code("IN0001"));
    // Longer than the 5 s an order's write may take, so a slow or broken write is answered by the
    // session before this wait gives up.
    auto replied = co_await async::timeout(std::chrono::seconds(30), reply_rx.recv());
    // The outer layer is empty on a timeout, the inner one when the channel yields no reply. The
    // session's own verdict lies below both and is passed on unchanged, so a refusal keeps its own
    // code and key.
    if (!replied || !*replied)
        co_return tessaro::Err(ozmira_shared::error::api_error_from_code("IN0001"));
    co_return std::move(**replied);
}

// Lowercase hex pairs with single spaces between them, the same form as the expected text: bytes
// 0x1a and 0x4e give "1a 4e". Comparing text makes a mismatch readable in the test output.
std::string cos_hex(const std::vector<std::byte>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::byte b : bytes) {
        if (!hex.empty()) hex.push_back(' ');
        hex.push_back(kDigits[std::to_integer<unsigned>(b) >> 4U]);
        hex.push_back(kDigits[std::to_integer<unsigned>(b) & 0xFU]);
    }
    return hex;
}

// Request ids below 128 take one byte.
std::string cos_new_order_bytes(std::uint32_t request_id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Braces make a string of these two characters; parentheses would select the constructor
    // taking a count and a character. Id 18 gives "12". An id of 128 or more would need a second
    // byte, which the fixed text around it does not allow for.
    const std::string id{kDigits[(request_id >> 4U) & 0xFU], kDigits[request_id & 0xFU]};
    return "1a 4e 08 " + id +
           " 12 42 0a 3e 08 0e 18 e7 24 22 02 41 31 28 02 38 01 48 01 50 a2 99 02 ba 01 0d 0a 07 "
           "63 6f 6d 6d 65 6e 74 12 02 68 69 da 01 0b 08 c0 c1 ce d9 06 10 c0 a9 d3 3a f8 01 01 80 "
           "02 01 92 02 04 08 04 10 00 10 00 3a 03 61 6e 6e b8 01 01";
}

TEST(CqgOutrightSession, ANewOrderReachesCqgByteForByteAndARefusedOneWritesNothing) {
    // Declared before the runtime and therefore destroyed after it, so the simulator is still
    // there while the runtime shuts down.
    sim::CqgSim server(sim::logon_scenario("tok-1", {{7, "ACC-7"}, {9, "ACC-9"}}), cos_plain());
    async::Runtime rt;
    // The coroutine reports a failed step by returning text and success by returning nothing.
    // Inside it only `EXPECT_` macros can be used: the `ASSERT_` ones contain a plain `return`,
    // which a coroutine may not have.
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::optional<std::string>> {
        CosWorker worker(co_await asio::this_coro::executor);
        payload::AuthLoginRequest login;
        login.username = "ann";
        login.password = "secret";
        const payload::NetworkEndpoint endpoint{server.url(), 0};
        const session::CqgConnectServices services = worker.services();
        auto logged_on = co_await session::connect_cqg_session(services, login, endpoint, "cqg-1");
        if (!logged_on) co_return logged_on.error().error_msg;
        auto handles = co_await session::current_cqg_session_handles(worker.context);
        if (!handles) co_return "no session";
        if (auto failed = co_await cos_resolve(worker, server, *handles)) co_return failed;

        // Read after the subscription has used its ids and directly before the order is sent,
        // because the comparison below takes it as the order's id. Another request in between
        // would shift the id and break the comparison.
        const std::uint32_t request_id = session::cqg_request_id_counter(worker.context).load();
        auto operation = cos_operation();
        payload::NewOutrightOrder first = cos_order("A1");
        auto sent = co_await cos_send(*handles, std::move(first), operation);
        if (!sent) co_return "order: " + sent.error().error_key.value_or(sent.error().error_code);
        // The answer arrives on the client's side; the simulator may record the frame a little
        // later, hence the wait.
        auto frame = co_await cos_frame(server, sim::SimClientKind::order_request);
        if (!frame) co_return "no order request";
        EXPECT_EQ(cos_hex(frame->bytes), cos_new_order_bytes(request_id));
        EXPECT_TRUE(operation->receipt().progress.milestones.provider.sent);

        // A good-till-date order goes as CQG's duration 3, without a date.
        payload::NewOutrightOrder gtd = cos_order("A2");
        gtd.time_in_force = payload::TimeInForce::gtd;
        // A null record under a name of its own. Passing `nullptr` directly would create a
        // temporary coroutine argument, which the note in `cos_resolve` warns about.
        std::shared_ptr<registry::OperationRecord> no_operation;
        auto gtd_sent = co_await cos_send(*handles, std::move(gtd), no_operation);
        if (!gtd_sent)
            co_return "gtd: " + gtd_sent.error().error_key.value_or(gtd_sent.error().error_code);
        // Index 1 is the second order request, after the one for A1.
        auto gtd_frame = co_await cos_frame(server, sim::SimClientKind::order_request, 1);
        if (!gtd_frame) co_return "no gtd order request";
        const webapi::Order& gtd_order = gtd_frame->message->order_requests.at(0).new_order->order;
        EXPECT_EQ(gtd_order.cl_order_id, "A2");
        EXPECT_EQ(gtd_order.duration, 3U);
        EXPECT_FALSE(gtd_order.good_thru_date);
        EXPECT_FALSE(gtd_order.good_thru_utc_timestamp);

        // An order CQG does not take is refused before anything is written; the next is not.
        payload::NewOutrightOrder twap = cos_order("A3");
        twap.order_type = payload::OrderType::twap;
        auto refused = co_await cos_send(*handles, std::move(twap), no_operation);
        if (refused) co_return "a twap order was sent";
        // The key names the reason, so a refusal on other grounds would not pass for this one.
        EXPECT_EQ(refused.error().error_key, "OR2104.unsupportedOrderType");
        payload::NewOutrightOrder fourth = cos_order("A4");
        auto next = co_await cos_send(*handles, std::move(fourth), no_operation);
        if (!next) co_return "the order after the refused one was refused";
        // Index 2 is the third order request. Had the refused A3 been written, it would stand here
        // in place of A4, so the count and the order id below check the same rule from two sides.
        auto last = co_await cos_frame(server, sim::SimClientKind::order_request, 2);
        if (!last) co_return "no order request after the refused one";
        EXPECT_EQ(cos_count(server, sim::SimClientKind::order_request), 3U);
        EXPECT_EQ(last->message->order_requests.at(0).new_order->order.cl_order_id, "A4");
        // Stops the generation these handles belong to; the wait that follows covers the rest of
        // its shutdown.
        co_await session::stop_cqg_runtime_generation(worker.context, handles->generation);
        // What the runtime borrows of the worker must outlive its tail.
        if (!co_await session::wait_cqg_runtimes_ended(worker.context, std::chrono::seconds(30)))
            co_return "the runtime did not end";
        co_return std::nullopt;
    }));
    // Whether the runtime delivered a result at all; the next line reads the coroutine's own
    // outcome through it.
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, std::nullopt);
}

TEST(CqgOutrightSession, AConnectionDroppedMidWriteAnswersWs0002AndRetiresTheSession) {
    ozmira_shared::testing::in_fresh_process([] {
        // Once the subscription is written the simulator reads nothing more, and 4 s later it
        // resets the connection under the order's write. The order is written after the
        // subscription, and an order's write may take 5 s, so the reset comes while the write is
        // still under way; the 4 s leave a loaded machine that much time to start the write (at
        // 1 s, the reset once came first and the order found no session).
        sim::SimScenario scenario = sim::logon_scenario("tok-1", {{7, "ACC-7"}});
        // Added to the logon scenario's connection, so the logon itself still goes through. It has
        // to be in place before the scenario is moved into the simulator.
        scenario.connections.at(0).rules.push_back(
            {sim::SimClientKind::market_data_subscription,
             std::nullopt,
             1,
             {{sim::SimStopReading{}}, {sim::SimDrop{}, std::chrono::milliseconds(4000)}}});
        sim::CqgSim server(std::move(scenario), cos_plain());
        // Replaced once the runtime has returned, so a body that does not get that far fails the
        // final check instead of passing as empty.
        std::optional<std::string> outcome = "not run";
        const std::string log = tessaro_test::capture_log_lines("warn", [&] {
            // Lives inside the captured function, so warnings logged while the runtime is torn
            // down are captured too.
            async::Runtime rt;
            auto ran =
                rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::optional<std::string>> {
                    CosWorker worker(co_await asio::this_coro::executor);
                    payload::AuthLoginRequest login;
                    login.username = "ann";
                    login.password = "secret";
                    const payload::NetworkEndpoint endpoint{server.url(), 0};
                    const session::CqgConnectServices services = worker.services();
                    auto logged_on =
                        co_await session::connect_cqg_session(services, login, endpoint, "cqg-1");
                    if (!logged_on) co_return logged_on.error().error_msg;
                    auto handles = co_await session::current_cqg_session_handles(worker.context);
                    if (!handles) co_return "no session";
                    // Besides resolving the contract, this sends the subscription that triggers
                    // the simulator's rule, so the 4 s run from here.
                    if (auto failed = co_await cos_resolve(worker, server, *handles))
                        co_return failed;
                    // More than the socket buffers of both ends hold, so the write is under way
                    // when the connection goes.
                    payload::NewOutrightOrder big = cos_order("A1");
                    // 32 << 20 is 33'554'432 bytes of remarks. The cast makes the shift happen in
                    // `std::size_t`.
                    big.remarks = std::string(std::size_t{32} << 20U, 'r');
                    auto operation = cos_operation();
                    auto sent = co_await cos_send(*handles, std::move(big), operation);
                    if (sent) co_return "the order was answered as written";
                    // Distinguishes the broken write from IN0001, which `cos_send` reports when
                    // the session gives no answer.
                    EXPECT_EQ(sent.error().error_code, "WS0002");
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    // The answer may come before the session has stopped being the current one, so
                    // its handles are polled until they are gone.
                    while (co_await session::current_cqg_session_handles(worker.context)) {
                        if (std::chrono::steady_clock::now() > deadline) co_return "current";
                        co_await async::sleep_for(std::chrono::milliseconds(5));
                    }
                    // No stop is requested in this test: the dropped connection alone has to bring
                    // the runtime to its end, and the worker must stay alive until then.
                    if (!co_await session::wait_cqg_runtimes_ended(worker.context,
                                                                   std::chrono::seconds(30)))
                        co_return "the runtime did not end";
                    co_return std::nullopt;
                }));
            outcome = ran ? *ran : std::optional<std::string>("runtime failed");
        });
        EXPECT_EQ(outcome, std::nullopt);
        // Looks for the message together with its fields, so the warning must also name the right
        // broker instance and user. The whole log is printed on failure.
        EXPECT_NE(log.find("CQG session retired after indeterminate websocket order write "
                           "broker_instance=cqg-1 username=\"ann\""),
                  std::string::npos)
            << log;
    });
}

}  // namespace
