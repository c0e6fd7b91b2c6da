// The price and depth handlers: decimal places, the price and depth conversions, the change in
// decimal, the early depth log, and a burst of ticks reaching a real NATS subscriber in order.
#include "adapters/vkm/api/marketdata/market_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "adapters/vkm/api/marketdata/market_data_dom.hpp"
#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "infra/numeric/decimal_operation.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "test_json.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;
using namespace tessaro::adapters::vkm::api::marketdata;
using tessaro::infra::numeric::decimal_operation;
using tessaro::infra::numeric::DecimalOperation;

using vkm_metadata_test::json;

// The text of `result` is pasted in unquoted, so callers pass a complete JSON value. The response
// code is fixed at 0, so any refusal of such a frame comes from the result itself.
codec::Value price_frame(std::string_view result) {
    return json(R"({"event":"MarketDataPrice","response_code":0,"result":)" + std::string(result) +
                "}");
}

// An empty optional has two meanings here: the value is no number at all ("abc", true, null) or it
// is a number without decimal places ("3500"). Callers cannot tell the two apart.
TEST(VkmPriceDecimals, OneValue) {
    using market_data::decimal_places_of_value;
    // Written digits count, trailing zeros included: "2.50" has 2 places. An exponent then shifts
    // the count: "2.50e-3" gives 2 + 3 = 5, "1.2345e2" gives 4 - 2 = 2, and "1.5e3" gives 1 - 3,
    // below zero, so none. The largest count reported is 255; "1e-256" yields none rather than a
    // wrapped or clamped number. Surrounding white space is ignored, the wide U+3000 space
    // included.
    const std::pair<const char*, std::optional<int>> rows[] = {
        {R"("3500")", std::nullopt},
        {"3500", std::nullopt},
        {"3499.5", 1},
        {R"(" 0.0125 ")", 4},
        {R"("\u3000 0.5\n")", 1},
        {R"("2.50")", 2},
        {"100.0", 1},
        {R"("1.5E-3")", 4},  // 0.0015
        {R"("1e-7")", 7},
        {R"("2.50e-3")", 5},
        {R"("1.2345e2")", 2},  // 123.45
        {R"("1.5e3")", std::nullopt},
        {R"("1.5e+3")", std::nullopt},
        {R"("1e-255")", 255},
        {R"("1e-256")", std::nullopt},
        {R"("1e-300")", std::nullopt},
        {R"("1e400")", std::nullopt},
        {R"("+1.25")", 2},
        {"-0.5", 1},
        {"1e-7", 7},
        {"1.5e-7", 8},
        {"0.00001", 5},
        {R"("abc")", std::nullopt},
        {R"("inf")", std::nullopt},
        {R"("NaN")", std::nullopt},
        {R"("1.2.3")", std::nullopt},
        {R"("e-3")", std::nullopt},
        {R"("1e")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("  ")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {R"({"p":1.5})", std::nullopt},
        {"[1.5]", std::nullopt},
    };
    for (const auto& [text, places] : rows) {
        const auto got = decimal_places_of_value(json(text));
        // The conversion gives both sides the same type and keeps an absent result absent, where a
        // plain cast with a default would make it look like 0 places.
        EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, places) << text;
    }
}

TEST(VkmPriceDecimals, LargestOfTheMessagesPrices) {
    using market_data::vkm_price_decimals;
    // The second row has 2, 3 and 1 places for last, bid and offer, so the answer is 3. Levels
    // that are missing or have no readable price are skipped. The levels are looked up under
    // "result", else under "data", else in the message itself; a "result" that yields nothing does
    // not fall back to the "data" next to it.
    const std::pair<const char*, std::optional<int>> rows[] = {
        {R"({"result":{"last":{"p":"3500"},"bid":{"p":3499.5},"offer":{}}})", 1},
        {R"({"result":{"last":{"p":"1.25"},"bid":{"p":"0.125"},"offer":{"p":2.5}}})", 3},
        {R"({"result":{"last":{"p":3500},"bid":{"v":2}}})", std::nullopt},
        {R"({"result":{"contract_id":"C"}})", std::nullopt},
        // "result" is looked at, never "data" beside it.
        {R"({"result":{"last":{"p":1}},"data":{"last":{"p":1.25}}})", std::nullopt},
        {R"({"data":{"last":{"p":1.25}}})", 2},
        {R"({"last":{"p":"0.001"}})", 3},
        {R"({"result":{"last":{"p":true},"bid":{"p":null},"offer":{"p":"x"}}})", std::nullopt},
        {R"({"result":[1]})", std::nullopt},
    };
    for (const auto& [text, places] : rows) {
        const auto got = vkm_price_decimals(json(text));
        EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, places) << text;
    }
}

TEST(VkmDecimalOperation, ExactInDecimalAndNeverACrash) {
    // Equality without a tolerance is intended: the decimal result 0.2 converts to the same double
    // as the literal 0.2, while binary subtraction gives about 0.19999999999999973. A
    // near-equality check would let both through and prove nothing.
    EXPECT_EQ(decimal_operation(3.3, 3.1, DecimalOperation::Subtract, 0).value(), 0.2);
    EXPECT_NE(3.3 - 3.1, 0.2);  // what the binary subtraction would have given
    EXPECT_EQ(decimal_operation(0.1, 0.2, DecimalOperation::Add, 0).value(), 0.3);
    EXPECT_EQ(decimal_operation(1.1, 1.1, DecimalOperation::Multiply, 0).value(), 1.21);
    EXPECT_EQ(decimal_operation(1, 8, DecimalOperation::Divide, 0).value(), 0.125);

    struct Row {
        double a;
        double b;
        DecimalOperation operation;
        const char* detail;
    };
    // There are two separate limits. An operand that has no decimal form, such as 1e30, infinity
    // or NaN, is reported by its own value, whichever side it is on. 7e28 does fit, but 7e28 +
    // 7e28 = 1.4e29 does not, so that row reports "overflow" instead. Large operands are printed
    // in full digits, not with an exponent.
    const Row rows[] = {
        {1e30, 1, DecimalOperation::Subtract, "f64 `1000000000000000000000000000000`"},
        {1, std::numeric_limits<double>::infinity(), DecimalOperation::Subtract, "f64 `inf`"},
        {std::nan(""), 1, DecimalOperation::Subtract, "f64 `NaN`"},
        {1, -1.5e30, DecimalOperation::Subtract, "f64 `-1500000000000000000000000000000`"},
        {7e28, -7e28, DecimalOperation::Subtract, "overflow"},  // the result leaves the range
        {7e28, 7e28, DecimalOperation::Add, "overflow"},
        {1, 0, DecimalOperation::Divide, "division by zero"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.detail);
        const auto r = decimal_operation(row.a, row.b, row.operation, 0);
        // Reading the error of a successful result would be invalid, so the test stops here
        // instead of going on to the checks below.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error_code, "NM0001");
        // The detail is given twice, as the tail of the message and as an error field of its own,
        // so a reader of the error need not cut it out of the text.
        EXPECT_EQ(r.error().error_msg, std::string("Numeric calculation error: ") + row.detail);
        EXPECT_EQ(r.error().error_action, std::optional<std::string>("CHECK_INPUTS"));
        ASSERT_EQ(r.error().error_fields.size(), 1U);
        EXPECT_EQ(r.error().error_fields[0].key, "detail");
        EXPECT_EQ(r.error().error_fields[0].value, row.detail);
    }
}

TEST(VkmPriceConversion, FieldByField) {
    namespace dto = tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto;
    dto::VkmMarketDataPrice in;
    in.contract_id = "SHFE\\ag\\202501";
    in.instrument_status_value = 0;
    // A level is volume first, then price: this one is 7 traded at 3.3 and comes out as last_vol 7
    // and last_price 3.3. Swapping the two would still compile for most values.
    in.last = dto::VkmPriceLevel{7, 3.3};
    in.bid = dto::VkmPriceLevel{3, 3.2};
    // Volume and price are independent: an offer without a volume keeps its price 3.4 and shows a
    // null offer_volume.
    in.offer = dto::VkmPriceLevel{std::nullopt, 3.4};
    in.limit_up = 4;
    in.limit_down = 2;
    in.o = 3.0;
    in.c = 3.25;
    in.h = 3.5;
    in.l = 2.9;
    // The change is taken from the previous settlement: 3.3 - 3.1 = 0.2. The current settlement
    // differs (3.2) so that using it by mistake would give 0.1 and fail the comparison.
    in.prev_sett = 3.1;
    in.sett = 3.2;
    // A volume of zero is still a reported volume, so volume_available must be true. Only an
    // absent volume clears the flag, as a row below checks.
    in.vol = 0;
    in.timestamp = "123456789";
    in.tradeday = "20250102";
    in.open_interest = 11;
    const auto out = market_data::map_vkm_market_data_price(in).value();
    // Comparing the whole text fixes member names, their order and which absent values are written
    // as null. The latency is empty because the conversion sets no times; they are present only on
    // events the handler publishes.
    EXPECT_EQ(
        codec::write_text(out).value(),
        R"({"contract_id":"SHFE\\ag\\202501","latency":{},"last_price":3.3,)"
        R"("last_price_available":true,"change":0.2,"volume":0,"volume_available":true,)"
        R"("last_vol":7,"bid_price":3.2,"offer_price":3.4,"bid_volume":3,"offer_volume":null,)"
        R"("open":3.0,"close":3.25,"high":3.5,"low":2.9,"limit_up":4.0,"limit_down":2.0,)"
        R"("prev_settlement":3.1,"settlement":3.2,"open_interest":11,"trading_day":"20250102",)"
        R"("timestamp":"123456789","instrument_status_value":0,"instrument_status":true})");

    // `change` edits a copy of the full price above and `check` looks at what the conversion made
    // of it, so a row names only what differs from the complete case.
    struct Row {
        const char* name;
        std::function<void(dto::VkmMarketDataPrice&)> change;
        std::function<void(const payload::MarketDataPrice&)> check;
    };
    const Row rows[] = {
        {"no last trade", [](auto& p) { p.last.reset(); },
         [](const auto& m) {
             // The 0 stands in for a missing price and must be read together with
             // last_price_available. Otherwise it could be taken for a real trade at zero.
             EXPECT_EQ(m.last_price, 0);
             EXPECT_FALSE(m.last_price_available);
             EXPECT_EQ(m.change, 0);
             EXPECT_FALSE(m.last_vol.has_value());
         }},
        {"last trade without a price", [](auto& p) { p.last->p.reset(); },
         [](const auto& m) {
             EXPECT_FALSE(m.last_price_available);
             EXPECT_EQ(m.change, 0);
             // The traded volume survives although the price of the same level is missing.
             EXPECT_EQ(m.last_vol, std::optional<std::uint64_t>(7));
         }},
        {"no previous settlement", [](auto& p) { p.prev_sett.reset(); },
         [](const auto& m) {
             // Nothing to subtract from gives a change of 0, not an error, and the last price
             // stays available.
             EXPECT_EQ(m.change, 0);
             EXPECT_TRUE(m.last_price_available);
         }},
        {"no volume", [](auto& p) { p.vol.reset(); },
         [](const auto& m) {
             EXPECT_EQ(m.volume, 0U);
             EXPECT_FALSE(m.volume_available);
         }},
        {"status 1", [](auto& p) { p.instrument_status_value = 1; },
         [](const auto& m) {
             // The raw status is passed on, while the boolean is left absent rather than set to
             // false. Status 0, in the full case above, is the one that gives true.
             EXPECT_EQ(m.instrument_status_value, std::optional<std::int32_t>(1));
             EXPECT_FALSE(m.instrument_status.has_value());
         }},
        {"no status", [](auto& p) { p.instrument_status_value.reset(); },
         [](const auto& m) { EXPECT_FALSE(m.instrument_status.has_value()); }},
        {"no bid", [](auto& p) { p.bid.reset(); },
         [](const auto& m) {
             EXPECT_FALSE(m.bid_price.has_value());
             EXPECT_FALSE(m.bid_volume.has_value());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the untouched `in`, so the edits of one row cannot reach the next.
        dto::VkmMarketDataPrice changed = in;
        row.change(changed);
        const auto mapped = market_data::map_vkm_market_data_price(changed);
        ASSERT_TRUE(mapped);
        row.check(*mapped);
    }

    // A change that has no decimal form fails the tick with NM0001.
    dto::VkmMarketDataPrice huge = in;
    // The previous settlement is still set, and it has to be: without it the change would be 0
    // with no calculation, and the price would not be refused.
    huge.last->p = 1e30;
    const auto refused = market_data::map_vkm_market_data_price(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "NM0001");
}

TEST(VkmDepthConversion, LevelsKeptInOrderWithDefaults) {
    const auto decoded =
        tessaro::adapters::vkm::dtos::decoding::payload_decoding::decode_vkm_market_data_dom(
            json(
                R"({"response_code":0,"result":{"contract_id":"C1","bid_dom":[{"v":5,"p":10.5},{"p":10},)"
                R"({"v":2},{"v":7,"p":10.5}],"offer_dom":[],"incremental_price_id":9}})"),
            "VKM0002");
    ASSERT_TRUE(decoded) << decoded.error().error_msg;
    // Unlike the price conversion, this one returns the depth itself rather than a result that may
    // hold an error; a malformed message has to be caught by the decoding step before it.
    const auto dom = market_data_dom::map_vkm_market_data_dom(*decoded);
    // The two levels at 10.5 are neither merged nor sorted. A missing volume becomes 0, a missing
    // price 0.0, and the missing last_incremental_price_id 0.
    EXPECT_EQ(codec::write_text(dom).value(),
              R"({"contract_id":"C1","latency":{},"bid_dom":[{"v":5,"p":10.5},{"v":0,"p":10.0},)"
              R"({"v":2,"p":0.0},{"v":7,"p":10.5}],"offer_dom":[],"last_incremental_price_id":0,)"
              R"("incremental_price_id":9})");
}

// The handlers publish through a recording publisher here; the real NATS path is below.
struct RecordingPublisher {
    std::vector<std::pair<std::string, std::string>> events;
    bool refuse = false;
    // The returned function holds a pointer to this recorder, so the recorder must outlive every
    // context built from it and must not move. `refuse` is read on each call, so a test can switch
    // it on after the contexts exist.
    market_data::PublishEvent publisher() {
        return [this](std::string_view subject,
                      std::string_view bytes) -> tessaro::Result<void, std::string> {
            if (refuse) return tessaro::Err(std::string("connection closed"));
            // The subject and bytes arrive as views, so they are copied into strings that stay
            // valid after the call.
            events.emplace_back(subject, bytes);
            return tessaro::Ok;
        };
    }
};

TEST(VkmMarketDataHandlers, PublishStampedEventsAndRefuseBadFrames) {
    RecordingPublisher recorder;
    const market_data::VkmMarketDataContext prices{recorder.publisher(),
                                                   "broker.vkm.c1.mktdata.price.evt"};
    const market_data_dom::VkmMarketDataDomContext depth{recorder.publisher(),
                                                         "broker.vkm.c1.mktdata-dom.price.evt"};

    ASSERT_TRUE(market_data::handle_vkm_market_data(
        prices, price_frame(R"({"contract_id":"C1","last":{"p":"3.30","v":1},"prev_sett":3.1})")));
    ASSERT_EQ(recorder.events.size(), 1U);
    EXPECT_EQ(recorder.events[0].first, "broker.vkm.c1.mktdata.price.evt");
    const auto envelope = payload::decode_price_message(recorder.events[0].second).value();
    // The price came as the text "3.30", whose written trailing zero counts, hence 2 and not 1.
    EXPECT_EQ(envelope.price_decimals, std::optional<std::uint8_t>(2));
    EXPECT_EQ(envelope.price.change, 0.2);
    ASSERT_TRUE(envelope.price.latency.vkm_received_ms && envelope.price.latency.sent_to_nats_ms);
    // Equal times are allowed, because both stamps can fall into the same millisecond.
    EXPECT_LE(*envelope.price.latency.vkm_received_ms, *envelope.price.latency.sent_to_nats_ms);

    // Integer prices: no scale, and the member left out.
    ASSERT_TRUE(market_data::handle_vkm_market_data(
        prices, price_frame(R"({"contract_id":"C1","last":{"p":3}})")));
    // The raw text is searched because a decoded message might look the same for a member left out
    // and one written as null.
    EXPECT_EQ(recorder.events.back().second.find("price_decimals"), std::string::npos);

    // Refused frames publish nothing and count nothing.
    const char* refused[] = {R"({"response_code":1,"result":{"contract_id":"C1"}})",
                             R"({"response_code":0,"result":{"last":{"p":1}}})"};
    // Both handlers get the same two frames: one with a non-zero response code despite a usable
    // contract, one with code 0 but no contract_id.
    for (const char* frame : refused) {
        const auto price = market_data::handle_vkm_market_data(prices, json(frame));
        ASSERT_FALSE(price);
        EXPECT_EQ(price.error().error_code, "VKM0002");
        const auto dom = market_data_dom::handle_vkm_market_data_dom(depth, json(frame));
        ASSERT_FALSE(dom);
        EXPECT_EQ(dom.error().error_code, "VKM0002");
    }
    // The previous settlement is what forces the subtraction that 1e30 cannot take part in.
    const auto nm = market_data::handle_vkm_market_data(
        prices, price_frame(R"({"contract_id":"C1","last":{"p":1e30},"prev_sett":1})"));
    ASSERT_FALSE(nm);
    EXPECT_EQ(nm.error().error_code, "NM0001");
    // Still the two good ticks from above: none of the refused frames reached the publisher.
    EXPECT_EQ(recorder.events.size(), 2U);
    EXPECT_EQ(depth.snapshots->decoded.load(), 0U);

    ASSERT_TRUE(market_data_dom::handle_vkm_market_data_dom(
        depth,
        json(R"({"response_code":0,"result":{"contract_id":"C2","bid_dom":[{"v":1,"p":2}]}})")));
    EXPECT_EQ(depth.snapshots->decoded.load(), 1U);
    const auto dom =
        codec::read_text<payload::MarketDataDomPrice>(recorder.events.back().second).value();
    EXPECT_EQ(dom.contract_id, "C2");
    EXPECT_TRUE(dom.latency.vkm_received_ms && dom.latency.sent_to_nats_ms);

    // A publisher that refuses: logged, and the frame still counts as handled.
    recorder.refuse = true;
    // A contract_id alone is a complete frame; every other member may be missing.
    EXPECT_TRUE(
        market_data::handle_vkm_market_data(prices, price_frame(R"({"contract_id":"C1"})")));
    EXPECT_TRUE(market_data_dom::handle_vkm_market_data_dom(
        depth, json(R"({"response_code":0,"result":{"contract_id":"C2"}})")));
}

// Only the first ten depth messages that decode are logged, whatever their contracts; a frame that
// fails neither logs nor counts. Logging is installed once per process: a child of its own.
TEST(VkmMarketDataHandlers, LogsTheFirstTenDepthSnapshots) {
    ozmira_test::ChildOptions options;
    // Colour codes would break up the text searched for below, and a RUST_LOG setting taken over
    // from the caller could change which levels are written.
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", std::nullopt}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            const market_data_dom::VkmMarketDataDomContext depth{
                [](std::string_view, std::string_view) -> tessaro::Result<void, std::string> {
                    return tessaro::Ok;
                },
                "s"};
            int failures = 0;
            for (int i = 1; i <= 12; ++i) {
                // The fourth round first sends a frame without a contract_id. Accepting it counts
                // as a failure, and if it used up one of the ten log slots the line count below
                // would be nine.
                if (i == 4 && market_data_dom::handle_vkm_market_data_dom(
                                  depth, json(R"({"response_code":0,"result":{"bid_dom":[]}})")))
                    ++failures;
                // The contracts rotate through C1, C2 and C0, four messages each. A limit kept per
                // contract would therefore log all twelve and be noticed.
                const std::string frame =
                    R"({"response_code":0,"result":{"contract_id":"C)" + std::to_string(i % 3) +
                    R"(","last_incremental_price_id":)" + std::to_string(i) + "}}";
                if (!market_data_dom::handle_vkm_market_data_dom(depth, json(frame))) ++failures;
            }
            return failures;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = child.out.find("VKM DOM: early snapshot received", at)) != std::string::npos) {
        const auto end = child.out.find('\n', at);
        lines.push_back(child.out.substr(at, end - at));
        // If the last line has no newline, `end` is npos, and the next search from there finds
        // nothing, which ends the loop.
        at = end;
    }
    ASSERT_EQ(lines.size(), 10U) << child.out;
    EXPECT_EQ(lines[0],
              "VKM DOM: early snapshot received snapshot_index=1 contract_id=C1 "
              "last_incremental_price_id=Some(1) incremental_price_id=None");
    // Index 10 together with id 10 shows that the refused frame moved neither the count nor the
    // order. C1 follows from 10 % 3 = 1.
    EXPECT_NE(lines[9].find("snapshot_index=10 contract_id=C1 last_incremental_price_id=Some(10)"),
              std::string::npos)
        << lines[9];
}

// A burst of ticks from the handler reaches a subscriber of a real server complete and in order.
TEST(VkmMarketDataHandlers, ABurstReachesNatsInOrder) {
    auto server = ozmira_shared::testing::NatsTestServer::start();
    ASSERT_TRUE(server) << server.error();
    auto settings = (*server)->client_settings();
    auto client = ozmira_shared::nats::nats_client::NatsClient::connect(settings);
    ASSERT_TRUE(client) << client.error().text;
    const std::string subject = "broker.vkm.c1.mktdata.price.evt";
    auto subscription = client->subscribe(subject);
    ASSERT_TRUE(subscription);
    // The server must know the subscription before the first tick is sent, since core NATS does
    // not keep messages for subscribers that come later.
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
    const market_data::VkmMarketDataContext prices{market_data::nats_event_publisher(*client),
                                                   subject};

    constexpr int kTicks = 5000;
    for (int i = 0; i < kTicks; ++i) {
        // The loop number travels as the timestamp, which lets the receiving side check both order
        // and completeness.
        const std::string result = R"({"contract_id":"C1","timestamp":")" + std::to_string(i) +
                                   R"(","last":{"p":)" + std::to_string(i) + ".5}}";
        ASSERT_TRUE(market_data::handle_vkm_market_data(prices, price_frame(result)));
    }
    ozmira_shared::async::Runtime rt{{.worker_threads = 1}};
    for (int i = 0; i < kTicks; ++i) {
        auto next = subscription->next();
        // The limit of 20 seconds applies to each tick, not to the whole burst, so a lost message
        // ends the test instead of blocking it.
        auto received =
            rt.block_on(ozmira_shared::async::timeout(std::chrono::seconds(20), std::move(next)));
        ASSERT_TRUE(received && *received && **received) << "tick " << i << " missing";
        const auto envelope = payload::decode_price_message((***received).payload).value();
        ASSERT_EQ(envelope.price.timestamp, std::optional<std::string>(std::to_string(i)));
    }
    // Reading starts only after all ticks are published, so the subscription has to hold whatever
    // arrives until then without dropping any.
    EXPECT_EQ(subscription->dropped(), 0U);
}

}  // namespace
