// The bridge's export table and the scriptable bridge stand-in every CTP test drives: scenario
// files, the control exports, the two callback threads and the destroy knobs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../support/ctp_stand_in.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tessaro::adapters::ctp::native;
using tessaro_test::CtpStandIn;
using tessaro_test::SeenCtpRecord;
using namespace std::chrono_literals;
namespace ctp_native = tessaro::adapters::ctp::native;

// A scenario that accepts every call.
constexpr const char* kAcceptEverything = R"({"calls": [
    {"call": "init"}, {"call": "authenticate"}, {"call": "login"}, {"call": "order"},
    {"call": "query_orders"}, {"call": "query_account"}, {"call": "confirm_settlement"},
    {"call": "check_day"}, {"call": "query_instruments"}, {"call": "subscription"}]})";

TEST(CtpBridgeExports, EveryExportIsCalledThroughItsTypeWithItsArgumentsInOrder) {
    CtpStandIn bridge(kAcceptEverything);
    ASSERT_TRUE(bridge.loaded());
    ASSERT_EQ(bridge.create(), 0);
    void* handle = bridge.handle();
    // An insert of one lot: the volume is the little-endian i32 at byte 156.
    unsigned char order[kOrderRecordBytes] = {};
    order[156] = 1;
    struct Case {
        std::function<std::int32_t()> call;
        const char* logged;
    };
    // The lambdas capture the bridge, the handle and the order record by reference, so they may
    // run only while these locals live. The request numbers differ from case to case, which ties
    // each line to its own call.
    const Case cases[] = {
        {[&] { return bridge.find(kCtpBridgeInit)(handle, 0, "tcp://1.2.3.4:10201"); },
         "init api=0 front=tcp://1.2.3.4:10201"},
        {[&] {
             return bridge.find(kCtpBridgeAuthenticate)(handle, "9999", "u1", "app", "secret-code",
                                                        1);
         },
         "authenticate broker=9999 user=u1 app=app request=1"},
        {[&] { return bridge.find(kCtpBridgeLogin)(handle, 1, "9999", "u1", "hunter2", 3); },
         "login api=1 broker=9999 user=u1 request=3"},
        {[&] { return bridge.find(kCtpBridgeOrder)(handle, order, 0, 104); },
         "order record=set flag=0 request=104"},
        {[&] {
             return bridge.find(kCtpBridgeQueryOrders)(handle, 24, "9999", "i1", "rb2605", 105);
         },
         "query_orders kind=24 broker=9999 investor=i1 instrument=rb2605 request=105"},
        {[&] { return bridge.find(kCtpBridgeQueryAccount)(handle, 15, "9999", "i1", 106); },
         "query_account kind=15 broker=9999 investor=i1 request=106"},
        {[&] { return bridge.find(kCtpBridgeConfirmSettlement)(handle, "9999", "i1", 107); },
         "confirm_settlement broker=9999 investor=i1 request=107"},
        {[&] { return bridge.find(kCtpBridgeCheckDay)(handle, "20260105"); },
         "check_day day=20260105"},
        {[&] { return bridge.find(kCtpBridgeQueryInstruments)(handle, 108); },
         "query_instruments request=108"},
        {[&] { return bridge.find(kCtpBridgeSubscription)(handle, "rb2605", 0); },
         "subscription instrument=rb2605 subscribe=0"},
    };
    // Loading and creating have already written lines to the log, so the expected text starts from
    // what is there. Each call then adds one line, and the comparison of the whole log also
    // catches extra or reordered lines.
    std::string expected = bridge.calls();
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.logged;
        expected += std::string(c.logged) + "\n";
    }
    EXPECT_EQ(bridge.calls(), expected);
    // These two checks stand apart from the comparison above, so they still fail if someone adds
    // the secrets to both the log and the expected lines.
    EXPECT_EQ(bridge.calls().find("hunter2"), std::string::npos) << "no password in the log";
    EXPECT_EQ(bridge.calls().find("secret-code"), std::string::npos) << "no auth code in the log";
}

// The same gap is looked for in two ways: through the loader, which must turn it into an error
// with a detail text, and through the export check on a module opened directly, which must return
// the bare name.
TEST(CtpBridgeExports, ABridgeWithoutOneIsRefusedAtLoadAndTheCheckNamesIt) {
    {
        // RTLD_LOCAL keeps this module's symbols from resolving references in libraries loaded
        // later. The full bridge is the counter-check: with nothing missing, the result is empty.
        void* full = dlopen(OZMIRA_CTP_BRIDGE_STAND_IN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(missing_ctp_bridge_export(full), std::nullopt);
        dlclose(full);
    }
    for (const std::string_view name : kCtpBridgeExportNames) {
        // The variant's file name uses the export name without its prefix, so ctp_bridge_X is
        // looked up as libozmira_ctp_bridge_without_X.so. A new entry in the name list therefore
        // needs a variant library built under the matching name, or the copy below throws.
        const std::string short_name(name.substr(std::string_view("ctp_bridge_").size()));
        const fs::path variant = fs::path(OZMIRA_CTP_BRIDGE_VARIANTS_DIR) /
                                 ("libozmira_ctp_bridge_without_" + short_name + ".so");
        ozmira_shared::testing::TempFolder folder;
        fs::copy_file(variant, folder.path() / kBridgeFileName);
        auto library = load_ctp_bridge(folder.path());
        ASSERT_FALSE(library) << name;
        // The file was found but does not fit, so the key differs from nativeUnavailable, which a
        // missing file gives.
        EXPECT_EQ(library.error().error_key, "CT0001.nativeIncompatible") << name;
        EXPECT_EQ(library.error().error_fields,
                  (std::vector<ozmira_shared::error::ApiErrorField>{
                      {"detail", (folder.path() / kBridgeFileName).string() + ": missing export " +
                                     std::string(name)}}))
            << name;

        void* module = dlopen(variant.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        EXPECT_EQ(missing_ctp_bridge_export(module), name);
        dlclose(module);
    }
}

// A kind may be allowed on both apis, on one or on neither. Kinds 1, 2, 4 and 9 go both ways, 5,
// 11 and 12 are for market data only, and 6, 13 and 24 for the trader only. Kinds 0 and 25 are
// refused on both, and so is each listed kind on an api number that is neither of the two.
TEST(CtpBridgeExports, TheKindTableHoldsEachKindsSizeAndApiRule) {
    struct Case {
        std::int32_t kind;
        bool trader;
        bool market_data;
    };
    const Case cases[] = {{1, true, true},   {2, true, true},   {4, true, true},
                          {5, false, true},  {6, true, false},  {9, true, true},
                          {11, false, true}, {12, false, true}, {13, true, false},
                          {24, true, false}, {0, false, false}, {25, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ctp_kind_allows_api(c.kind, kTraderApi), c.trader) << c.kind;
        EXPECT_EQ(ctp_kind_allows_api(c.kind, kMarketDataApi), c.market_data) << c.kind;
        EXPECT_FALSE(ctp_kind_allows_api(c.kind, 2)) << c.kind;
    }
    // The table is indexed by kind. The delivery test below holds received payloads against these
    // same sizes.
    EXPECT_EQ(kExpectedPayloadSizes[4], 248u);
    EXPECT_EQ(kExpectedPayloadSizes[24], 328u);
}

// With no scenario, create and destroy still succeed, while the front requests return -1 and lead
// to no callback.
TEST(CtpBridgeStandIn, UnscriptedItCreatesAndRefusesEveryFrontRequest) {
    CtpStandIn bridge;
    ASSERT_TRUE(bridge.loaded());
    ASSERT_EQ(bridge.create(), 0);
    EXPECT_EQ(bridge.find(kCtpBridgeInit)(bridge.handle(), 0, "tcp://x"), -1);
    EXPECT_EQ(bridge.find(kCtpBridgeQueryInstruments)(bridge.handle(), 101), -1);
    EXPECT_EQ(bridge.destroy(), 0);
    EXPECT_TRUE(bridge.callback().seen().empty());
    // The log also holds refused calls, and it starts with the ABI and version queries made while
    // the library was loaded. A change in what the loader asks, or in which order, changes this
    // text.
    EXPECT_EQ(bridge.calls(),
              "abi_version\nversion 0\nversion 1\ncreate mode=1 trader=/flow/trader md=/flow/md\n"
              "init api=0 front=tcp://x\nquery_instruments request=101\ndestroy\n");
}

TEST(CtpBridgeStandIn, AScenarioAnswersCallsWithRecordsOnTheTraderAndMarketDataThreads) {
    // A rule answers a call only if its name and any api or kind given with it match. The first
    // login rule is used up after one call and returns -3 without events, so the second login
    // reaches the next rule, returns 0 and sends kind 4. An event without a request_id takes the
    // call's, and one without last is sent with last set to 1.
    CtpStandIn bridge(R"({"calls": [
        {"call": "init", "api": 0, "events": [{"kind": 1}]},
        {"call": "login", "api": 0, "times": 1, "result": -3},
        {"call": "login", "api": 0, "events": [{"kind": 4, "payload": "00000000414200"}]},
        {"call": "query_account", "kind": 13, "events": [
            {"kind": 13, "last": 0, "payload": "0a0b"}, {"kind": 13, "last": 0},
            {"kind": 13, "request_id": 500}]},
        {"call": "subscription", "events": [{"kind": 5, "request_id": 0}]}
    ]})");
    ASSERT_TRUE(bridge.loaded());
    ASSERT_EQ(bridge.create(), 0);
    void* handle = bridge.handle();
    EXPECT_EQ(bridge.find(kCtpBridgeInit)(handle, 0, "tcp://t"), 0);
    EXPECT_EQ(bridge.find(kCtpBridgeInit)(handle, 1, "tcp://m"), -1) << "no rule for api 1";
    EXPECT_EQ(bridge.find(kCtpBridgeLogin)(handle, 0, "b", "u", "p", 2), -3) << "first login";
    EXPECT_EQ(bridge.find(kCtpBridgeLogin)(handle, 0, "b", "u", "p", 2), 0) << "second login";
    EXPECT_EQ(bridge.find(kCtpBridgeQueryAccount)(handle, 14, "b", "i", 101), -1) << "kind 14";
    EXPECT_EQ(bridge.find(kCtpBridgeQueryAccount)(handle, 13, "b", "i", 102), 0);
    EXPECT_EQ(bridge.find(kCtpBridgeSubscription)(handle, "rb2605", 1), 0);
    // The arguments are kind, api, request id, last and payload. This record bypasses the scenario
    // and joins the market-data queue behind the one from the subscription.
    EXPECT_EQ(bridge.emit(2, 1, 0, 1, {1, 0, 0, 0}), 0);
    EXPECT_EQ(bridge.destroy(), 0);  // every queued record is delivered before it returns

    const std::vector<SeenCtpRecord> seen = bridge.callback().seen();
    // Each thread keeps its order; the two threads interleave as they run.
    std::vector<SeenCtpRecord> trader;
    std::vector<SeenCtpRecord> md;
    for (const SeenCtpRecord& record : seen) {
        // No token was passed to create, so 77 is the fixture's default. It must come back
        // unchanged with each record.
        EXPECT_EQ(record.context, 77u);
        EXPECT_EQ(record.null_payload, record.kind == 1) << "only an empty payload has none";
        // A scripted payload may be shorter than its kind's size and is still delivered at full
        // size: the 7 bytes written for kind 4 arrive as 248.
        EXPECT_EQ(record.payload.size(),
                  kExpectedPayloadSizes[static_cast<std::size_t>(record.kind)])
            << record.kind;
        (record.thread == "ctp-sim-md" ? md : trader).push_back(record);
    }
    struct Expected {
        std::int32_t kind;
        std::int32_t api;
        std::int32_t request_id;
        std::int32_t last;
    };
    // The columns are kind, api, request id and last. The login was made with request 2 and the
    // account query with 102. The third account record names 500 itself, which wins over the
    // call's number.
    const Expected trader_expected[] = {
        {1, 0, 0, 1}, {4, 0, 2, 1}, {13, 0, 102, 0}, {13, 0, 102, 0}, {13, 0, 500, 1}};
    const Expected md_expected[] = {{5, 1, 0, 1}, {2, 1, 0, 1}};
    // The sizes are asserted, not just expected, because the loops below index the expected arrays
    // by the position of the received record.
    ASSERT_EQ(trader.size(), std::size(trader_expected));
    ASSERT_EQ(md.size(), std::size(md_expected));
    for (std::size_t i = 0; i < trader.size(); ++i) {
        EXPECT_EQ(trader[i].thread, "ctp-sim-trader");
        EXPECT_EQ(trader[i].kind, trader_expected[i].kind) << i;
        EXPECT_EQ(trader[i].api, trader_expected[i].api) << i;
        EXPECT_EQ(trader[i].request_id, trader_expected[i].request_id) << i;
        EXPECT_EQ(trader[i].last, trader_expected[i].last) << i;
    }
    for (std::size_t i = 0; i < md.size(); ++i) {
        EXPECT_EQ(md[i].kind, md_expected[i].kind) << i;
        EXPECT_EQ(md[i].api, md_expected[i].api) << i;
        EXPECT_EQ(md[i].last, md_expected[i].last) << i;
    }
    // The scripted hex 00000000414200 puts 0x41, the letter A, at byte 4, 0x42 at byte 5 and a
    // zero at byte 6.
    EXPECT_EQ(trader[1].payload[4], 'A');
    EXPECT_EQ(trader[1].payload[6], 0);
    EXPECT_EQ(trader[2].payload[0], 0x0a);
    EXPECT_EQ(trader[2].payload[1], 0x0b);
    EXPECT_EQ(md[1].payload[0], 1);

    // A search is used because the log begins with the lines from load and create. Calls that
    // returned an error are logged too: init on api 1, the first login and the kind 14 query. The
    // emit leaves no line, so destroy follows the subscription directly.
    const std::string calls = bridge.calls();
    EXPECT_NE(calls.find("init api=0 front=tcp://t\ninit api=1 front=tcp://m\n"
                         "login api=0 broker=b user=u request=2\n"
                         "login api=0 broker=b user=u request=2\n"
                         "query_account kind=14 broker=b investor=i request=101\n"
                         "query_account kind=13 broker=b investor=i request=102\n"
                         "subscription instrument=rb2605 subscribe=1\ndestroy\n"),
              std::string::npos)
        << calls;
}

TEST(CtpBridgeStandIn, DestroyDeliversItsScriptedRecordsWithTheOldTokenBeforeItReturns) {
    struct Case {
        const char* name;
        bool forced;  // false: the scenario decides
        std::int32_t result;
    };
    // In both cases the two destroy records are delivered. Forcing the result of destroy changes
    // only what it returns, 0 in place of the scenario's 7.
    const Case cases[] = {{"the scenario's result", false, 7}, {"a forced result", true, 0}};
    for (const Case& c : cases) {
        CtpStandIn bridge(R"({"on_create": [{"kind": 1}],
                              "on_destroy": [{"kind": 2, "payload": "01000000"}, {"kind": 12}],
                              "destroy_result": 7})");
        ASSERT_TRUE(bridge.loaded());
        if (c.forced) {
            EXPECT_EQ(bridge.set_result("destroy", 0), 0);
        }
        ASSERT_EQ(bridge.create(4242), 0);
        // Waiting for the create record first fixes its place: it is seen[0] below, ahead of what
        // destroy sends.
        ASSERT_EQ(bridge.callback().wait_for(1).size(), 1u) << c.name;
        // The handle is kept from before destroy so that the stale value can be tried afterwards.
        const void* old_handle = bridge.handle();
        EXPECT_EQ(bridge.destroy(), c.result) << c.name;
        const auto seen = bridge.callback().seen();
        ASSERT_EQ(seen.size(), 3u) << c.name;
        for (const SeenCtpRecord& record : seen) {
            EXPECT_EQ(record.context, 4242u) << c.name;
        }
        EXPECT_EQ(seen[0].kind, 1);
        EXPECT_EQ(seen[0].thread, "ctp-sim-trader");
        // After destroy the handle is no session: no control call reaches it.
        CtpStandIn::EmitFn emit =
            reinterpret_cast<CtpStandIn::EmitFn>(bridge.library().symbol("ozmira_ctp_sim_emit"));
        // The control export is called directly with the old handle, and it has to answer -1
        // without delivering a record.
        EXPECT_EQ(emit(const_cast<void*>(old_handle), 1, 0, 0, 1, nullptr, 0), -1) << c.name;
    }
}

TEST(CtpBridgeStandIn, MalformedRecordsAreSentOnlyAsTheScenarioWritesThem) {
    // Each event breaks one thing a receiver may rely on: a payload length that is not the kind's,
    // a trader-only kind on api 1, a null payload, a context that is not the session's token, and
    // a kind outside the table with a last value that is neither 0 nor 1.
    CtpStandIn bridge(R"({"calls": [{"call": "check_day", "events": [
        {"kind": 13, "payload_len": 9000},
        {"kind": 13, "api": 1},
        {"kind": 6, "null_payload": true},
        {"kind": 2, "context": 5},
        {"kind": 25, "last": 2}]}]})");
    ASSERT_TRUE(bridge.loaded());
    ASSERT_EQ(bridge.create(), 0);
    EXPECT_EQ(bridge.find(kCtpBridgeCheckDay)(bridge.handle(), "20260105"), 0);
    EXPECT_EQ(bridge.destroy(), 0);
    const auto seen = bridge.callback().seen();
    ASSERT_EQ(seen.size(), 5u);
    std::vector<SeenCtpRecord> by_kind_order;
    // Records of api 1 travel on the market-data thread, so only their own order is fixed.
    for (const auto& record : seen) {
        if (record.api == 1) {
            EXPECT_EQ(record.kind, 13);
            EXPECT_EQ(record.thread, "ctp-sim-md");
        } else {
            by_kind_order.push_back(record);
        }
    }
    // With the api 1 record taken out, the other four keep the scenario's order: kinds 13, 6, 2
    // and 25. The indexes below rely on that.
    ASSERT_EQ(by_kind_order.size(), 4u);
    EXPECT_EQ(by_kind_order[0].payload.size(), 9000u);
    EXPECT_TRUE(by_kind_order[1].null_payload);
    EXPECT_EQ(by_kind_order[2].context, 5u);
    EXPECT_EQ(by_kind_order[3].kind, 25);
    EXPECT_EQ(by_kind_order[3].last, 2);
    EXPECT_EQ(by_kind_order[3].payload.size(), 0u);
}

// A forced result is looked up at each call, ahead of the scenario's rules. It replaces the answer
// and suppresses the events of the rule that would have matched.
TEST(CtpBridgeStandIn, AForcedResultWinsOverTheScenarioAndTriggersNothing) {
    CtpStandIn bridge(R"({"calls": [{"call": "query_instruments", "events": [{"kind": 10}]}]})");
    ASSERT_TRUE(bridge.loaded());
    // An unknown call name is refused with -1, so a misspelt name in a test shows up here and does
    // not go unnoticed.
    EXPECT_EQ(bridge.set_result("no_such_call", 0), -1);
    EXPECT_EQ(bridge.set_result("create", -9), 0);
    EXPECT_EQ(bridge.create(), -9);
    EXPECT_EQ(bridge.handle(), nullptr);
    EXPECT_EQ(bridge.set_result(nullptr, 0), 0);  // lifts every forced result
    ASSERT_EQ(bridge.create(), 0);
    auto query = bridge.find(kCtpBridgeQueryInstruments);
    EXPECT_EQ(bridge.set_result("query_instruments", -2), 0);
    EXPECT_EQ(query(bridge.handle(), 101), -2);
    EXPECT_EQ(bridge.set_result(nullptr, 0), 0);
    EXPECT_EQ(query(bridge.handle(), 102), 0);
    EXPECT_EQ(bridge.destroy(), 0);
    const auto seen = bridge.callback().seen();
    // Request 101 got the forced -2 and request 102 the scenario's 0. A single record, numbered
    // 102, shows that the forced call sent nothing.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request_id, 102);
}

// A broker whose line carries `pace` (none: no "records_per_second") with `count` instruments.
std::string paced_broker(const std::string& pace, int count = 200) {
    std::string instruments;
    for (int i = 0; i < count; ++i) {
        if (!instruments.empty()) instruments += ",";
        // Index 0 gives product p0 and instrument p02606, index 199 gives p199 and p1992606, so
        // the names stay distinct within one broker.
        instruments += R"({"exchange":"SHFE","product":"p)" + std::to_string(i) +
                       R"(","instrument":"p)" + std::to_string(i) +
                       R"(2606","name":"x","year":2026,"month":6,"multiple":1,"tick":1,"bid":10})";
    }
    // The pace text is spliced in right before the instruments key, so a non-empty one must bring
    // its own trailing comma. An empty one leaves the key out and the JSON still parses.
    return R"({"broker": {"broker_id": "9999", "user_id": "u1", "password": "p1",)"
           R"("investor_id": "u1", "account_id": "u1", "trading_front": "tcp://127.0.0.1:1",)"
           R"("market_data_front": "tcp://127.0.0.1:2", "trading_day": "20260105",)"
           R"("balance": 1, "statement_day": "20260104", "statement": [], )" +
           pace + R"("instruments": [)" + instruments + "]}}";
}

TEST(CtpBridgeStandIn, ABrokersLineDeliversAnAnswerAtItsPace) {
    // 200 records at 1,000 a second are spread over 199 ms from the first to the last, as a front's
    // line spreads a long answer over its time (less what the first one's own delivery lost, when
    // the machine held the line's thread back then); a line without a pace is not held back.
    struct Case {
        const char* name;
        std::string pace;
        std::chrono::milliseconds at_least;
    };
    // The paced bound of 190 ms leaves 9 ms of slack below the 199 gaps of 1 ms each.
    const Case cases[] = {
        {"1,000 records a second", R"("records_per_second": 1000, )", 190ms},
        {"unpaced", "", 0ms},
    };
    for (const Case& c : cases) {
        CtpStandIn bridge(paced_broker(c.pace));
        ASSERT_TRUE(bridge.loaded()) << c.name;
        ASSERT_EQ(bridge.create(), 0) << c.name << ": an empty statement is a front's too";
        ASSERT_EQ(bridge.find(ctp_native::kCtpBridgeQueryInstruments)(bridge.handle(), 101), 0)
            << c.name;
        const auto seen = bridge.callback().wait_for(200);
        ASSERT_EQ(seen.size(), 200u) << c.name;
        EXPECT_EQ(seen.back().last, 1) << c.name;
        EXPECT_EQ(seen.front().thread, "ctp-sim-trader") << c.name;
        EXPECT_GE(seen.back().at - seen.front().at, c.at_least) << c.name;
    }
    // Twenty answers of one record each, asked for 2 ms apart on a line of 100 records a second:
    // each record finds the line idle, yet goes no sooner than an interval after the one before,
    // so the twenty are spread over 190 ms (175 ms at the least, when the first one was late and
    // the second made up 5 ms of it), never handed over as fast as the calls came.
    {
        // At 100 records a second the interval is 10 ms, so 19 gaps make 190 ms. The calls
        // themselves need only about 19 times 2 ms, or 38 ms, which is why a spread of 175 ms can
        // come only from the pacing and not from the sleeps, unless the machine stalls.
        CtpStandIn bridge(paced_broker(R"("records_per_second": 100, )", 1));
        ASSERT_TRUE(bridge.loaded());
        ASSERT_EQ(bridge.create(), 0);
        for (int request = 1; request <= 20; ++request) {
            ASSERT_EQ(bridge.find(ctp_native::kCtpBridgeQueryInstruments)(bridge.handle(), request),
                      0);
            std::this_thread::sleep_for(2ms);
        }
        const auto seen = bridge.callback().wait_for(20);
        ASSERT_EQ(seen.size(), 20u);
        EXPECT_GE(seen.back().at - seen.front().at, 175ms);
    }
    // The pace is checked when the session is created, not at load, and fails with the same -4 as
    // the unusable scenarios below.
    CtpStandIn refused(paced_broker(R"("records_per_second": 0, )"));
    ASSERT_TRUE(refused.loaded());
    EXPECT_EQ(refused.create(), -4) << "a pace of nothing is no line";
}

TEST(CtpBridgeStandIn, AScenarioThatIsNotOneFailsTheCreate) {
    // Each entry fails for its own reason: JSON that is cut off, an unknown key, a payload with a
    // digit that is not hex, five bytes for kind 2 where four are accepted elsewhere, an unknown
    // call name, a rule that may be used zero times, and an event without a kind.
    const char* const scenarios[] = {
        "{\"calls\": [",
        R"({"calls": [], "extra": 1})",
        R"({"calls": [{"call": "login", "events": [{"kind": 13, "payload": "0g"}]}]})",
        R"({"calls": [{"call": "login", "events": [{"kind": 2, "payload": "0102030405"}]}]})",
        R"({"calls": [{"call": "logout"}]})",
        R"({"calls": [{"call": "login", "times": 0}]})",
        R"({"on_destroy": [{"api": 0}]})",
    };
    for (const char* scenario : scenarios) {
        CtpStandIn bridge(scenario);
        // The library loads even with a bad scenario. The error appears only at create, which
        // returns -4 and leaves the handle null.
        ASSERT_TRUE(bridge.loaded());
        EXPECT_EQ(bridge.create(), -4) << scenario;
        EXPECT_EQ(bridge.handle(), nullptr) << scenario;
    }
}

}  // namespace
