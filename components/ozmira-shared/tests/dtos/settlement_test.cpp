// The settlement snapshot, the user's decision and the trading readiness: written forms, the
// lenient snapshot reader and the strict decision reader, from JSON text and from parsed values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"

namespace ozmira_shared::dtos::accounts {
namespace {

namespace codec = ozmira_shared::codec;

// error_key is left unset, and the one account has a packet without positions. kPendingText is the
// written form of exactly this value, so a change to one needs the same change in the other.
SettlementSession pending_statement() {
    SettlementSession s;
    s.session_id = "ctp-1";
    s.revision = 3;
    s.trading_day = "20240105";
    s.readiness = TradingReadiness::action_required;
    s.statement = "Statement\n<b>not markup</b>";
    s.statement_day = "20240104";
    s.statement_id = "st-9";
    s.accounts = {"A1"};
    nats::nats_payload::TraderAccountPositionsPacket packet;
    packet.trader_account = "A1";
    s.positions = {packet};
    return s;
}

// Compared as a whole string, so member order and spacing count. In these raw literals \n is a
// backslash and an n, the JSON escape for the real line break in pending_statement, while the <b>
// tags stand unescaped.
constexpr const char* kPendingText =
    R"({"session_id":"ctp-1","revision":3,"trading_day":"20240105","readiness":"action_required","error_key":null,)"
    R"("statement":"Statement\n<b>not markup</b>","statement_day":"20240104","statement_id":"st-9","accounts":["A1"],)"
    R"("positions":[{"trader_account":"A1","trader_account_positions":[]}]})";

TEST(SettlementSessionForm, EveryMemberIsWrittenAndAbsentTextsAreNull) {
    EXPECT_EQ(*codec::write_text(pending_statement()), kPendingText);
    // Only readiness and error_key are set here, so the rest shows the written defaults: empty
    // strings, zero, empty arrays, and null for the three unset statement texts.
    SettlementSession bare;
    bare.readiness = TradingReadiness::unavailable;
    bare.error_key = "CT0001.settlementUnavailable";
    EXPECT_EQ(
        *codec::write_text(bare),
        R"({"session_id":"","revision":0,"trading_day":"","readiness":"unavailable",)"
        R"("error_key":"CT0001.settlementUnavailable","statement":null,"statement_day":null,"statement_id":null,)"
        R"("accounts":[],"positions":[]})");
    // Reading the written text back must give an equal value, so a member that was written but not
    // read, or the reverse, shows up here.
    EXPECT_EQ(codec::read_text<SettlementSession>(kPendingText).value(), pending_statement());
}

TEST(SettlementSessionForm, ReadsLeniently) {
    constexpr const char* required =
        R"("session_id":"s","revision":1,"trading_day":"20240105","readiness":"trading_ready","accounts":[],"positions":[])";
    // Adds text just before the closing brace, so whatever is passed must begin with its own
    // comma.
    const auto with = [&](const std::string& more) {
        return "{" + std::string(required) + more + "}";
    };

    // Unknown members of any value are skipped; the four optional texts may be missing.
    auto read = codec::read_text<SettlementSession>(
        with(R"(,"extra":{"deep":[1,{"x":null}]},"other":true)"));
    // Stops the test on a failed read, because the lines after it dereference the result.
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_FALSE(read->statement_day);
    EXPECT_FALSE(read->statement_id);
    EXPECT_FALSE(read->error_key);

    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // The revision cases sit on the edges of an unsigned 32-bit number: 4294967295 reads, while
    // 4294967296 and -1 are refused with the number named in the error. Readiness is matched by
    // case, and may also be written as an object with the name as its one key and null as its
    // value. An eleventh array element counts as trailing input.
    const Case cases[] = {
        {R"({"session_id":"s","revision":1,"trading_day":"d","readiness":"trading_ready","positions":[]})",
         "missing field `accounts`"},
        {with(R"(,"revision":2)"), "duplicate field `revision`"},
        {R"({"session_id":"s","revision":4294967295,"trading_day":"d","readiness":"authenticated","accounts":[],"positions":[]})",
         ""},
        {R"({"session_id":"s","revision":4294967296,"trading_day":"d","readiness":"authenticated","accounts":[],"positions":[]})",
         "4294967296"},
        {R"({"session_id":"s","revision":-1,"trading_day":"d","readiness":"authenticated","accounts":[],"positions":[]})",
         "-1"},
        {R"({"session_id":"s","revision":1,"trading_day":"d","readiness":"Trading_Ready","accounts":[],"positions":[]})",
         "unknown variant `Trading_Ready`, expected one of `authenticated`, `action_required`, "
         "`trading_ready`, `unavailable`"},
        {R"({"session_id":"s","revision":1,"trading_day":"d","readiness":{"trading_ready":null},"accounts":[],"positions":[]})",
         ""},
        {R"({"session_id":"s","revision":1,"trading_day":"d","readiness":"unavailable","accounts":[],"positions":[{}]})",
         "missing field `trader_account`"},
        // The array form: statement_day alone may be cut off, so six elements fail at position 7.
        {R"(["s",1,"d","authenticated",null,null])",
         "invalid length 7, expected struct SettlementSession with 10 elements"},
        {R"(["s",1,"d","authenticated",null,null,"20240104","st",[],[]])", ""},
        {R"(["s",1,"d","authenticated",null,null,"20240104","st",[],[],1])", "trailing"},
    };
    // Errors are compared by substring, so a case needs only the telling part of the message. The
    // streamed r.error() is evaluated only when the expectation fails, so a successful result is
    // not asked for its error.
    for (const auto& c : cases) {
        auto r = codec::read_text<SettlementSession>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
        }
    }
    // The table shows only that the largest revision is accepted; this second read shows that the
    // number itself survives.
    EXPECT_EQ(
        codec::read_text<SettlementSession>(
            R"({"session_id":"s","revision":4294967295,"trading_day":"d","readiness":"authenticated","accounts":[],"positions":[]})")
            ->revision,
        4294967295U);
}

// The reply's data is read from its text and, by the settlement service, from a parsed value: both
// know the ten member names exactly and skip any other, and both read the readiness by name.
TEST(SettlementSessionForm, MemberNamesAndReadinessNamesOnTextAndParsedValue) {
    // Reads one text by both routes and requires the same outcome and, on failure, the same
    // message. The text must be well-formed JSON, since the parsed value is dereferenced
    // unchecked. ASSERT macros can't be used in here because they return void, and this lambda
    // returns the result read from the parsed value.
    const auto read_both = [](const std::string& text) {
        auto from_text = codec::read_text<SettlementSession>(text);
        auto from_value = codec::read_value<SettlementSession>(*codec::parse_value(text));
        EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
        if (!from_text && !from_value) {
            EXPECT_EQ(from_text.error().message, from_value.error().message) << text;
        }
        return from_value;
    };
    const std::string all_ten = kPendingText;
    EXPECT_EQ(read_both(all_ten).value(), pending_statement());
    std::string with_broker = all_ten;
    // Position 1 is just after the opening brace, hence the comma at the end of the inserted text.
    // "Revision" with a capital is an unknown name and is skipped, so the revision stays 3 and is
    // not taken as a duplicate.
    with_broker.insert(1, R"("broker":{"name":"x"},"Revision":7,)");
    EXPECT_EQ(read_both(with_broker).value(), pending_statement());
    std::string other_case = all_ten;
    // The 12 characters replaced are the ten letters of the name plus its two quotes. The renamed
    // member is skipped as unknown, so the error reports session_id as missing and not the odd
    // name.
    other_case.replace(other_case.find(R"("session_id")"), 12, R"("Session_id")");
    auto unknown = read_both(other_case);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "missing field `session_id`");

    struct Case {
        std::string readiness;
        std::optional<TradingReadiness> want;  // none: refused with the four names
    };
    const Case cases[] = {
        {R"("authenticated")", TradingReadiness::authenticated},
        {R"("action_required")", TradingReadiness::action_required},
        {R"({"trading_ready":null})", TradingReadiness::trading_ready},
        {R"("unavailable")", TradingReadiness::unavailable},
        {R"("Ready")", std::nullopt},
        {R"("Authenticated")", std::nullopt},
    };
    // Each case starts from a fresh copy of the full text, so readiness is the one thing that
    // differs.
    for (const auto& c : cases) {
        std::string text = all_ten;
        // "action_required" with its quotes is 17 characters long. It occurs once in the text, as
        // the readiness value; another length would leave broken JSON behind.
        text.replace(text.find(R"("action_required")"), 17, c.readiness);
        auto read = read_both(text);
        if (c.want) {
            ASSERT_TRUE(read) << c.readiness << ": " << read.error().text();
            EXPECT_EQ(read->readiness, *c.want);
        } else {
            ASSERT_FALSE(read) << c.readiness;
            // Strips the surrounding quotes, so "Ready" in quotes gives Ready. This works only
            // while the refused cases are plain JSON strings, not the object form.
            const std::string name = c.readiness.substr(1, c.readiness.size() - 2);
            EXPECT_EQ(read.error().message,
                      "unknown variant `" + name +
                          "`, expected one of `authenticated`, `action_required`, "
                          "`trading_ready`, `unavailable`");
        }
    }
}

// Unlike the session, which skips unknown members, a decision with an extra member is refused. The
// boolean must be a real one: the string "true" fails.
TEST(SettlementDecisionForm, IsStrictFromTextAndFromParsedValues) {
    const SettlementDecision accepted{"ctp-1", "st-9", true};
    EXPECT_EQ(*codec::write_text(accepted),
              R"({"session_id":"ctp-1","statement_id":"st-9","accepted":true})");

    struct Case {
        std::string text;
        std::string error;  // empty: reads as `accepted`
    };
    // The two accepted forms show that object members may come in any order, whereas array
    // elements are taken by position. A short array reports the length it found, here 2, and a
    // fourth element is reported as trailing.
    const Case cases[] = {
        {R"({"accepted":true,"statement_id":"st-9","session_id":"ctp-1"})", ""},
        {R"(["ctp-1","st-9",true])", ""},
        {R"(["ctp-1","st-9"])",
         "invalid length 2, expected struct SettlementDecision with 3 elements"},
        {R"(["ctp-1","st-9",true,false])", "trailing"},
        {R"({"session_id":"ctp-1","statement_id":"st-9","accepted":true,"note":"x"})",
         "unknown field `note`, expected one of `session_id`, `statement_id`, `accepted`"},
        {R"({"session_id":"ctp-1","statement_id":"st-9","accepted":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"session_id":"ctp-1","accepted":true})", "missing field `statement_id`"},
        {R"({"session_id":"ctp-1","session_id":"ctp-1","statement_id":"st-9","accepted":true})",
         "duplicate field `session_id`"},
    };
    for (const auto& c : cases) {
        auto from_text = codec::read_text<SettlementDecision>(c.text);
        // Parsing may fail for a refused text, so that branch tests the result first; the accepted
        // branch dereferences it, which makes well-formed JSON a condition for cases with an empty
        // error.
        auto parsed = codec::parse_value(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(from_text) << c.text << ": " << from_text.error().text();
            // Accepted cases must equal the same decision, so a new one has to carry the same
            // three values.
            EXPECT_EQ(*from_text, accepted);
            auto from_value = codec::read_value<SettlementDecision>(*parsed);
            ASSERT_TRUE(from_value) << c.text;
            EXPECT_EQ(*from_value, accepted);
        } else {
            ASSERT_FALSE(from_text) << c.text;
            EXPECT_NE(from_text.error().text().find(c.error), std::string::npos)
                << from_text.error().text();
            // A parsed argument is refused too (a parsed object holds each name once).
            if (parsed && c.error.find("trailing") == std::string::npos &&
                c.error.find("duplicate") == std::string::npos) {
                // Only the refusal is checked for the parsed value, not its wording.
                EXPECT_FALSE(codec::read_value<SettlementDecision>(*parsed)) << c.text;
            }
        }
    }
}

}  // namespace
}  // namespace ozmira_shared::dtos::accounts
