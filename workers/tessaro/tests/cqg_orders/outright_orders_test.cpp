// The outright order commands of a CQG session over its lent caches: the new order's fields and
// refusals by order type, time in force, side, open/close and hedge flag; price scaling; the
// working-order lookup of cancels and modifies; the exact bytes of a cancel and a modify; the
// pending-result registration with its bound and deadline eviction; and the send sequence's
// failures (a refused registration writes nothing, a failed dispatch mark withdraws the entry, a
// failed write keeps it and retires the session).
#include "adapters/cqg/services/session/outright_orders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/cqg/webapi/codec.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "services/orders/operation_registry.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
namespace metadata = tessaro::adapters::cqg::domain::metadata;
namespace orders_state = tessaro::adapters::cqg::state::orders;
namespace payload = ozmira_shared::nats::nats_payload;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace registry = tessaro::services::orders::operation_registry;
using ozmira_shared::domain::orders::OperationAction;
using ozmira_shared::domain::orders::OperationIdentity;
using tessaro::Err;
using tessaro::Ok;
using tessaro::Result;

// The fixed time, in Unix milliseconds, on which identities, deadlines and expected timestamps
// below are based. Its 123 ms part shows whether the fraction of a second survives the conversion.
constexpr std::uint64_t kCooNow = 1'798'545'600'123;

// A clock that does not move, so the timestamps in the exact byte comparisons come out the same on
// each run.
class CooClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return kCooNow; }
};

// Every frame written, as hex; a write fails once `fail` is set.
class CooSink final : public sink_ns::WsSink {
public:
    // One entry for each successful write, so an empty vector proves that a refused command wrote
    // nothing.
    std::vector<std::string> frames;
    bool fail = false;

protected:
    asio::awaitable<Result<void, std::string>> do_send(sink_ns::WsFrame frame) override {
        // Fails before the frame is recorded, so `frames` holds successful writes alone. The
        // session code has to turn this text into its own error.
        if (fail) co_return Err(std::string("connection reset"));
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : frame.payload) {
            if (!hex.empty()) hex.push_back(' ');
            // The cast matters where char is signed: a byte such as a2 would otherwise be negative
            // and give a negative index. As unsigned it splits into 10 and 2, written "a2".
            hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4U]);
            hex.push_back(kDigits[static_cast<unsigned char>(c) & 0xFU]);
        }
        frames.push_back(std::move(hex));
        co_return Ok;
    }
    void do_close() override {}
};

// An error without a key reads as an empty string, so a comparison with an expected key fails with
// a readable message instead of reading an empty optional.
std::string coo_key(const ozmira_shared::error::ApiError& error) {
    return error.error_key.value_or("");
}

std::string coo_field(const ozmira_shared::error::ApiError& error, std::string_view name) {
    for (const auto& field : error.error_fields)
        if (field.key == name) return field.value;
    // Differs from the empty string on purpose: a field that is present but empty can be told from
    // one that is absent. The route test relies on this.
    return "<none>";
}

// A session of accounts 7 and 9 with one contract (id 4711, scale 0.25) cached by symbol.
struct CooSession {
    // Puts the same contract into both views of the cache. Tests then clear or change one view to
    // show which of them the code reads.
    CooSession() {
        metadata::CqgResolvedContract contract;
        contract.canonical_symbol = "CME\\ES\\202703";
        contract.cqg_symbol = "F.US.EPH27";
        contract.correct_price_scale = 0.25;
        contract.cqg_contract_id = 4711;
        contracts.contracts_by_symbol.emplace(contract.canonical_symbol, contract);
        contracts.contracts_by_id.emplace(contract.cqg_contract_id, contract);
    }
    // `parts` refers to the members of this very object, so the `parts` of a copy would go on
    // working with the original's sink and caches.
    CooSession(const CooSession&) = delete;
    CooSession& operator=(const CooSession&) = delete;

    CooSink sink;
    CooClock clock;
    metadata::CqgContractCache contracts;
    // Maps CQG's numeric account ids to trader account names. ACC-8 is left out, and some tests
    // use it as an account the session does not have.
    tessaro::adapters::cqg::domain::accounts::CqgAccountDirectory accounts{{7, "ACC-7"},
                                                                           {9, "ACC-9"}};
    orders_state::CqgOrderFillCache fills;
    orders_state::CqgPendingOperations pending;
    // The first id drawn is 100. Tests read this counter to see whether a request was built: 100
    // means nothing was drawn and 101 means one id was.
    std::atomic<std::uint32_t> request_ids{100};
    // Has to stay the last member, since it is initialised from the ones above it. The session
    // code works through it on the same objects the tests inspect afterwards.
    session::CqgOrderSession parts{sink,     "cqg-1", "ann",   clock,      contracts,
                                   accounts, fills,   pending, request_ids};

    // A working order known under (account, client order id) with CQG's ids and a snapshot of
    // its order type.
    void working(std::int32_t account, std::string client_order_id, payload::OrderType type,
                 double scale = 0.25, double tick = 0.0) {
        // "O1" is the order id that cancels and modifies send to CQG. Scale and tick are kept with
        // the order, so a modify prices from them and needs no contract cache.
        orders_state::CqgOrderIdentity identity{client_order_id, client_order_id, "O1",
                                                scale,           account,         tick};
        // The identity is keyed by the numeric account id, while the snapshot below is keyed by
        // the account's name. A test can therefore remove one and keep the other. Calling again
        // for the same key replaces the entry.
        fills.order_identities.insert_or_assign(
            orders_state::CqgOrderIdentityKey{account, client_order_id}, identity);
        payload::Order snapshot;
        // The account has to be 7 or 9, the two in the directory.
        snapshot.trader_account = accounts.at(account);
        snapshot.client_order_id = client_order_id;
        snapshot.order_type = type;
        fills.order_snapshots.insert_or_assign(
            orders_state::CqgOrderSnapshotKey{accounts.at(account), client_order_id}, snapshot);
    }

    // Runs the whole send sequence to its end on a runtime of its own, so the caller can look at
    // the sink, the pending entries and the record as soon as it returns.
    session::CqgOrderCommandOutcome run(session::CqgOutrightOrderWork& work) {
        async::Runtime rt(async::RuntimeOptions{.worker_threads = 0});
        auto ran = rt.block_on(session::run_cqg_outright_order(parts, work));
        // The runtime itself failed, so there is no outcome. IN0001 with no retirement keeps this
        // apart from the OR and WS errors the tests expect.
        if (!ran) return {Err(ozmira_shared::error::api_error_from_code("IN0001")), false};
        return std::move(*ran);
    }
};

// The accepted order from which the tests start, changing what they are about. Its price is 18001
// units of 0.25, and its remarks become the comment attribute of the request.
payload::NewOutrightOrder coo_limit_order() {
    payload::NewOutrightOrder order;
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
    order.client_order_id = "A1";
    order.remarks = "hi";
    return order;
}

// Changes the working order "A1". Absent lots leave the quantity out of the request, and price2
// matters for a stop-limit, where it is the limit price.
payload::AmendOutrightOrder coo_amend(std::string account, std::optional<std::int32_t> lots,
                                      double price1, std::optional<double> price2) {
    payload::AmendOutrightOrder amend;
    amend.client_order_id = "A1";
    amend.trader_account = std::move(account);
    amend.lots = lots;
    amend.price1 = price1;
    amend.price2 = price2;
    return amend;
}

// An identity the registry's check accepts at kCooNow (unless `expired`).
OperationIdentity coo_identity(OperationAction action, std::string account = "ACC-7",
                               bool expired = false) {
    OperationIdentity identity;
    identity.operation_id = "0b3f0c52-8d43-4c8e-9f7b-4c3a2c1d0e9f";
    identity.owner_profile = std::string(64, 'a');
    identity.target = {"cqg", "cqg-1", 3};
    identity.accounts = {std::move(account)};
    identity.order_ids = {"A1"};
    identity.action = action;
    // An expired identity is created 60 s before the fixed time and so was due 30 s before it.
    // Otherwise creation lies 1 s back and the deadline 29 s ahead.
    identity.created_ms = expired ? kCooNow - 60'000 : kCooNow - 1'000;
    identity.deadline_ms = identity.created_ms + 30'000;
    identity.payload_hash = std::string(64, 'b');
    return identity;
}

session::CqgOutrightOrderWork coo_work(payload::OutrightOrderAction action,
                                       std::optional<OperationIdentity> identity = std::nullopt) {
    session::CqgOutrightOrderWork work;
    work.request.action = std::move(action);
    // Without an identity the operation stays null, and the order is then sent without registering
    // a pending result.
    if (identity) work.operation = std::make_shared<registry::OperationRecord>(*identity);
    return work;
}

// Encodes the request inside a client message, so the expected bytes start with that message's tag
// and length. The encode check is an EXPECT because the fatal macros cannot be used in a function
// that returns a value.
std::string coo_hex(const webapi::OrderRequest& request) {
    webapi::ClientMsg message;
    message.order_requests.push_back(request);
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_client_msg(message, bytes));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::byte b : bytes) {
        if (!hex.empty()) hex.push_back(' ');
        hex.push_back(kDigits[std::to_integer<unsigned>(b) >> 4U]);
        hex.push_back(kDigits[std::to_integer<unsigned>(b) & 0xFU]);
    }
    return hex;
}

// A price goes out only as the whole number of scale units it is, worked out in decimal (binary
// division gives 45002.99... for 4500.3 at 0.1); a price between two units or ticks, or one the
// 64-bit field cannot carry at the scale, is refused, never rounded or saturated into another
// order.
TEST(CqgOutrightPrices, APriceIsSentOnlyAsTheWholeNumberOfUnitsItIs) {
    // Each case gives a price, the contract's scale and its tick. A tick of 0 leaves the scale as
    // the only step: 4500.25 at 0.25 is 18001 units. With a tick both have to divide the price:
    // 4500.3 at 0.01 is 450030 whole units but 18001.2 ticks of 0.25, so it is refused.
    const double inf = std::numeric_limits<double>::infinity();
    // The lowest 64-bit value, -2^63, is exactly a double and is accepted. The range is not
    // symmetric: +2^63 is refused, and the largest double below it, 2^63 - 1024, passes.
    constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();
    const struct {
        double price, scale, tick;
        std::optional<std::int64_t> scaled;  // none: refused with `key`
        // A field of "-" leaves the error's fields unchecked. Off-tick errors can be checked by
        // price or by tick_size, and with no tick given the reported tick_size is the scale, as
        // for 4500.375 at 0.25, which is 18001.5 units.
        std::string key, field, value;
    } cases[] = {
        {4500.25, 0.25, 0.0, 18001, "", "", ""},
        {-0.5, 0.25, 0.25, -2, "", "", ""},
        {0.0, 0.25, 0.0, 0, "", "", ""},
        {4500.3, 0.1, 0.0, 45003, "", "", ""},
        {4500.3, 0.01, 0.1, 450030, "", "", ""},
        {4500.25, 0.01, 0.25, 450025, "", "", ""},
        {110.015625, 0.0078125, 0.015625, 14082, "", "", ""},
        {9.223372036854775e18, 1.0, 0.0, 9'223'372'036'854'774'784, "", "", ""},
        {-9223372036854775808.0, 1.0, 0.0, kBottom, "", "", ""},
        // Scales and prices finer than 28 decimal places keep their digits.
        {3.4078791104438837e-28, 3.4078791104438837e-28, 0.0, 1, "", "", ""},
        {3.75e-29, 1.25e-30, 0.0, 30, "", "", ""},
        {0.0, 1e-300, 0.0, 0, "", "", ""},
        {4500.375, 0.25, 0.0, std::nullopt, "OR2104.priceOffTick", "tick_size", "0.25"},
        {-0.375, 0.25, 0.0, std::nullopt, "OR2104.priceOffTick", "price", "-0.375"},
        {4500.3, 0.01, 0.25, std::nullopt, "OR2104.priceOffTick", "tick_size", "0.25"},
        // A quotient with a fraction beyond what 28 places or 96 bits hold is still no whole one:
        // 1e-27 is not 0 units of 100, 3e-28 not 1 unit of 3.4078791104438837e-28 (13 % off), and
        // -2^63 not a whole number of 3e-10 ticks (its quotient's 29 integral digits leave no room
        // for the fraction in 96 bits).
        {1e-27, 100.0, 0.0, std::nullopt, "OR2104.priceOffTick", "price", "1e-27"},
        {3e-28, 3.4078791104438837e-28, 0.0, std::nullopt, "OR2104.priceOffTick", "price", "3e-28"},
        {1e-30, 1.25e-30, 0.0, std::nullopt, "OR2104.priceOffTick", "price", "1e-30"},
        {-9223372036854775808.0, 1.0, 3e-10, std::nullopt, "OR2104.priceOffTick", "tick_size",
         "3e-10"},
        {4500.0, 1e-300, 0.0, std::nullopt, "OR2104.priceOutOfRange", "price", "4500"},
        {4500.0, 1e-20, 0.0, std::nullopt, "OR2104.priceOutOfRange", "price", "4500"},
        {9223372036854775808.0, 1.0, 0.0, std::nullopt, "OR2104.priceOutOfRange", "-", ""},
        {1e300, 0.25, 0.0, std::nullopt, "OR2104.priceOutOfRange", "-", ""},
        {-1e300, 0.25, 0.0, std::nullopt, "OR2104.priceOutOfRange", "-", ""},
        {inf, 1.0, 0.0, std::nullopt, "OR2104.priceOutOfRange", "-", ""},
        {std::nan(""), 0.25, 0.0, std::nullopt, "OR2104.priceOutOfRange", "-", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.price << " at " << c.scale << ", tick " << c.tick);
        const auto scaled = session::scale_cqg_price(c.price, c.scale, c.tick);
        if (c.scaled) {
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on a result that holds a value. The refusal check below reads *scaled in the same
            // way.
            EXPECT_TRUE(scaled) << scaled.error().error_msg;
            if (scaled) EXPECT_EQ(*scaled, *c.scaled);
            // The rest of the loop body is for refusals and would read an error that does not
            // exist here.
            continue;
        }
        EXPECT_FALSE(scaled) << *scaled;
        // An unexpected value has already been reported. Skipping the rest lets the remaining
        // cases run without reading a missing error.
        if (scaled) continue;
        EXPECT_EQ(scaled.error().error_code, "OR2104");
        EXPECT_EQ(coo_key(scaled.error()), c.key);
        if (c.field != "-") {
            EXPECT_EQ(coo_field(scaled.error(), c.field), c.value);
        }
    }
    // Splits milliseconds into whole seconds and nanoseconds: 1'798'545'600'123 gives
    // 1'798'545'600 s, and the remaining 123 ms become 123'000'000 ns.
    const webapi::Timestamp stamp = session::cqg_timestamp(kCooNow);
    EXPECT_EQ(stamp.seconds, 1'798'545'600);
    EXPECT_EQ(stamp.nanos, 123'000'000);
}

TEST(CqgOutrightNewOrder, TheExactRequestOfALimitOrder) {
    CooSession s;
    // The expected price bytes can be worked out by hand: 4500.25 at 0.25 is 18001, zigzag doubles
    // it to 36002, and in groups of seven bits, lowest first, that is a2 99 02.
    auto built = session::build_cqg_new_order(s.contracts, s.accounts, "ann", coo_limit_order(),
                                              s.request_ids, s.clock);
    ASSERT_TRUE(built) << built.error().error_msg;
    // A new order keeps the caller's client order id. Cancels and modifies make a new one with a
    // suffix.
    EXPECT_EQ(built->cl_order_id, "A1");
    EXPECT_EQ(built->account_id, 7);
    // Client message field 3 holding: request id 100; the new order (its Order: account 7
    // zigzag 0e, contract 4711, "A1", limit, day, buy, limit price 18001 zigzag, the comment
    // attribute, the timestamp, open, speculate, 2 lots; then field 2 false); "ann"; field 23.
    EXPECT_EQ(coo_hex(built->request),
              "1a 4e 08 64 12 42 0a 3e 08 0e 18 e7 24 22 02 41 31 28 02 38 01 48 01 50 a2 99 02 "
              "ba 01 0d 0a 07 63 6f 6d 6d 65 6e 74 12 02 68 69 da 01 0b 08 c0 c1 ce d9 06 10 c0 "
              "a9 d3 3a f8 01 01 80 02 01 92 02 04 08 04 10 00 10 00 3a 03 61 6e 6e b8 01 01");
    // One id was drawn, the request's own 100.
    EXPECT_EQ(s.request_ids.load(), 101U);
}

// One table row. The defaults describe an accepted limit order, so a row sets just the inputs it
// is about and the codes it expects.
struct CooNewRow {
    std::string name;
    payload::OrderType type = payload::OrderType::limit;
    payload::TimeInForce tif = payload::TimeInForce::day;
    payload::CanonicalOrderSide side = payload::CanonicalOrderSide::buy;
    payload::CanonicalOpenClose open_close = payload::CanonicalOpenClose::open;
    payload::CanonicalHedgeFlag hedge = payload::CanonicalHedgeFlag::speculate;
    double price1 = 4500.25;
    std::optional<double> price2;
    std::int32_t lots = 1;
    // Written into the cached contract before the build. 0 stands for a scale the session does not
    // know.
    double scale = 0.25;
    // Expected fields, or the refusal's key and its field.
    std::uint32_t order_type = 0, duration = 0, side_code = 0;
    // An empty optional is an expectation too: the field has to be absent from the request.
    std::optional<std::int64_t> limit, stop;
    std::optional<std::uint32_t> open_close_code, speculation;
    // A key that is not empty turns the row into a refusal. The code fields above are then
    // ignored.
    std::string key, field, value;
};

TEST(CqgOutrightNewOrder, EachCanonicalValueMapsToItsFieldOrItsRefusal) {
    using T = payload::OrderType;
    using F = payload::TimeInForce;
    using O = payload::CanonicalOpenClose;
    using H = payload::CanonicalHedgeFlag;
    const auto sell = payload::CanonicalOrderSide::sell;
    std::vector<CooNewRow> rows;
    // The reference points into the vector, and adding the next row may move the elements. Each
    // row is therefore filled in a block of its own, where the reference ends before the next
    // call.
    auto row = [&rows](std::string name) -> CooNewRow& {
        rows.emplace_back();
        rows.back().name = std::move(name);
        return rows.back();
    };
    {
        auto& r = row("limit, day, buy, open, speculate");
        r.order_type = 2, r.duration = 1, r.side_code = 1, r.limit = 18001;
        r.open_close_code = 1, r.speculation = 1;
    }
    {
        // With a market order both price fields are expected to be absent, whatever price1 holds.
        auto& r = row("market sends no price, gtc, sell, close, hedge");
        r.type = T::market, r.tif = F::gtc, r.side = sell, r.open_close = O::close;
        r.hedge = H::hedge, r.price1 = 0;
        r.order_type = 1, r.duration = 2, r.side_code = 2, r.open_close_code = 2, r.speculation = 3;
    }
    {
        // A scale of 0 is accepted here because a market order has no price to convert. The same
        // scale refuses a limit order further down. Closing today's position is sent with the same
        // code as a plain close.
        auto& r = row("market on an unknown scale, close today, arbitrage");
        r.type = T::market, r.scale = 0, r.open_close = O::close_today, r.hedge = H::arbitrage;
        r.order_type = 1, r.duration = 1, r.side_code = 1, r.open_close_code = 2, r.speculation = 2;
    }
    {
        // -0.5 at 0.25 is -2 units: negative prices are valid and keep their sign. The limit field
        // stays absent for a stop.
        auto& r = row("stop: price1 is the trigger; automatic open/close unset");
        r.type = T::stop, r.price1 = -0.5, r.open_close = O::automatic;
        r.order_type = 3, r.duration = 1, r.side_code = 1, r.stop = -2, r.speculation = 1;
    }
    {
        // The two prices go to different fields: 4500.25 becomes stop 18001 and 4499.0 becomes
        // limit 17996. Swapping them would still encode but would be another order.
        auto& r = row("stop-limit: price1 the stop, price2 the limit; none unset");
        r.type = T::stop_limit, r.price2 = 4499.0, r.open_close = O::none;
        r.order_type = 4, r.duration = 1, r.side_code = 1, r.stop = 18001, r.limit = 17996;
        r.speculation = 1;
    }
    {
        // 4500.375 at 0.25 is 18001.5 units, and rounding either way would send a price the trader
        // did not give.
        auto& r = row("a limit between two ticks is not rounded to one");
        r.price1 = 4500.375, r.key = "OR2104.priceOffTick", r.field = "price", r.value = "4500.375";
    }
    {
        // The stop of 4500.25 is fine and the limit of 4499.1 is 17996.4 units. The error names
        // the price that failed, not the first one.
        auto& r = row("a stop-limit whose limit is between two ticks");
        r.type = T::stop_limit, r.price2 = 4499.1, r.key = "OR2104.priceOffTick";
        r.field = "price", r.value = "4499.1";
    }
    {
        auto& r = row("a stop beyond what the scaled field carries");
        r.type = T::stop, r.price1 = 1e300, r.key = "OR2104.priceOutOfRange";
        r.field = "price", r.value = "1e+300";
    }
    {
        // price1 alone would fill just the stop, so the order is refused instead of going out
        // without its limit.
        auto& r = row("stop-limit without price2");
        r.type = T::stop_limit, r.key = "OR2104.limitPriceMissing", r.field = "-";
    }
    {
        auto& r = row("limit on an unknown scale");
        r.scale = 0, r.key = "OR2104.priceScaleUnknown", r.field = "-";
    }
    {
        auto& r = row("gtd goes as duration 3 without a date");
        r.tif = F::gtd;
        r.order_type = 2, r.duration = 3, r.side_code = 1, r.limit = 18001;
        r.open_close_code = 1, r.speculation = 1;
    }
    {
        // The refusal carries the display name of the order type, "Twap", as its field value.
        auto& r = row("twap");
        r.type = T::twap, r.key = "OR2104.unsupportedOrderType", r.field = "order_type";
        r.value = "Twap";
    }
    {
        auto& r = row("order type before time in force");
        r.type = T::float_limit, r.tif = F::gtd, r.key = "OR2104.unsupportedOrderType";
        r.field = "order_type", r.value = "FloatLimit";
    }
    {
        auto& r = row("lots 0");
        r.lots = 0, r.key = "OR2104.lotsMustBePositive", r.field = "-";
    }
    {
        // Both the scale and the lots are wrong here. The expected key fixes the order of the
        // checks: prices come first.
        auto& r = row("prices before lots");
        r.lots = 0, r.scale = 0, r.key = "OR2104.priceScaleUnknown", r.field = "-";
    }
    {
        // Unlike automatic and none, which leave the field out, a split cannot be expressed and is
        // refused.
        auto& r = row("automatic split");
        r.open_close = O::auto_oc_split, r.key = "OR2104.unsupportedOpenClose";
        r.field = "open_close", r.value = "AutoOcSplit";
    }
    {
        auto& r = row("hedge flag all");
        r.hedge = H::all, r.key = "OR2104.unsupportedHedgeFlag", r.field = "hedge_flag";
        r.value = "All";
    }
    for (const CooNewRow& r : rows) {
        SCOPED_TRACE(r.name);
        // A new session for each row keeps the id counter at 100 and undoes the previous row's
        // change to the scale.
        CooSession s;
        // Only the by-symbol view is changed and the by-id view keeps 0.25. The rows with scale 0
        // are refused, so the builder uses the symbol's entry when there is one.
        s.contracts.contracts_by_symbol.at("CME\\ES\\202703").correct_price_scale = r.scale;
        payload::NewOutrightOrder order = coo_limit_order();
        order.order_type = r.type;
        order.time_in_force = r.tif;
        order.order_side = r.side;
        order.open_close = r.open_close;
        order.hedge_flag = r.hedge;
        order.price1 = r.price1;
        order.price2 = r.price2;
        order.lots = r.lots;
        // Removes the remarks of the base order, so that no user attribute is expected below.
        order.remarks.reset();
        auto built = session::build_cqg_new_order(s.contracts, s.accounts, "ann", order,
                                                  s.request_ids, s.clock);
        if (!r.key.empty()) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().error_code, "OR2104");
            EXPECT_EQ(coo_key(built.error()), r.key);
            if (r.field != "-") {
                EXPECT_EQ(coo_field(built.error(), r.field), r.value);
            }
            // Refused before the request id is drawn.
            EXPECT_EQ(s.request_ids.load(), 100U);
            continue;
        }
        ASSERT_TRUE(built) << built.error().error_msg;
        const webapi::Order& o = built->request.new_order->order;
        EXPECT_EQ(o.order_type, r.order_type);
        EXPECT_EQ(o.duration, r.duration);
        EXPECT_EQ(o.side, r.side_code);
        // Comparing optionals also checks absence: a limit price sent with a market or stop order
        // fails here.
        EXPECT_EQ(o.scaled_limit_price, r.limit);
        EXPECT_EQ(o.scaled_stop_price, r.stop);
        EXPECT_EQ(o.open_close_instruction, r.open_close_code);
        EXPECT_EQ(o.speculation_type, r.speculation);
        EXPECT_TRUE(o.user_attributes.empty());
        EXPECT_FALSE(o.good_thru_date);
        EXPECT_FALSE(o.good_thru_utc_timestamp);
        // The quantity is dereferenced in the next line, so a missing one has to end the test
        // first.
        ASSERT_TRUE(o.qty);
        EXPECT_EQ(o.qty->significand, r.lots);
    }
}

// Only a positive finite price scale prices an order: any other from the server is refused as an
// unknown scale, for a new order (the contract's scale) and a modification (the order's), whatever
// prices the order type carries. A tiny scale is refused too, as a price its 64-bit field cannot
// carry: saturating it sent a limit of 4500 as the largest price there is.
TEST(CqgOutrightOrders, OnlyAPositiveFinitePriceScalePricesAnOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Scale {
        const char* name;
        double scale;
        // For the one usable scale, 4500 at 0.25 is 18000. All the other rows expect a refusal.
        std::optional<std::int64_t> at_4500;  // 4500 scaled; none: refused with `key`
        const char* key;
    };
    const Scale scales[] = {
        {"0", 0.0, std::nullopt, "OR2104.priceScaleUnknown"},
        {"-0", -0.0, std::nullopt, "OR2104.priceScaleUnknown"},
        {"-0.25", -0.25, std::nullopt, "OR2104.priceScaleUnknown"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt, "OR2104.priceScaleUnknown"},
        {"+infinity", inf, std::nullopt, "OR2104.priceScaleUnknown"},
        {"-infinity", -inf, std::nullopt, "OR2104.priceScaleUnknown"},
        {"1e-300", 1e-300, std::nullopt, "OR2104.priceOutOfRange"},
        {"0.25", 0.25, 18000, ""},
    };
    // The three order types that carry a price. Market is left out because it is accepted on an
    // unknown scale.
    const payload::OrderType types[] = {payload::OrderType::limit, payload::OrderType::stop,
                                        payload::OrderType::stop_limit};
    for (const Scale& scale : scales) {
        for (const payload::OrderType type : types) {
            SCOPED_TRACE(std::string(scale.name) + " " + std::string(payload::display_name(type)));
            // A stop has no limit price and a limit has no stop price. A stop-limit has both, so
            // the expected fields follow from these two flags.
            const bool has_limit = type != payload::OrderType::stop;
            const bool has_stop = type != payload::OrderType::limit;
            // Shared by the new order and the modify. `sent` picks the message that holds the
            // price fields out of the built request, since the two are of different types. A fatal
            // check in here leaves just the lambda, and the caller goes on.
            const auto check = [&](const auto& built, const auto& sent) {
                if (!scale.at_4500) {
                    ASSERT_FALSE(built);
                    EXPECT_EQ(coo_key(built.error()), scale.key);
                    return;
                }
                ASSERT_TRUE(built) << built.error().error_msg;
                EXPECT_EQ(sent(*built).scaled_limit_price,
                          has_limit ? scale.at_4500 : std::optional<std::int64_t>());
                EXPECT_EQ(sent(*built).scaled_stop_price,
                          has_stop ? scale.at_4500 : std::optional<std::int64_t>());
            };
            {
                CooSession s;
                // A new order takes its scale from the contract cached under its symbol.
                s.contracts.contracts_by_symbol.at("CME\\ES\\202703").correct_price_scale =
                    scale.scale;
                payload::NewOutrightOrder order = coo_limit_order();
                order.order_side = payload::CanonicalOrderSide::sell;
                order.order_type = type;
                order.price1 = 4500;
                // A stop-limit without price2 would be refused for the missing limit, which would
                // hide the effect of the scale.
                if (type == payload::OrderType::stop_limit) order.price2 = 4500;
                auto built = session::build_cqg_new_order(s.contracts, s.accounts, "ann", order,
                                                          s.request_ids, s.clock);
                check(built, [](const session::CqgBuiltOrderRequest& b) -> const webapi::Order& {
                    return b.request.new_order->order;
                });
                // Refusal has to come before the draw for both kinds of error, unknown scale and
                // out of range.
                EXPECT_EQ(s.request_ids.load(), scale.at_4500 ? 101U : 100U)
                    << "a refused price draws no request id";
            }
            {
                CooSession s;
                // A modify takes its scale from the order's identity. The cached contract keeps
                // 0.25 in this session, so a refusal here shows that the order's own scale was
                // used.
                s.working(7, "A1", type, scale.scale);
                const auto amend = coo_amend(
                    "ACC-7", 1, 4500,
                    type == payload::OrderType::stop_limit ? std::optional(4500.0) : std::nullopt);
                auto built = session::build_cqg_modify_order(s.fills, s.accounts, amend,
                                                             s.request_ids, s.clock);
                check(built,
                      [](const session::CqgBuiltOrderRequest& b) -> const webapi::ModifyOrder& {
                          return *b.request.modify_order;
                      });
            }
        }
    }
}

TEST(CqgOutrightNewOrder, TheContractComesOnlyFromTheCacheAndTheAccountMustBeTheSessions) {
    // Only the by-id view holds the symbol: accepted, and cached under the symbol from then on.
    {
        CooSession s;
        // Leaves the contract in the by-id view alone, so the builder has to find it there by its
        // canonical symbol.
        s.contracts.contracts_by_symbol.clear();
        auto built = session::build_cqg_new_order(s.contracts, s.accounts, "ann", coo_limit_order(),
                                                  s.request_ids, s.clock);
        ASSERT_TRUE(built) << built.error().error_msg;
        EXPECT_EQ(built->request.new_order->order.contract_id, 4711U);
        // The build has a side effect on the cache: the contract found by id is stored under its
        // symbol.
        EXPECT_TRUE(s.contracts.contracts_by_symbol.contains("CME\\ES\\202703"));
    }
    // A contract cached under another symbol is not this order's; the account is looked at only
    // once the contract is known.
    {
        CooSession s;
        auto order = coo_limit_order();
        // Both the contract and the account are unknown in this order. The contract error is the
        // one expected, which fixes the order of the two checks.
        order.contract_date = "202706";
        order.trader_account = "nobody";
        auto built = session::build_cqg_new_order(s.contracts, s.accounts, "ann", order,
                                                  s.request_ids, s.clock);
        ASSERT_FALSE(built);
        EXPECT_EQ(coo_key(built.error()), "OR2104.contractNotResolved");
        EXPECT_EQ(built.error().error_msg,
                  "CQG contract 'CME\\ES\\202706' is not resolved for order entry");
        EXPECT_EQ(coo_field(built.error(), "symbol"), "CME\\ES\\202706");
    }
    {
        CooSession s;
        auto order = coo_limit_order();
        // Differs from the session's account in letter case alone, so names have to match exactly.
        order.trader_account = "acc-7";
        auto built = session::build_cqg_new_order(s.contracts, s.accounts, "ann", order,
                                                  s.request_ids, s.clock);
        ASSERT_FALSE(built);
        EXPECT_EQ(coo_key(built.error()), "OR2104.traderAccountUnavailable");
        EXPECT_EQ(coo_field(built.error(), "trader_account"), "acc-7");
    }
}

TEST(CqgOutrightRoute, OnlyAConnectionOtherThanTheSessionsByteForByteIsRefused) {
    // An absent connection passes, since it names no other session. A difference in case or a
    // trailing space is enough for a refusal.
    const struct {
        std::optional<std::string> connection;
        bool passes;
    } cases[] = {{std::nullopt, true}, {"cqg-1", true}, {"CQG-1", false}, {"cqg-1 ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection.value_or("<absent>"));
        payload::OutrightOrderRequest request;
        request.connection_id = c.connection;
        auto checked = session::check_cqg_order_route(request, "cqg-1");
        EXPECT_EQ(checked.has_value(), c.passes);
        if (checked) continue;
        EXPECT_EQ(checked.error().error_code, "OR2104");
        // The message is generic, so the error key below is what tells a caller the reason.
        EXPECT_EQ(checked.error().error_msg, "Unknown error");
        EXPECT_EQ(coo_key(checked.error()), "OR2104.orderRouteUnavailable");
        EXPECT_EQ(coo_field(checked.error(), "client_order_id"), "");
    }
}

// Fixes three outcomes. A named account finds its own order. Without an account the order is found
// if a single account holds that client order id. An account the session does not have is a
// mismatch, while a known account without such an order is a missing route.
TEST(CqgOutrightLookup, WorkingOrdersAreFoundByAccountOrOnlyWhenUnambiguous) {
    struct Row {
        std::string name;
        std::vector<std::int32_t> holders;  // accounts with a working "A1"
        std::optional<std::string> trader_account;
        // 0 can mark a refusal because the session's accounts are 7 and 9.
        std::int32_t found = 0;  // 0: refused with `key`
        std::string key;
    };
    const std::vector<Row> rows = {
        {"one holder, no account", {9}, std::nullopt, 9, ""},
        {"two holders, no account", {7, 9}, std::nullopt, 0, "OR2104.orderRouteUnavailable"},
        {"two holders, the account's", {7, 9}, "ACC-9", 9, ""},
        {"none, no account", {}, std::nullopt, 0, "OR2104.orderRouteUnavailable"},
        {"another account's order", {9}, "ACC-7", 0, "OR2104.orderRouteUnavailable"},
        {"an account of no session", {9}, "ACC-8", 0, "OR2104.orderAccountMismatch"},
        {"letter case of the account", {7}, "acc-7", 0, "OR2104.orderAccountMismatch"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The holders differ from row to row, so each row starts from an empty fill cache.
        CooSession s;
        for (const std::int32_t account : r.holders)
            s.working(account, "A1", payload::OrderType::limit);
        auto ref = session::find_cqg_order_ref(s.fills, s.accounts, "A1", r.trader_account);
        if (r.found != 0) {
            ASSERT_TRUE(ref) << ref.error().error_msg;
            EXPECT_EQ((*ref)->account_id, r.found);
            continue;
        }
        ASSERT_FALSE(ref);
        EXPECT_EQ(coo_key(ref.error()), r.key);
        if (r.key == "OR2104.orderAccountMismatch") {
            // The mismatch message names the account that was asked for. It does not reveal which
            // account holds the order.
            EXPECT_EQ(ref.error().error_msg, "CQG order 'A1' does not belong to trader account '" +
                                                 *r.trader_account + "'");
            EXPECT_EQ(coo_field(ref.error(), "trader_account"), *r.trader_account);
        } else {
            EXPECT_EQ(ref.error().error_msg, "CQG order route for 'A1' is not available yet");
        }
        EXPECT_EQ(coo_field(ref.error(), "client_order_id"), "A1");
    }
}

TEST(CqgOutrightCancel, TwoCancelsOfOneOrderCarryTheirOwnIdsAndExactBytes) {
    CooSession s;
    s.working(7, "A1", payload::OrderType::limit);
    // Starting at 136 makes the request id take two bytes in the encoding, 88 01, which an id such
    // as 100 would not.
    s.request_ids = 136;
    const std::optional<std::string> account = "ACC-7";
    auto first =
        session::build_cqg_cancel_order(s.fills, s.accounts, "A1", account, s.request_ids, s.clock);
    auto second =
        session::build_cqg_cancel_order(s.fills, s.accounts, "A1", account, s.request_ids, s.clock);
    ASSERT_TRUE(first && second);
    // Each cancel draws two ids, the request id first and then the suffix of its client order id.
    // The first takes 136 and 137 and the second 138 and 139, so repeated cancels of one order
    // stay distinct.
    EXPECT_EQ(first->request.request_id, 136U);
    EXPECT_EQ(first->cl_order_id, "A1:cancel:137");
    EXPECT_EQ(second->request.request_id, 138U);
    EXPECT_EQ(second->cl_order_id, "A1:cancel:139");
    // Request id 136; the cancel: order id "O1", account 7 (zigzag 0e), the last client order
    // id "A1", the new one, the timestamp; field 23 true. No username on a cancel.
    EXPECT_EQ(coo_hex(first->request),
              "1a 2e 08 88 01 22 26 0a 02 4f 31 10 0e 1a 02 41 31 22 0d 41 31 3a 63 61 6e 63 65 "
              "6c 3a 31 33 37 32 0b 08 c0 c1 ce d9 06 10 c0 a9 d3 3a b8 01 01");
}

TEST(CqgOutrightModify, PricesFollowTheOrderTypeOfItsSnapshot) {
    // The exact bytes of a stop-limit amend: n 136 first, request id 137; the stop (price1) in
    // field 10, the limit (price2) in field 9, the timestamp, 3 lots.
    {
        CooSession s;
        s.working(7, "A1", payload::OrderType::stop_limit);
        s.request_ids = 136;
        // 4500.25 at 0.25 is 18001 for the stop and -0.5 is -2 for the limit. In zigzag form -2 is
        // 3, hence the byte 03 after tag 48.
        const auto amend = coo_amend("ACC-7", 3, 4500.25, -0.5);
        auto built =
            session::build_cqg_modify_order(s.fills, s.accounts, amend, s.request_ids, s.clock);
        ASSERT_TRUE(built) << built.error().error_msg;
        // The order of the draws is the reverse of a cancel's: the suffix takes 136 and the
        // request id 137.
        EXPECT_EQ(built->cl_order_id, "A1:amend:136");
        EXPECT_EQ(coo_hex(built->request),
                  "1a 3b 08 89 01 1a 33 0a 02 4f 31 10 0e 1a 02 41 31 22 0c 41 31 3a 61 6d 65 6e "
                  "64 3a 31 33 36 48 03 50 a2 99 02 92 01 0b 08 c0 c1 ce d9 06 10 c0 a9 d3 3a ba "
                  "01 04 08 06 10 00 b8 01 01");
    }
    // The snapshot's order type decides which prices are used, since the amend itself does not
    // carry a type. In the row for a market order price2 is therefore given and yet not sent.
    struct Row {
        std::string name;
        std::optional<payload::OrderType> snapshot;  // none: no snapshot
        std::optional<double> price2;
        std::optional<std::int32_t> lots;
        double scale = 0.25;
        std::optional<std::int64_t> limit, stop;
        bool quantity = false;
        std::string key;
        // Kept apart from the scale: at 0.01 with a tick of 0.25, a price of 4500.25 is 450025
        // units and passes, while 4500.3 is a whole number of units but lies between two ticks.
        double tick = 0.0;  // the tick the order's status kept to
        double price1 = 4500.25;
    };
    const std::vector<Row> rows = {
        {"limit", payload::OrderType::limit, std::nullopt, 4, 0.25, 18001, std::nullopt, true, ""},
        {"stop without lots", payload::OrderType::stop, std::nullopt, std::nullopt, 0.25,
         std::nullopt, 18001, false, ""},
        {"on the order's tick", payload::OrderType::limit, std::nullopt, std::nullopt, 0.01, 450025,
         std::nullopt, false, "", 0.25},
        {"between the order's ticks", payload::OrderType::limit, std::nullopt, std::nullopt, 0.01,
         std::nullopt, std::nullopt, false, "OR2104.priceOffTick", 0.25, 4500.3},
        {"a stop-limit's limit between units", payload::OrderType::stop_limit, 4499.1, std::nullopt,
         0.25, std::nullopt, std::nullopt, false, "OR2104.priceOffTick"},
        {"market: no price", payload::OrderType::market, 10.0, std::nullopt, 0.25, std::nullopt,
         std::nullopt, false, ""},
        {"stop-limit without price2", payload::OrderType::stop_limit, std::nullopt, std::nullopt,
         0.25, std::nullopt, std::nullopt, false, "OR2104.limitPriceMissing"},
        {"unknown scale", payload::OrderType::limit, std::nullopt, std::nullopt, 0.0, std::nullopt,
         std::nullopt, false, "OR2104.priceScaleUnknown"},
        {"lots 0", payload::OrderType::limit, std::nullopt, 0, 0.25, std::nullopt, std::nullopt,
         false, "OR2104.lotsMustBePositive"},
        {"no snapshot", std::nullopt, std::nullopt, std::nullopt, 0.25, std::nullopt, std::nullopt,
         false, "OR2104.orderRouteUnavailable"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CooSession s;
        s.working(7, "A1", r.snapshot.value_or(payload::OrderType::limit), r.scale, r.tick);
        // The identity stays and just the snapshot goes. Without the order's type the prices
        // cannot be assigned, so the modify is refused even though the order is known.
        if (!r.snapshot) s.fills.order_snapshots.clear();
        const auto amend = coo_amend("ACC-7", r.lots, r.price1, r.price2);
        auto built =
            session::build_cqg_modify_order(s.fills, s.accounts, amend, s.request_ids, s.clock);
        if (!r.key.empty()) {
            ASSERT_FALSE(built);
            EXPECT_EQ(coo_key(built.error()), r.key);
            continue;
        }
        ASSERT_TRUE(built) << built.error().error_msg;
        const webapi::ModifyOrder& m = *built->request.modify_order;
        EXPECT_EQ(m.scaled_limit_price, r.limit);
        EXPECT_EQ(m.scaled_stop_price, r.stop);
        // The quantity is sent just when the amend gives lots, so a change of price alone leaves
        // it out.
        EXPECT_EQ(m.qty.has_value(), r.quantity);
        EXPECT_FALSE(m.field_24 || m.field_25);
    }
    // Another account's order is not found under an account of no session, even when it is the
    // only order of that client order id.
    CooSession s;
    // Account 9 is the single holder, so a lookup without an account would find the order. Naming
    // an unknown account must not fall back to that.
    s.working(9, "A1", payload::OrderType::limit);
    const auto amend = coo_amend("ACC-8", std::nullopt, 1.0, std::nullopt);
    auto built =
        session::build_cqg_modify_order(s.fills, s.accounts, amend, s.request_ids, s.clock);
    ASSERT_FALSE(built);
    EXPECT_EQ(coo_key(built.error()), "OR2104.orderAccountMismatch");
}

TEST(CqgOutrightRegistration, EachRefusalAndTheEntryItMakes) {
    CooSession s;
    auto built = session::build_cqg_new_order(s.contracts, s.accounts, "ann", coo_limit_order(),
                                              s.request_ids, s.clock);
    ASSERT_TRUE(built);
    struct Row {
        std::string name;
        OperationIdentity identity;
        std::string key;
    };
    OperationIdentity two_accounts = coo_identity(OperationAction::submit);
    // An identity for two accounts is refused although one of them is the order's own: it has to
    // name exactly the order's account.
    two_accounts.accounts = {"ACC-7", "ACC-9"};
    const std::vector<Row> rows = {
        {"a cancel's identity", coo_identity(OperationAction::cancel), "OR0001.operationInvalid"},
        {"another account", coo_identity(OperationAction::submit, "ACC-9"),
         "OR0001.operationInvalid"},
        {"two accounts", two_accounts, "OR0001.operationInvalid"},
        {"its own", coo_identity(OperationAction::submit), ""},
        {"the same request id again", coo_identity(OperationAction::submit),
         "OR0001.operationBacklogFull"},
    };
    // The rows share one session and depend on their order. The fourth registers request id 100,
    // and the fifth is refused because that id is taken.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto registered = session::register_cqg_provider_result(
            s.pending, r.identity, *built, s.accounts, kCooNow, "cqg-1", "ann");
        if (!r.key.empty()) {
            ASSERT_FALSE(registered);
            EXPECT_EQ(coo_key(registered.error()), r.key);
            continue;
        }
        ASSERT_TRUE(registered);
    }
    // The refused rows left nothing behind, so the one accepted row accounts for the one entry,
    // stored under its request id.
    ASSERT_EQ(s.pending.size(), 1U);
    const orders_state::CqgPendingOperation& entry = s.pending.at(100);
    EXPECT_EQ(entry.cl_order_id, "A1");
    EXPECT_EQ(entry.account_id, 7);
    // A new entry starts with nothing received, published or decided. Those marks are for the
    // answers that come later.
    EXPECT_FALSE(entry.received || entry.received_published || entry.result);
    // A request without a client order id, and one of no kind.
    session::CqgBuiltOrderRequest blank = *built;
    // A fresh id, so that the refusal below comes from the missing client order id and not from
    // the entry already held under 100.
    blank.request.request_id = 500;
    blank.request.new_order->order.cl_order_id.clear();
    EXPECT_FALSE(session::register_cqg_provider_result(
        s.pending, coo_identity(OperationAction::submit), blank, s.accounts, kCooNow, "", ""));
    // With the new order removed the request holds no cancel or modify either, so no action can be
    // matched with the identity.
    blank.request.new_order.reset();
    EXPECT_FALSE(session::register_cqg_provider_result(
        s.pending, coo_identity(OperationAction::submit), blank, s.accounts, kCooNow, "", ""));
    session::remove_cqg_provider_result(s.pending, 100);
    // Empty after removing the one entry, which also shows that the two blank requests stored
    // nothing.
    EXPECT_TRUE(s.pending.empty());
}

TEST(CqgOutrightSend, AFullBacklogRefusesUnlessExpiredEntriesGiveWay) {
    // With no expired entry the backlog stays full and the order is refused. With three expired
    // ones they are evicted and the order goes out.
    for (const std::size_t expired : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(expired);
        CooSession s;
        for (std::uint32_t i = 0; i < session::kCqgPendingOperationBound; ++i) {
            orders_state::CqgPendingOperation entry;
            // The first `expired` entries are past their deadline and the rest are still within
            // it, so eviction has to tell them apart.
            entry.identity = coo_identity(OperationAction::submit, "ACC-7", i < expired);
            entry.cl_order_id = "old";
            entry.account_id = 7;
            // Keys start at 10'000, far from the id 100 that the new order draws, so a refusal
            // cannot come from a duplicate id.
            s.pending.emplace(10'000 + i, entry);
        }
        auto work = coo_work(coo_limit_order(), coo_identity(OperationAction::submit));
        const auto outcome = s.run(work);
        EXPECT_FALSE(outcome.retire);
        if (expired == 0) {
            ASSERT_FALSE(outcome.reply);
            EXPECT_EQ(coo_key(outcome.reply.error()), "OR0001.operationBacklogFull");
            // Registration comes before the write, so a refused registration leaves nothing on the
            // wire and the order can be reported as not sent.
            EXPECT_TRUE(s.sink.frames.empty());
            EXPECT_EQ(s.pending.size(), session::kCqgPendingOperationBound);
            continue;
        }
        ASSERT_TRUE(outcome.reply) << outcome.reply.error().error_msg;
        EXPECT_EQ(s.sink.frames.size(), 1U);
        // The three expired entries leave and the new one is added, which is two fewer than the
        // bound.
        EXPECT_EQ(s.pending.size(), session::kCqgPendingOperationBound - expired + 1);
        EXPECT_FALSE(s.pending.contains(10'000));
        EXPECT_TRUE(s.pending.contains(100));
        const auto receipt = work.operation->receipt();
        // The record shows the order as sent once the write has succeeded. The failed write
        // further down leaves the mark unset.
        EXPECT_TRUE(receipt.progress.milestones.provider.sent);
    }
}

TEST(CqgOutrightRegistration, ExpiredEntriesLeaveWithOneWarningOfTheirCount) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("warn", [] {
            CooSession s;
            for (std::uint32_t i = 0; i < session::kCqgPendingOperationBound; ++i) {
                orders_state::CqgPendingOperation entry;
                // Every second entry is expired, so half of the bound is evicted, the 512 that the
                // warning below has to report.
                entry.identity = coo_identity(OperationAction::submit, "ACC-7", i % 2 == 0);
                entry.cl_order_id = "old";
                entry.account_id = 7;
                s.pending.emplace(10'000 + i, entry);
            }
            auto built = session::build_cqg_new_order(s.contracts, s.accounts, "ann",
                                                      coo_limit_order(), s.request_ids, s.clock);
            ASSERT_TRUE(built);
            EXPECT_TRUE(session::register_cqg_provider_result(
                s.pending, coo_identity(OperationAction::submit), *built, s.accounts, kCooNow,
                "cqg-1", "ann"));
            // The half that was still within its deadline, and the entry just registered.
            EXPECT_EQ(s.pending.size(), session::kCqgPendingOperationBound / 2 + 1);
        });
        const std::string line =
            "CQG pending provider results past their deadline evicted broker_instance=cqg-1 "
            "username=\"ann\" evicted=512";
        const auto at = log.find(line);
        EXPECT_NE(at, std::string::npos) << log;
        // The line itself contains the word twice, so the search starts after its end. Any further
        // match would mean more than one warning for the same eviction.
        EXPECT_EQ(log.find("evicted", at + line.size()), std::string::npos) << log;
    });
}

TEST(CqgOutrightSend, TheOperationRecordDecidesRegistrationAndTheWriteDecidesTheVerdict) {
    // Without an operation record: written and answered, nothing pending.
    {
        CooSession s;
        auto work = coo_work(coo_limit_order());
        const auto outcome = s.run(work);
        EXPECT_TRUE(outcome.reply);
        EXPECT_FALSE(outcome.retire);
        // The operation record governs the tracking of the answer and not the sending, so the
        // frame goes out without one.
        EXPECT_EQ(s.sink.frames.size(), 1U);
        EXPECT_TRUE(s.pending.empty());
    }
    // An operation past its deadline: the dispatch mark fails and withdraws the entry.
    {
        CooSession s;
        auto work =
            coo_work(coo_limit_order(), coo_identity(OperationAction::submit, "ACC-7", true));
        const auto outcome = s.run(work);
        ASSERT_FALSE(outcome.reply);
        EXPECT_EQ(coo_key(outcome.reply.error()), "OR0001.operationInvalid");
        EXPECT_FALSE(outcome.retire);
        // The dispatch mark comes before the write, so an order whose operation has expired does
        // not reach the wire.
        EXPECT_TRUE(s.sink.frames.empty());
        EXPECT_TRUE(s.pending.empty());
    }
    // A failed write: WS0002, the verdict to retire, the entry kept for a verdict that may come.
    {
        CooSession s;
        s.sink.fail = true;
        auto work = coo_work(coo_limit_order(), coo_identity(OperationAction::submit));
        const auto outcome = s.run(work);
        ASSERT_FALSE(outcome.reply);
        EXPECT_EQ(outcome.reply.error().error_code, "WS0002");
        EXPECT_TRUE(outcome.retire);
        // After a failed write it is not known whether CQG received the order. Removing the entry
        // would leave a late answer with nothing to match.
        EXPECT_TRUE(s.pending.contains(100));
        EXPECT_FALSE(work.operation->receipt().progress.milestones.provider.sent);
    }
    // A modify records its new client order id on the operation before it registers.
    {
        CooSession s;
        s.working(7, "A1", payload::OrderType::limit);
        // 4500.0 is a whole number of units at the order's scale of 0.25, so the price does not
        // get in the way of the registration under test.
        const auto amend = coo_amend("ACC-7", std::nullopt, 4500.0, std::nullopt);
        auto work = coo_work(amend, coo_identity(OperationAction::amend));
        const auto outcome = s.run(work);
        ASSERT_TRUE(outcome.reply) << outcome.reply.error().error_msg;
        // The modify draws 100 for the suffix and 101 for the request id. The pending entry is
        // therefore found under 101 while the reference ends in 100.
        EXPECT_EQ(work.operation->receipt().progress.provider_reference, "A1:amend:100");
        EXPECT_EQ(s.pending.at(101).cl_order_id, "A1:amend:100");
    }
    // A modify whose new client order id the operation cannot carry (over 256 bytes) is refused
    // before it registers or writes.
    {
        CooSession s;
        // 250 characters and the 10 of ":amend:100" make 260, above the limit of 256. The original
        // id alone would still fit, so it is the new id that is refused.
        const std::string long_id(250, 'L');
        s.working(7, long_id, payload::OrderType::limit);
        auto amend = coo_amend("ACC-7", std::nullopt, 4500.0, std::nullopt);
        // The amend has to name the same long id as the working order, or the lookup would refuse
        // it before the length matters.
        amend.client_order_id = long_id;
        auto work = coo_work(amend, coo_identity(OperationAction::amend));
        const auto outcome = s.run(work);
        ASSERT_FALSE(outcome.reply);
        EXPECT_EQ(coo_key(outcome.reply.error()), "OR0001.operationInvalid");
        EXPECT_TRUE(s.sink.frames.empty());
        EXPECT_TRUE(s.pending.empty());
    }
    // A refusal before the request is built writes and registers nothing.
    {
        CooSession s;
        auto work = coo_work(coo_limit_order(), coo_identity(OperationAction::submit));
        // Not the session's connection, so the route check refuses the command although its order
        // and identity are valid.
        work.request.connection_id = "other";
        const auto outcome = s.run(work);
        ASSERT_FALSE(outcome.reply);
        EXPECT_EQ(coo_key(outcome.reply.error()), "OR2104.orderRouteUnavailable");
        EXPECT_TRUE(s.sink.frames.empty());
        EXPECT_TRUE(s.pending.empty());
        // The counter has not moved, so the refusal came before the build drew an id.
        EXPECT_EQ(s.request_ids.load(), 100U);
    }
}

}  // namespace
