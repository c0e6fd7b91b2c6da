// The login's waits over a real callback state, the trading login's answer, and whole logins
// through the real owner thread and the scriptable bridge stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/ctp_stand_in.hpp"
#include "../support/log_capture.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/authentication/login.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
namespace native = tessaro::adapters::ctp::native;
namespace authentication = tessaro::adapters::ctp::services::authentication;
namespace login = tessaro::adapters::ctp::services::login;
using ozmira_shared::error::ApiErrorField;
using namespace std::chrono_literals;

constexpr std::uint64_t kLoginToken = 0x10'0000'0007;

// One native event as the bridge would hand it over: `code` at offset 0 (the error code, the
// answer's result or the disconnect reason) and, for an error answer, `text` at offset 4.
struct LoginEvent {
    LoginEvent(std::int32_t kind, std::int32_t api, std::int32_t request_id, bool last = true,
               std::int32_t code = 0, std::string text = {})
        : kind(kind),
          api(api),
          request_id(request_id),
          last(last),
          code(code),
          text(std::move(text)) {}
    std::int32_t kind;
    std::int32_t api;
    std::int32_t request_id;
    bool last;
    std::int32_t code;
    std::string text;
};

void deliver_login_event(native::CtpCallbackState& state, const LoginEvent& e) {
    const auto size = native::kExpectedPayloadSizes[static_cast<std::size_t>(e.kind)];
    std::vector<std::uint8_t> payload(size, 0);
    if (size >= 4) std::memcpy(payload.data(), &e.code, 4);
    if (!e.text.empty()) std::memcpy(payload.data() + 4, e.text.data(), e.text.size());
    const native::CtpBridgeEvent record{
        kLoginToken, e.kind, e.api, e.request_id, e.last ? 1 : 0, size ? payload.data() : nullptr,
        size,        0};
    state.on_event(&record);
}

std::shared_ptr<native::CtpCallbackState> login_callback_state() {
    auto state = native::new_ctp_callback_state(kLoginToken, native::kExpectedPayloadSizes,
                                                native::kCtpLaneCapacity);
    EXPECT_TRUE(state);
    return std::move(*state);
}

// A runtime on the test's thread whose time moves only to the next deadline.
struct LoginVirtualRuntime {
    std::shared_ptr<async::VirtualClock> clock = [] {
        auto clock = std::make_shared<async::VirtualClock>();
        clock->set_auto_advance(true);
        return clock;
    }();
    async::Runtime runtime{async::RuntimeOptions{0, 1, clock, {}}};
};

std::string login_outcome_key(const tessaro::Result<std::vector<std::uint8_t>>& result) {
    return result ? "payload of " + std::to_string(result->size())
                  : result.error().error_key.value_or("");
}

TEST(CtpLoginCallback, EachStageEndsOnItsOwnAnswerADisconnectionOrARefusal) {
    const auto& stages = authentication::kCtpLoginStages;
    struct Case {
        const char* name;
        std::size_t stage;
        std::vector<LoginEvent> events;
        std::string outcome;
        std::vector<ApiErrorField> fields;
    };
    const std::vector<Case> cases = {
        {"market-data disconnect during the trading login",
         2,
         {{2, 1, 0, true, 4097}},
         "CT0001.connectionLost.ctpReason",
         {{"ctp_disconnect_reason", "4097"}, {"ctp_disconnect_hex", "0x1001"}}},
        {"an error answer of another request id",
         2,
         {{4, 0, 7, true, 5, "other"}},
         "CT0001.tradingLoginTimeout",
         {}},
        {"an error answer of request 0 during authentication",
         1,
         {{4, 0, 0, true, 3, "bad code"}},
         "CT0001.authenticationFailed.ctp",
         {{"ctp_error_code", "3"}, {"ctp_error_message", "bad code"}}},
        {"the same with a message of spaces",
         1,
         {{4, 0, 0, true, 3, "   "}},
         "CT0001.authenticationFailed.ctpCodeOnly",
         {{"ctp_error_code", "3"}}},
        {"an error answer with code 0",
         1,
         {{4, 0, 1, true, 0, "fine"}},
         "CT0001.authenticationTimeout",
         {}},
        {"an error answer of the other API",
         4,
         {{4, 0, 0, true, 3, "trader side"}},
         "CT0001.marketDataLoginTimeout",
         {}},
        {"a market-data login refused with a message",
         4,
         {{4, 1, 3, true, 9, "locked"}},
         "CT0001.marketDataLoginFailed.ctp",
         {{"ctp_error_code", "9"}, {"ctp_error_message", "locked"}}},
        {"a market-data login answer with code 6015",
         4,
         {{9, 1, 3, true, 6015}},
         "CT0001.smsUnsupported.ctpCodeOnly",
         {{"ctp_error_code", "6015"}}},
        {"a login answer with code -6020",
         2,
         {{9, 0, 2, true, -6020}},
         "CT0001.smsUnsupported",
         {}},
        {"a login answer with code -1", 2, {{9, 0, 2, true, -1}}, "CT0001.nativeFailure", {}},
        {"an error answer with code -6020 is a refusal like any other",
         2,
         {{4, 0, 2, true, -6020, ""}},
         "CT0001.tradingLoginFailed.ctpCodeOnly",
         {{"ctp_error_code", "-6020"}}},
        {"a refused login answer not marked last",
         2,
         {{9, 0, 2, false, 5}},
         "CT0001.tradingLoginFailed.ctpCodeOnly",
         {{"ctp_error_code", "5"}}},
        {"an authentication answer not marked last",
         1,
         {{8, 0, 1, false, 0}},
         "CT0001.authenticationTimeout",
         {}},
        {"the same, then the last one",
         1,
         {{8, 0, 1, false, 0}, {8, 0, 1, true, 0}},
         "payload of 4",
         {}},
        {"an authentication answer of request 7",
         1,
         {{8, 0, 7, true, 0}},
         "CT0001.authenticationTimeout",
         {}},
        {"the market-data front during the trading front's stage",
         0,
         {{1, 1, 0}},
         "CT0001.tradingConnectTimeout",
         {}},
        {"the trading front", 0, {{1, 1, 0}, {1, 0, 0}}, "payload of 0", {}},
        {"an error message that is not UTF-8 faults the callback",
         1,
         {{4, 0, 0, true, 3, "\xd7\xca\xbd\xf0"}},
         "CT0001.nativeFailure",
         {}},
    };
    ozmira_shared::testing::in_fresh_process([&] {
        const std::string log = tessaro_test::capture_log_lines("info", [&] {
            for (const Case& c : cases) {
                LoginVirtualRuntime vt;
                auto state = login_callback_state();
                for (const LoginEvent& e : c.events) deliver_login_event(*state, e);
                auto joined = vt.runtime.block_on(
                    authentication::await_ctp_login_stage(*state, stages[c.stage]));
                ASSERT_TRUE(joined) << c.name;
                EXPECT_EQ(login_outcome_key(*joined), c.outcome) << c.name;
                if (!*joined) {
                    EXPECT_EQ(joined->error().error_fields, c.fields) << c.name;
                }
            }
        });
        EXPECT_NE(log.find("CTP login stage pending stage=trading_login request_id=2"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("CTP login callback received kind=4 api=0 request_id=7 is_last=true"),
                  std::string::npos)
            << "a dropped event is logged too\n"
            << log;
        EXPECT_NE(log.find("CTP operation timed out stage=client_authentication deadline_ms=12000 "
                           "error_key=CT0001.nativeTimeout"),
                  std::string::npos)
            << log;
    });
}

TEST(CtpLoginCallback, AFaultEndsTheWaitAndADroppedWaitLeavesTheNotifierToTheNextOne) {
    LoginVirtualRuntime vt;
    auto state = login_callback_state();
    const auto& authenticate = authentication::kCtpLoginStages[1];

    // A fault while the wait is suspended ends it with the fault's error.
    const auto overflow_later = [&]() -> boost::asio::awaitable<void> {
        co_await async::sleep_for(1s);
        state->mark_fault(native::CtpFault::CallbackOverflow);
        co_await async::sleep_for(1000h);
    };
    auto faulted = vt.runtime.block_on(async::select(
        authentication::await_ctp_login_stage(*state, authenticate), overflow_later()));
    ASSERT_TRUE(faulted);
    ASSERT_EQ(faulted->index(), 0u);
    EXPECT_EQ(login_outcome_key(std::get<0>(*faulted)), "CT0001.callbackOverflow");

    // A wait that expires is dropped; the next wait must still be woken by the next event.
    auto fresh = login_callback_state();
    auto expired = vt.runtime.block_on(authentication::await_ctp_login_stage(*fresh, authenticate));
    ASSERT_TRUE(expired);
    EXPECT_EQ(login_outcome_key(*expired), "CT0001.authenticationTimeout");
    const auto answer_later = [&]() -> boost::asio::awaitable<void> {
        co_await async::sleep_for(1s);
        deliver_login_event(*fresh, {8, 0, 1});
        co_await async::sleep_for(1000h);
    };
    const auto started = vt.clock->now();
    auto woken = vt.runtime.block_on(
        async::select(authentication::await_ctp_login_stage(*fresh, authenticate), answer_later()));
    ASSERT_TRUE(woken);
    ASSERT_EQ(woken->index(), 0u);
    EXPECT_EQ(login_outcome_key(std::get<0>(*woken)), "payload of 4");
    EXPECT_EQ(vt.clock->now() - started, 1s) << "woken by the event, not by its deadline";
}

// An instrument status record (kind 23, 96 bytes) of the trading front.
void deliver_status(native::CtpCallbackState& state, const std::string& exchange,
                    const std::string& instrument, char status) {
    std::vector<std::uint8_t> payload(96, 0);
    std::memcpy(payload.data(), exchange.data(), exchange.size());
    std::memcpy(payload.data() + 9, instrument.data(), instrument.size());
    const std::int32_t value = static_cast<unsigned char>(status);
    std::memcpy(payload.data() + 92, &value, 4);
    const native::CtpBridgeEvent record{kLoginToken, 23, 0, 0, 1, payload.data(), 96, 0};
    state.on_event(&record);
}

TEST(CtpLoginCallback, InstrumentStatusesOfEitherStageAreKeptAsEachInstrumentsLatest) {
    // A trading front tells the new session where every market stands right after its login,
    // while the login still waits for the market-data front, one status for each instrument; a
    // later one of an instrument replaces the earlier.
    const auto& md_login = authentication::kCtpLoginStages[4];
    LoginVirtualRuntime vt;
    auto state = login_callback_state();
    deliver_status(*state, "SHFE", "ag2606", '0');
    deliver_login_event(*state, {6, 0, 0});
    deliver_status(*state, "SHFE", "cu2606", '1');
    deliver_login_event(*state, {5, 1, 0});
    deliver_status(*state, "SHFE", "ag2606", '2');
    deliver_login_event(*state, {9, 1, 3});
    tessaro::adapters::ctp::domain::orders::CtpInstrumentStatuses statuses;
    auto joined = vt.runtime.block_on(
        authentication::await_ctp_login_stage(*state, md_login, std::nullopt, &statuses));
    ASSERT_TRUE(joined);
    EXPECT_EQ(login_outcome_key(*joined), "payload of 36");
    const tessaro::adapters::ctp::domain::orders::CtpInstrumentStatuses expected = {
        {{"SHFE", "ag2606"}, '2'}, {{"SHFE", "cu2606"}, '1'}};
    EXPECT_EQ(statuses, expected) << "the order record and the depth are dropped";

    // A status the order session could not use ends the login: the session cannot vouch for
    // what the front said.
    auto unreadable = login_callback_state();
    deliver_status(*unreadable, "SHFE", "ag2606", '9');
    deliver_login_event(*unreadable, {9, 1, 3});
    tessaro::adapters::ctp::domain::orders::CtpInstrumentStatuses kept;
    auto refused = vt.runtime.block_on(
        authentication::await_ctp_login_stage(*unreadable, md_login, std::nullopt, &kept));
    ASSERT_TRUE(refused);
    EXPECT_EQ(login_outcome_key(*refused), "CT0001.reconciliationRequired");

    // Without a place to keep them (a wait on its own), they are dropped like the rest.
    auto alone = login_callback_state();
    deliver_status(*alone, "SHFE", "ag2606", '2');
    deliver_login_event(*alone, {9, 1, 3});
    auto dropped = vt.runtime.block_on(authentication::await_ctp_login_stage(*alone, md_login));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(login_outcome_key(*dropped), "payload of 36");
}

std::vector<std::uint8_t> login_answer_bytes(const std::string& day, const std::string& reference,
                                             std::size_t size = 36) {
    std::vector<std::uint8_t> payload(size, 0);
    const std::int32_t front = 3, session = 0x7fff0001;
    std::memcpy(payload.data() + 4, &front, 4);
    std::memcpy(payload.data() + 8, &session, 4);
    std::memcpy(payload.data() + 12, day.data(), std::min<std::size_t>(day.size(), 9));
    std::memcpy(payload.data() + 21, reference.data(), std::min<std::size_t>(reference.size(), 13));
    return payload;
}

TEST(CtpLoginResponse, TheTradingLoginAnswerGivesTheSessionsDayIdsAndOrderReference) {
    const auto decoded = authentication::decode_ctp_login_response(
        login_answer_bytes(std::string("2026010\0x", 9), "000000000017"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->trading_day, "2026010") << "seven digits, a NUL and one more byte";
    EXPECT_EQ(decoded->max_order_ref, "000000000017");
    EXPECT_EQ(decoded->front_id, 3);
    EXPECT_EQ(decoded->session_id, 0x7fff0001);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        const char* key;
    };
    const Case refused[] = {
        {"nine digits without a NUL", login_answer_bytes("202601051", "1"), "CT0001.nativeFailure"},
        {"a leading NUL in the order reference",
         login_answer_bytes("20260105", std::string("\0"
                                                    "17",
                                                    3)),
         "CT0001.nativeFailure"},
        {"a letter in the trading day", login_answer_bytes("2026O105", "1"),
         "CT0001.nativeFailure"},
        {"40 bytes", login_answer_bytes("20260105", "1", 40), "CT0001.nativeIncompatible"},
        {"35 bytes", login_answer_bytes("20260105", "1", 35), "CT0001.nativeIncompatible"},
    };
    for (const Case& c : refused) {
        const auto result = authentication::decode_ctp_login_response(c.payload);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().error_key, std::optional<std::string>(c.key)) << c.name;
    }
}

std::string login_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0f]);
    }
    return hex;
}

// A native session on a fresh copy of the stand-in scripted by `calls` (the rules of its
// "calls" list), on a runtime of one worker thread over `clock` (the steady clock when none).
struct StandInLogin {
    ozmira_shared::testing::TempFolder folder;
    tessaro_test::ScopedEnvironment environment;
    std::shared_ptr<async::VirtualClock> clock;
    async::Runtime runtime;
    std::optional<native::CtpNativeSession> session;

    explicit StandInLogin(const std::string& calls,
                          std::shared_ptr<async::VirtualClock> virtual_clock = nullptr)
        : clock(std::move(virtual_clock)), runtime(async::RuntimeOptions{1, 1, clock, {}}) {
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder.path() / native::kBridgeFileName);
        std::ofstream(folder.path() / "scenario.json", std::ios::binary)
            << R"({"calls": [)" + calls + "]}";
        environment.set("OZMIRA_CTP_STAND_IN_SCENARIO", (folder.path() / "scenario.json").string());
        environment.set("OZMIRA_CTP_STAND_IN_CALLS", (folder.path() / "calls.txt").string());
        auto joined =
            runtime.block_on(native::start_ctp_native_owner(folder.path(), 0, std::nullopt));
        if (!joined || !*joined) {
            ADD_FAILURE() << "no native session";
            return;
        }
        session.emplace(std::move(**joined));
    }
    ~StandInLogin() {
        if (session)
            (void)runtime.block_on(
                tessaro::adapters::ctp::services::lifecycle::native_session::release_ctp_native(
                    std::move(*session)));
    }
    // The bridge calls after create, one a line.
    std::vector<std::string> calls() const {
        std::ifstream file(folder.path() / "calls.txt");
        std::vector<std::string> lines;
        bool created = false;
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("create", 0) == 0)
                created = true;
            else if (created && line != "destroy")
                lines.push_back(line);
        }
        return lines;
    }
};

login::CtpValidatedLogin stand_in_login(const std::string& password = "secret-pw-1") {
    login::CtpValidatedLogin validated;
    validated.configuration = {"9999", "simnow_client_test", "tcp://127.0.0.1:10201",
                               "tcp://127.0.0.1:10211",
                               std::string(login::kCtpConsentNoticeVersion)};
    validated.username = "u1";
    validated.password = tessaro::adapters::ctp::CtpSecretText(password);
    validated.auth_code = tessaro::adapters::ctp::CtpSecretText("AUTHCODE77");
    return validated;
}

const std::string kTradingFrontRule = R"({"call": "init", "api": 0, "events": [{"kind": 1}]})";
const std::string kAuthenticatedRule = R"({"call": "authenticate", "events": [{"kind": 8}]})";
const std::string kMdFrontRule = R"({"call": "init", "api": 1, "events": [{"kind": 1}]})";
const std::string kMdLoginRule = R"({"call": "login", "api": 1, "events": [{"kind": 9}]})";

std::string trading_login_rule(const std::string& events) {
    return R"({"call": "login", "api": 0, "events": [)" + events + "]}";
}

std::string login_answer_event(const std::string& day, bool last = true) {
    return R"({"kind": 9, "last": )" + std::string(last ? "1" : "0") + R"(, "payload": ")" +
           login_hex(login_answer_bytes(day, "42")) + R"("})";
}

TEST(CtpLoginStages, AWholeLoginReachesBothFrontsAndReturnsTheTradingLoginsIdentity) {
    ozmira_shared::testing::in_fresh_process([] {
        std::vector<std::string> calls;
        const std::string log = tessaro_test::capture_log_lines("info", [&] {
            // The first trading login answer is not the last one: only the last completes it.
            StandInLogin native(kTradingFrontRule + "," + kAuthenticatedRule + "," +
                                trading_login_rule(login_answer_event("20260104", false) + "," +
                                                   login_answer_event("20260105")) +
                                "," + kMdFrontRule + "," + kMdLoginRule);
            ASSERT_TRUE(native.session);
            const auto validated = stand_in_login();
            auto joined = native.runtime.block_on(
                authentication::run_ctp_login_stages(*native.session, validated));
            ASSERT_TRUE(joined);
            ASSERT_TRUE(*joined) << joined->error().error_key.value_or("");
            EXPECT_EQ((*joined)->trading_day, "20260105");
            EXPECT_EQ((*joined)->max_order_ref, "42");
            EXPECT_EQ((*joined)->front_id, 3);
            EXPECT_EQ((*joined)->session_id, 0x7fff0001);
            calls = native.calls();
        });
        const std::vector<std::string> expected = {
            "init api=0 front=tcp://127.0.0.1:10201",
            "authenticate broker=9999 user=u1 app=simnow_client_test request=1",
            "login api=0 broker=9999 user=u1 request=2", "init api=1 front=tcp://127.0.0.1:10211",
            "login api=1 broker=9999 user=u1 request=3"};
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(log.find("secret-pw-1"), std::string::npos) << log;
        EXPECT_EQ(log.find("AUTHCODE77"), std::string::npos) << log;
        EXPECT_NE(log.find("CTP login stage pending stage=market_data_login request_id=3"),
                  std::string::npos)
            << log;
    });
}

TEST(CtpLoginStages, TheFirstFailingCheckCommandOrStageEndsTheLogin) {
    struct Case {
        const char* name;
        std::string calls;
        std::string password;
        const char* key;
        std::size_t bridge_calls;  // how many reached the bridge
    };
    const Case cases[] = {
        {"an empty password", kTradingFrontRule, "", "CT0001.credentialsRequired", 0},
        {"request 7 dropped, then an error of request 0 in stage 2",
         kTradingFrontRule + R"(,{"call": "authenticate", "events": [{"kind": 8, "request_id": 7},)"
                             R"({"kind": 4, "request_id": 0, "payload": "03000000626164"}]})",
         "pw", "CT0001.authenticationFailed.ctp", 2},
        {"a market-data disconnect in stage 2",
         kTradingFrontRule +
             R"(,{"call": "authenticate", "events": [{"kind": 2, "api": 1, "payload": "01100000"}]})",
         "pw", "CT0001.connectionLost.ctpReason", 2},
        {"a refused trading init", R"({"call": "init", "api": 0, "result": -1})", "pw",
         "CT0001.requestDisconnected", 1},
    };
    for (const Case& c : cases) {
        StandInLogin native(c.calls);
        ASSERT_TRUE(native.session) << c.name;
        const auto validated = stand_in_login(c.password);
        auto joined = native.runtime.block_on(
            authentication::run_ctp_login_stages(*native.session, validated));
        ASSERT_TRUE(joined) << c.name;
        ASSERT_FALSE(*joined) << c.name;
        EXPECT_EQ(joined->error().error_key, std::optional<std::string>(c.key)) << c.name;
        EXPECT_EQ(native.calls().size(), c.bridge_calls) << c.name;
    }
}

TEST(CtpLoginStages, AMarketDataFrontThatNeverConnectsTimesOutInItsOwnStage) {
    ozmira_shared::testing::in_fresh_process([] {
        std::optional<tessaro::Result<native::CtpLoginResult>> outcome;
        const std::string log = tessaro_test::capture_log_lines("error", [&] {
            auto clock = std::make_shared<async::VirtualClock>();
            StandInLogin native(kTradingFrontRule + "," + kAuthenticatedRule + "," +
                                    trading_login_rule(login_answer_event("20260105")) +
                                    R"(,{"call": "init", "api": 1})",
                                clock);
            ASSERT_TRUE(native.session);
            const auto validated = stand_in_login();
            auto task = native.runtime.spawn(
                authentication::run_ctp_login_stages(*native.session, validated));
            // Time stands still until the market-data front's stage waits; its deadline is the
            // only one 12 s from now once its command went out.
            const auto deadline = clock->now() + 12s;
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (native.calls().size() < 4 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            ASSERT_EQ(native.calls().size(), 4u);
            ASSERT_TRUE(clock->wait_for_sleeper_until(deadline));
            clock->advance(12s);
            auto joined = native.runtime.block_on(task.join());
            ASSERT_TRUE(joined && *joined);
            outcome = std::move(**joined);
        });
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(*outcome);
        EXPECT_EQ(outcome->error().error_key, "CT0001.marketDataConnectTimeout");
        EXPECT_NE(log.find("CTP operation timed out stage=market_data_front deadline_ms=12000 "
                           "error_key=CT0001.nativeTimeout"),
                  std::string::npos)
            << log;
    });
}

}  // namespace
