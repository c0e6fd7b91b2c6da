// The account pass and the settlement confirmation wait of the program's session steps, on a real
// owner thread over the bridge stand-in: the pass sends its day checks and five read queries
// through the stand-in, which answers with records written from their layouts; the wait reads the
// callback state the bridge writes into, here fed records in the bridge's own form.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/ctp_account_records.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/services/lifecycle/ctp_session_steps.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ctp = tessaro::adapters::ctp;
namespace lifecycle = ctp::services::lifecycle;
namespace records = tessaro_test::ctp_records;
using ozmira_shared::dtos::accounts::TradingReadiness;
using tessaro_test::read_file;
using tessaro_test::TempFolder;
using namespace std::chrono_literals;

// "结算单 资金 1000.00" and a line feed in code page 936, in three numbered parts.
const std::string kPassStatementParts[] = {"\xbd\xe1\xcb\xe3\xb5\xa5", " \xd7\xca\xbd\xf0",
                                           " 1000.00\n"};
// The statement the pass must yield from those parts: joined by number and converted, so the test
// compares readable text while the records carry the code page 936 bytes.
const std::string kPassStatementText = "结算单 资金 1000.00\n";

// One scripted answer event of the stand-in.
std::string pass_event(int kind, const records::Record& record, bool last = true,
                       const std::string& extra = "") {
    // `extra` is pasted as it stands right after the payload's closing quote, so it must bring its
    // own leading comma. `last` becomes 1 or 0: of several events answering one query, the final
    // one carries 1.
    return R"({"kind": )" + std::to_string(kind) + R"(, "last": )" + (last ? "1" : "0") +
           R"(, "payload": ")" + records::hex_of(record) + "\"" + extra + "}";
}

std::string pass_rule(int kind, const std::vector<std::string>& events) {
    std::string list;
    for (const auto& event : events) list += (list.empty() ? "" : ", ") + event;
    return R"({"call": "query_account", "kind": )" + std::to_string(kind) + R"(, "events": [)" +
           list + "]}";
}

// The answers of a login whose statement is dated 20260105 and whose day is confirmed.
struct PassAnswers {
    // The defaults describe a pass that succeeds. A test case overwrites the members it is about
    // before scenario() joins them, and the rest keep answering normally.
    std::string investor = pass_rule(13, {pass_event(13, records::investor_record())});
    // One account in two currencies: the pass keeps both records but must list the account number
    // once. The first record is not the last of its answer, so the query ends only with the USD
    // one.
    std::string accounts =
        pass_rule(14, {pass_event(14, records::trading_account_record("00012345", "CNY"), false),
                       pass_event(14, records::trading_account_record("00012345", "USD"))});
    std::string positions = pass_rule(15, {pass_event(15, records::position_record(3))});
    std::string status = pass_rule(16, {pass_event(16, records::settlement_record("20260105"))});
    // The parts arrive as 3, 1, 2, so text joined in arrival order would come out wrong. The
    // record marked last is part 2, not the highest number: the mark ends the answer and says
    // nothing of a part's place in the text.
    std::string statement =
        pass_rule(17, {pass_event(17, records::statement_record(3, kPassStatementParts[2]), false),
                       pass_event(17, records::statement_record(1, kPassStatementParts[0]), false),
                       pass_event(17, records::statement_record(2, kPassStatementParts[1]))});
    // Pasted raw into the list of calls, so it may hold several rules separated by commas. The
    // case of a day that rolls over relies on this.
    std::string check_days = R"({"call": "check_day"})";
    // Set aside by the queries: a quote on the market-data thread and an order report, both
    // arriving during the investor query.
    std::string extra_investor_events =
        R"(, {"kind": 6, "request_id": 0}, {"kind": 5, "request_id": 0})";

    std::string scenario() const {
        std::string investor_rule = investor;
        // The last ']' closes the rule's event list, so the text lands behind the investor events
        // already there: "[A]" becomes "[A, {kind 6}, {kind 5}]". The inserted text starts with a
        // comma, so the list must hold at least one event.
        investor_rule.insert(investor_rule.rfind(']'), extra_investor_events);
        return R"({"calls": [)" + check_days + ", " + investor_rule + ", " + accounts + ", " +
               positions + ", " + status + ", " + statement + "]}";
    }
};

// A native session on a fresh copy of the stand-in answering as `scenario` says, with the
// program's session steps.
class AccountPassSession {
public:
    // Library, scenario file and environment are in place before the owner starts. A failed start
    // is recorded without a fatal assertion, which a constructor cannot use, and leaves `session`
    // empty; each test therefore asserts `session` before using it.
    explicit AccountPassSession(const std::string& scenario) {
        // The owner is given only the folder, so the copy must carry the file name the program
        // looks for.
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder_.path() / ctp::native::kBridgeFileName);
        // The stream is a temporary that closes at the end of this statement, so the scenario is
        // completely on disk before the owner starts.
        std::ofstream(folder_.path() / "scenario.json", std::ios::binary) << scenario;
        set("OZMIRA_CTP_STAND_IN_SCENARIO", (folder_.path() / "scenario.json").string());
        set("OZMIRA_CTP_STAND_IN_CALLS", (folder_.path() / "calls.txt").string());
        auto started =
            runtime.block_on(ctp::native::start_ctp_native_owner(folder_.path(), 0, std::nullopt));
        // Two layers can fail: the outer one is the runtime's own result, the inner one the answer
        // of the start. The session lies beneath both, hence the double dereference below.
        if (!started || !*started) {
            ADD_FAILURE() << "no native session";
            return;
        }
        session.emplace(std::move(**started));
        // The queries send this broker, and the expected call lines and the broker of the finished
        // state repeat it.
        login.configuration.broker_id = "9999";
    }
    ~AccountPassSession() {
        // Release happens in the destructor's body because members are destroyed in reverse order:
        // folder_ would go before `session` and `runtime`. Here the folder, the runtime and the
        // environment variables all still exist.
        if (session)
            (void)runtime.block_on(
                lifecycle::native_session::release_ctp_native(std::move(*session)));
        // Undone newest first, so if a name had been set twice, its oldest saved value would be
        // written last and win. A name that had no value before is unset, not left as an empty
        // string.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    // The object owns a native session and changes to the process-wide environment. A copy would
    // release and restore them a second time.
    AccountPassSession(const AccountPassSession&) = delete;
    AccountPassSession& operator=(const AccountPassSession&) = delete;

    tessaro::Result<lifecycle::CtpAccountState> pass() {
        // A named local, so the day lives until block_on has returned the finished pass. It is the
        // same day that the default answers carry.
        const std::string day = "20260105";
        return *runtime.block_on(steps().run_ctp_account_session(*session, lanes, login, day));
    }
    // The stand-in's calls after the bridge's creation, one a line.
    std::vector<std::string> session_calls() const {
        std::vector<std::string> lines;
        std::ifstream file(folder_.path() / "calls.txt");
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("query_", 0) == 0 || line.rfind("check_day", 0) == 0 ||
                line.rfind("confirm", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }
    static const lifecycle::CtpSessionSteps& steps() {
        return lifecycle::program_ctp_session_steps();
    }

    // Declared before the session and the lanes, so it is destroyed after them; the destructor
    // also needs it to run the release.
    async::Runtime runtime{async::RuntimeOptions{0, 1, {}, {}}};
    std::optional<ctp::native::CtpNativeSession> session;
    // Shared by every pass and wait on this object. Events set aside stay here until a test pops
    // them, so the counts include what earlier passes left.
    ctp::native::CtpEventLanes lanes = ctp::native::new_ctp_event_lanes();
    ctp::services::login::CtpValidatedLogin login;

private:
    void set(const char* name, const std::string& value) {
        // The old value is copied into saved_ before setenv runs, since the pointer from getenv
        // may no longer be valid afterwards. A null pointer is kept as nullopt, which the
        // destructor tells apart from an empty value.
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }

    TempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string pass_field(const ozmira_shared::error::ApiError& error, const std::string& key) {
    for (const auto& field : error.error_fields) {
        if (field.key == key) return field.value;
    }
    return "<none>";
}

// A random UUID as the pass writes it: 36 characters, lower-case hexadecimal, version 4, the
// RFC 4122 variant.
bool is_lower_case_v4_uuid(const std::string& text) {
    // The length comes first, so the fixed positions 14 and 19 below are always inside the text.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23. The comparison
        // below rejects both a missing dash there and a stray one elsewhere.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (c == '-')) return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth, where
    // the variant fixes the top two bits to 10: that leaves 1000 to 1011, the digits 8, 9, a and
    // b.
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(CtpAccountPass, AConfirmedDayIsReadWithItsAccountsPositionsAndStatement) {
    AccountPassSession s(PassAnswers{}.scenario());
    ASSERT_TRUE(s.session);
    // Taken just before the pass. Five queries leave four gaps between them, which gives the lower
    // bound of four seconds.
    const auto started = std::chrono::steady_clock::now();
    auto state = s.pass();
    // The five queries go out at least a second apart: the front throttles faster reads.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
    ASSERT_TRUE(state) << state.error().error_key.value_or("");
    EXPECT_TRUE(state->valid);
    EXPECT_EQ(state->revision, 1u);
    EXPECT_TRUE(is_lower_case_v4_uuid(state->session_id)) << state->session_id;
    EXPECT_EQ(state->trading_day, "20260105");
    EXPECT_EQ(state->readiness, TradingReadiness::authenticated);
    EXPECT_FALSE(state->error_key);
    EXPECT_EQ(state->broker_id, "9999");
    EXPECT_EQ(state->investor_id, "00012345");
    EXPECT_EQ(state->accounts, std::vector<std::string>{"00012345"});
    ASSERT_EQ(state->account_records.size(), 2u);
    EXPECT_EQ(state->account_records[1].currency, "USD");
    EXPECT_EQ(state->account_records[0].values.equity, 1000000.5);
    ASSERT_EQ(state->position_records.size(), 1u);
    EXPECT_EQ(state->position_records[0].position, 3);
    // The position record must come through byte for byte, not only as the decoded count above.
    EXPECT_EQ(state->position_records[0].payload, records::position_record(3));
    EXPECT_TRUE(state->settlement_confirmed);
    EXPECT_EQ(state->statement, std::optional<std::string>(kPassStatementText));
    EXPECT_EQ(state->statement_day, std::optional<std::string>("20260105"));
    ASSERT_TRUE(state->statement_id);
    EXPECT_TRUE(is_lower_case_v4_uuid(*state->statement_id)) << *state->statement_id;
    EXPECT_NE(*state->statement_id, state->session_id);
    // `positions` is a separate member from `position_records`: it stays empty even though one
    // position record was read.
    EXPECT_TRUE(state->positions.empty());
    // The investor query names the broker alone, the others the investor it named; one query
    // after another between the two day checks.
    EXPECT_EQ(
        s.session_calls(),
        (std::vector<std::string>{"check_day day=20260105",
                                  "query_account kind=13 broker=9999 investor= request=101",
                                  "query_account kind=14 broker=9999 investor=00012345 request=102",
                                  "query_account kind=15 broker=9999 investor=00012345 request=103",
                                  "query_account kind=16 broker=9999 investor=00012345 request=104",
                                  "query_account kind=17 broker=9999 investor=00012345 request=105",
                                  "check_day day=20260105"}));
    // What arrived meanwhile for other owners was set aside, none of it lost.
    EXPECT_EQ(s.lanes.trade_control.size(), 1u);
    // The quote comes from another thread, so it may have reached its lane during the pass or
    // still be waiting in the callback state. The loop runs only in the second case, and the sum
    // of both places must be exactly one.
    std::size_t quotes = s.lanes.quote.size();
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         quotes == 0 && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms)) {
        // Two layers again: a failed poll is an error, while a successful poll without an event is
        // an empty optional and simply leads to the next round.
        auto left = ctp::native::poll_ctp_native_event(*s.session->callback_state);
        ASSERT_TRUE(left);
        if (*left) quotes += (*left)->kind == 5 ? 1 : 0;
    }
    EXPECT_EQ(quotes, 1u);

    // A second pass is a new session with a new statement id.
    auto again = s.pass();
    ASSERT_TRUE(again) << again.error().error_key.value_or("");
    EXPECT_NE(again->session_id, state->session_id);
    EXPECT_NE(again->statement_id, state->statement_id);
}

TEST(CtpAccountPass, EachAnswerDecidesThePassOrItsSettlementState) {
    // The members after `result` are compared only in rows whose result is "ok". In the other rows
    // they are fillers, because a failed pass has no state to look at.
    struct Case {
        const char* name;
        std::function<void(PassAnswers&)> change;
        std::string result;  // "ok" or the pass's error key
        TradingReadiness readiness;
        std::optional<std::string> error_key;
        bool statement;
        bool confirmed;
        std::size_t positions;
    };
    const auto authenticated = TradingReadiness::authenticated;
    const auto unavailable = TradingReadiness::unavailable;
    const std::string settlement = "CT0001.settlementUnavailable";
    const auto status_of = [](const std::string& day) {
        return pass_rule(16, {pass_event(16, records::settlement_record(day))});
    };
    const std::vector<Case> cases = {
        {"no open position",
         [](PassAnswers& a) { a.positions = pass_rule(15, {R"({"kind": 15})"}); }, "ok",
         authenticated, std::nullopt, true, true, 0},
        {"the status of the previous day",
         [&](PassAnswers& a) { a.status = status_of("20260102"); }, "ok", authenticated,
         std::nullopt, true, false, 1},
        {"no status record", [](PassAnswers& a) { a.status = pass_rule(16, {R"({"kind": 16})"}); },
         "ok", authenticated, std::nullopt, true, false, 1},
        {"a status of the next day", [&](PassAnswers& a) { a.status = status_of("20260106"); },
         "ok", unavailable, settlement, false, false, 1},
        {"no statement record",
         [](PassAnswers& a) { a.statement = pass_rule(17, {R"({"kind": 17})"}); }, "ok",
         authenticated, settlement, false, true, 1},
        {"no statement record on an unconfirmed day",
         [&](PassAnswers& a) {
             // Two changes at once. A missing statement alone leaves a confirmed day
             // authenticated, as the row above shows; only together with an unconfirmed day does
             // it make the account unavailable.
             a.status = status_of("20260102");
             a.statement = pass_rule(17, {R"({"kind": 17})"});
         },
         "ok", unavailable, settlement, false, false, 1},
        {"a statement that is no code page 936 text",
         [](PassAnswers& a) {
             // The byte 0xff starts no character in code page 936, so the conversion fails. That
             // costs only the statement: the pass still succeeds and the day stays confirmed.
             a.statement =
                 pass_rule(17, {pass_event(17, records::statement_record(1, "broken \xff"))});
         },
         "ok", authenticated, settlement, false, true, 1},
        {"the front's error answer to the statement query",
         [](PassAnswers& a) {
             // An error record is 248 bytes: a four-byte code at offset 0 and a message field of
             // 244 bytes at offset 4. It arrives as kind 4 in place of kind 17 and fails the whole
             // pass, whereas an answer without a record does not.
             records::Record error(248, 0);
             records::put_i32(error, 0, 42);
             records::put_text(error, 4, 244, "not settled yet");
             a.statement = pass_rule(17, {pass_event(4, error)});
         },
         "CT0001.settlementUnavailable.ctp", authenticated, std::nullopt, false, false, 0},
        {"the front's error answer to the statement query without a message",
         [](PassAnswers& a) {
             records::Record error(248, 0);
             records::put_i32(error, 0, 42);
             // Spaces alone count as no message, which selects the key that speaks of the code
             // only.
             records::put_text(error, 4, 244, "   ");
             a.statement = pass_rule(17, {pass_event(4, error)});
         },
         "CT0001.settlementUnavailable.ctpCodeOnly", authenticated, std::nullopt, false, false, 0},
        {"two investors",
         [](PassAnswers& a) {
             // The first record is not marked last, so both belong to one answer and the pass sees
             // two different investors for one login.
             a.investor = pass_rule(13, {pass_event(13, records::investor_record(), false),
                                         pass_event(13, records::investor_record("00012346"))});
         },
         "CT0001.accountAuthority", authenticated, std::nullopt, false, false, 0},
        {"an inactive investor",
         [](PassAnswers& a) {
             // Investor and broker repeat the expected values, so only the final argument can be
             // the reason for the refusal.
             a.investor =
                 pass_rule(13, {pass_event(13, records::investor_record("00012345", "9999", 0))});
         },
         "CT0001.accountAuthority", authenticated, std::nullopt, false, false, 0},
        {"an account of another trading day",
         [](PassAnswers& a) {
             // Same account and currency as the default, but dated 20260102 instead of 20260105.
             // An account record of another day fails the pass, while a status record of that day
             // only leaves it unconfirmed.
             a.accounts = pass_rule(
                 14,
                 {pass_event(14, records::trading_account_record("00012345", "CNY", "20260102"))});
         },
         "CT0001.accountAuthority", authenticated, std::nullopt, false, false, 0},
        {"the day rolls over during the pass",
         [](PassAnswers& a) {
             // The first rule answers one check and the second takes over with a failing result.
             // The opening check and the five queries thus succeed, and only the closing check
             // reports the change.
             a.check_days =
                 R"({"call": "check_day", "times": 1}, {"call": "check_day", "result": -5})";
         },
         "CT0001.tradingDayChanged", authenticated, std::nullopt, false, false, 0},
    };
    for (const auto& c : cases) {
        // Answers and session are new for each row, so neither a changed rule nor a parked event
        // reaches the next case.
        PassAnswers answers;
        c.change(answers);
        AccountPassSession s(answers.scenario());
        ASSERT_TRUE(s.session) << c.name;
        auto state = s.pass();
        if (c.result != "ok") {
            ASSERT_FALSE(state) << c.name;
            EXPECT_EQ(state.error().error_key, c.result) << c.name;
            if (c.result == "CT0001.settlementUnavailable.ctp") {
                EXPECT_EQ(pass_field(state.error(), "ctp_error_code"), "42") << c.name;
                EXPECT_EQ(pass_field(state.error(), "ctp_error_message"), "not settled yet")
                    << c.name;
            }
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a successful state.
        ASSERT_TRUE(state) << c.name << ": " << state.error().error_key.value_or("");
        EXPECT_TRUE(state->valid) << c.name;
        EXPECT_EQ(state->readiness, c.readiness) << c.name;
        EXPECT_EQ(state->error_key, c.error_key) << c.name;
        EXPECT_EQ(state->settlement_confirmed, c.confirmed) << c.name;
        // Text, day and id of the statement come together or not at all, so one flag of the row
        // decides all three.
        EXPECT_EQ(state->statement.has_value(), c.statement) << c.name;
        EXPECT_EQ(state->statement_day.has_value(), c.statement) << c.name;
        EXPECT_EQ(state->statement_id.has_value(), c.statement) << c.name;
        EXPECT_EQ(state->position_records.size(), c.positions) << c.name;
        // A settlement that could not be read still ends with the second day check.
        EXPECT_EQ(s.session_calls().back(), "check_day day=20260105") << c.name;
    }
}

// The bridge's records as its callback hands them over, each stamped with the session's token.
struct WaitRecord {
    std::int32_t kind;
    std::int32_t request_id;
    // Unmarked records count as the end of their answer. The members are filled by position, so
    // their order matters to the brace lists in the tests.
    bool last = true;
    records::Record payload;
    std::int32_t api = 0;
};

// Any number serves as long as the records meant for another request, here 99, use a different
// one.
constexpr std::int32_t kWaitRequest = 107;

WaitRecord wait_answer(const std::string& day = "20260105", bool last = true,
                       std::int32_t request_id = kWaitRequest) {
    // Kind 18 carries the same settlement record as the kind 16 status answer, so the same builder
    // serves both.
    return {18, request_id, last, records::settlement_record(day)};
}

WaitRecord wait_error(std::int32_t request_id, const std::string& message) {
    records::Record error(248, 0);
    records::put_i32(error, 0, 77);
    records::put_text(error, 4, 244, message);
    return {4, request_id, true, error};
}

WaitRecord wait_marked(std::int32_t kind, char marker) {
    // Payload size by kind; a kind not named here, such as 19, gets 72 bytes.
    const std::size_t size = kind == 5    ? 328
                             : kind == 6  ? 224
                             : kind == 7  ? 208
                             : kind == 23 ? 96
                                          : 72;
    // Zero-filled, so a single marker character followed by zeros also reads as a complete
    // one-letter text. The marker in byte 0 lets a test tell afterwards which record ended up
    // where.
    records::Record payload(size, 0);
    payload[0] = static_cast<std::uint8_t>(marker);
    if (kind == 23) {
        // An instrument status names its instrument and a status: the marker is its exchange.
        std::memcpy(payload.data() + 9, "ag2606", 6);
        payload[92] = '2';
    }
    // Request 0 marks an event that answers no request. Quotes, kind 5, are the ones stamped with
    // api 1, the market-data side.
    return {kind, 0, true, payload, kind == 5 ? 1 : 0};
}

void hand_over(ctp::native::CtpCallbackState& callbacks, const WaitRecord& record) {
    // The token is read from the callback state at the moment of the call, so each record belongs
    // to the session under test. The event is a local and is gone once on_event returns.
    const ctp::native::CtpBridgeEvent event{callbacks.session_token(),
                                            record.kind,
                                            record.api,
                                            record.request_id,
                                            record.last ? 1 : 0,
                                            record.payload.data(),
                                            static_cast<std::uint32_t>(record.payload.size()),
                                            0};
    callbacks.on_event(&event);
}

struct WaitRun {
    std::string result;  // "ok", the error key, or "(still waiting)"
    std::optional<ozmira_shared::error::ApiError> error;
    bool ended_before_later = false;
};

// The wait of request 107 on `s`: `before` is handed over first; once the wait set `parked` of
// them aside, `later` follows. Everything runs on the runtime's one thread, so the test reads the
// side lanes between the wait's steps.
WaitRun run_settlement_wait(AccountPassSession& s, const std::vector<WaitRecord>& before,
                            std::size_t parked, const std::vector<WaitRecord>& later) {
    auto& callbacks = *s.session->callback_state;
    auto ran = s.runtime.block_on(async::co_invoke([&]() -> asio::awaitable<WaitRun> {
        // Queued before the wait is spawned, so the wait finds these records in this order from
        // its first read.
        for (const auto& record : before) hand_over(callbacks, record);
        const std::vector<std::string> accounts = {"00012345"};
        // These live in this coroutine's frame, because the spawned wait below captures them by
        // reference.
        const std::string day = "20260105", broker = "9999", investor = "00012345";
        auto waiting = async::spawn(
            co_await asio::this_coro::executor,
            async::co_invoke([&]() -> asio::awaitable<tessaro::Result<void>> {
                co_return co_await AccountPassSession::steps().handle_ctp_account_events(
                    *s.session, kWaitRequest, day, accounts, broker, investor, s.lanes);
            }));
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Leaves as soon as the wait has ended, enough events lie in the two lanes, or ten seconds
        // have passed. With `parked` at 0 it does not sleep even once. An instrument status enters
        // no lane and does not count.
        while (!waiting.is_finished() &&
               s.lanes.trade_control.size() + s.lanes.quote.size() < parked &&
               std::chrono::steady_clock::now() < until)
            co_await async::sleep_for(1ms);
        WaitRun run;
        // Read before `later` is handed over, so it tells whether the wait had ended on the first
        // records alone.
        run.ended_before_later = waiting.is_finished();
        for (const auto& record : later) hand_over(callbacks, record);
        auto joined = co_await waiting.join_for(later.empty() && parked > 0 ? 300ms : 10s);
        // A wait that has not ended in time becomes a result text of its own, so the test fails on
        // a readable comparison.
        if (!joined) {
            waiting.abort();
            run.result = "(still waiting)";
            co_return run;
        }
        if (*joined) {
            run.result = "ok";
        } else {
            run.error = joined->error();
            run.result = run.error->error_key.value_or("");
        }
        co_return run;
    }));
    if (!ran) return WaitRun{"(the test's task failed)", std::nullopt, false};
    return std::move(*ran);
}

TEST(CtpSettlementWait, TheWaitEndsWithTheLastAnswerToItsRequest) {
    struct Case {
        const char* name;
        std::vector<WaitRecord> records;
        std::string result;
        std::string error_code;  // the field ctp_error_code
    };
    records::SettlementFields other_investor;
    other_investor.investor = "00012346";
    // A confirming answer in all but its api number, so that number alone must be what makes the
    // callback refuse it.
    auto market_data_answer = wait_answer();
    market_data_answer.api = 1;
    // Where a confirming answer follows another record, the result shows whether the first one was
    // passed over or decisive. An answer to request 99 is passed over, but an error answer to
    // request 99, a disconnection or a heartbeat warning ends the wait before the good answer
    // counts.
    const std::vector<Case> cases = {
        {"a confirming answer", {wait_answer()}, "ok", "<none>"},
        {"an answer to another request first",
         {wait_answer("20260105", true, 99), wait_answer()},
         "ok",
         "<none>"},
        {"a confirming answer before the last",
         {wait_answer("20260105", false), wait_answer()},
         "ok",
         "<none>"},
        {"an answer dated the previous day",
         {wait_answer("20260102")},
         "CT0001.settlementUnavailable",
         "<none>"},
        {"an answer dated the next day",
         {wait_answer("20260106")},
         "CT0001.settlementUnavailable",
         "<none>"},
        {"an answer of another investor",
         {{18, kWaitRequest, true, records::settlement_record(other_investor)}},
         "CT0001.accountAuthority",
         "<none>"},
        {"the bridge's error answer",
         {wait_error(kWaitRequest, "already confirmed")},
         "CT0001.settlementUnavailable.ctp",
         "77"},
        {"the bridge's error answer without a message",
         {wait_error(kWaitRequest, " ")},
         "CT0001.settlementUnavailable.ctpCodeOnly",
         "77"},
        {"an error answer to another request",
         {wait_error(99, "x"), wait_answer()},
         "CT0001.reconciliationRequired",
         "<none>"},
        {"a disconnection",
         {{2, 0, true, records::Record(4, 0)}, wait_answer()},
         "CT0001.reconciliationRequired",
         "<none>"},
        {"a heartbeat warning",
         {{3, 0, true, records::Record(4, 0)}, wait_answer()},
         "CT0001.reconciliationRequired",
         "<none>"},
        {"an answer the callback refuses (market-data api)",
         {market_data_answer},
         "CT0001.nativeFailure",
         "<none>"},
    };
    for (const auto& c : cases) {
        AccountPassSession s(R"({"calls": []})");
        ASSERT_TRUE(s.session) << c.name;
        const auto run = run_settlement_wait(s, c.records, 0, {});
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_EQ(run.error ? pass_field(*run.error, "ctp_error_code") : "<none>", c.error_code)
            << c.name;
    }
}

TEST(CtpSettlementWait, OtherOwnersEventsAreSetAsideInArrivalOrderUntilTheLastAnswer) {
    AccountPassSession s(R"({"calls": []})");
    ASSERT_TRUE(s.session);
    // The answer that is not the last keeps the wait open; the investor record is nobody's here
    // and dropped.
    const auto run = run_settlement_wait(s,
                                         {wait_marked(5, 'a'),
                                          wait_marked(6, 'x'),
                                          wait_answer("20260105", false),
                                          wait_marked(5, 'b'),
                                          wait_marked(19, 'y'),
                                          {13, 0, true, records::investor_record()},
                                          wait_marked(23, 'z'),
                                          wait_marked(7, 'w')},
                                         6, {wait_answer()});
    EXPECT_FALSE(run.ended_before_later);
    EXPECT_EQ(run.result, "ok");
    std::string trade_control, quotes;
    // pop() gives an empty optional once the lane is drained, which ends the loop. Each event is
    // written as its kind and its marker, so the text shows order and content at once.
    while (auto event = s.lanes.trade_control.pop())
        trade_control += std::to_string(event->kind) + static_cast<char>(event->payload[0]) + " ";
    while (auto event = s.lanes.quote.pop()) quotes += static_cast<char>(event->payload[0]);
    // Kinds 6, 19 and 7 share one lane and keep their arrival order there, and quotes keep theirs
    // in the other. The order between the two lanes is not recorded.
    EXPECT_EQ(trade_control, "6x 19y 7w ");
    EXPECT_EQ(quotes, "ab");
    // The instrument status is kept as its instrument's latest, in no lane.
    const ctp::domain::orders::CtpInstrumentStatuses statuses = {{{"z", "ag2606"}, '2'}};
    EXPECT_EQ(s.session->instrument_statuses, statuses);
}

TEST(CtpSettlementWait, AFullSideLaneEndsTheWait) {
    AccountPassSession s(R"({"calls": []})");
    ASSERT_TRUE(s.session);
    // Filled up to the lane's own capacity, with the push asserted so that the loop cannot run on
    // if the lane refuses early. Only the kind is set, since the lane's limit is a count of
    // events.
    while (s.lanes.quote.size() < s.lanes.quote.capacity()) {
        ctp::native::CtpNativeEvent queued;
        queued.kind = 5;
        ASSERT_TRUE(s.lanes.quote.push(std::move(queued)));
    }
    // The answer comes only after the quote, which the full lane cannot take.
    const auto run =
        run_settlement_wait(s, {wait_marked(5, 'a')}, s.lanes.quote.size() + 1, {wait_answer()});
    // The lane never grows past its capacity, so the helper stops watching when the wait itself
    // ends. A quote without room ends the wait with an error instead of being dropped, and the
    // confirming answer handed over afterwards cannot change that.
    EXPECT_EQ(run.result, "CT0001.callbackOverflow");
    ASSERT_TRUE(run.error);
    EXPECT_EQ(pass_field(*run.error, "lane"), "quote");
    EXPECT_EQ(pass_field(*run.error, "capacity"), "1024");
}

}  // namespace
