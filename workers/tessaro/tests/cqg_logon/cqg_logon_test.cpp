// The CQG login's pure parts: the websocket URL of the trade endpoint, the credentials check, the
// logon and trade subscription bytes the server receives, and the server's base time.
#include "adapters/cqg/services/session/cqg_logon.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {

namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;
using session::CqgAccountEntry;

// Gives two upper-case digits for each byte with single spaces between them and none at the ends,
// so the parts of an expected text can be joined by hand. No bytes give an empty text.
std::string hex_of(const std::vector<std::byte>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::byte b : bytes) {
        if (!out.empty()) out.push_back(' ');
        // The high half comes first: 0x8E gives 8 and then 14, which is written as "8E".
        out.push_back(kDigits[static_cast<unsigned>(b) >> 4U]);
        out.push_back(kDigits[static_cast<unsigned>(b) & 0xFU]);
    }
    return out;
}

// The hex of a text's bytes, as the fixtures below write them.
std::string text_hex(std::string_view text) {
    std::vector<std::byte> bytes;
    for (const char c : text) bytes.push_back(static_cast<std::byte>(c));
    return hex_of(bytes);
}

// Encodes through the real encoder, so the tests compare what would go on the wire. EXPECT is used
// because a function that returns a value cannot use ASSERT; after a failure the comparison still
// runs on whatever was written.
std::string written(const webapi::ClientMsg& message) {
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_client_msg(message, bytes));
    return hex_of(bytes);
}

TEST(CqgLogonUrl, TheTradeEndpointBecomesAWebsocketUrl) {
    struct Case {
        const char* ip;
        std::uint16_t port;
        const char* url;
    };
    const Case cases[] = {
        {"  wss://api.cqg.com//  ", 443, "wss://api.cqg.com:443"},
        {"api.cqg.com", 0, "wss://api.cqg.com"},
        {"api.cqg.com", 9443, "wss://api.cqg.com:9443"},
        {"ws://127.0.0.1:8080", 443, "ws://127.0.0.1:8080"},
        {"wss://api.cqg.com:", 443, "wss://api.cqg.com:"},
        {"WSS://api.cqg.com", 443, "wss://WSS://api.cqg.com:443"},
        {"https://api.cqg.com", 0, "wss://https://api.cqg.com"},
        {"", 0, "wss://"},
        {" \t\u00A0", 443, "wss://:443"},
        {"wss://api.cqg.com", 0, "wss://api.cqg.com"},
        // A path keeps its place: the port goes into the host part only.
        {"wss://h/api", 443, "wss://h:443/api"},
        {"wss://h:9000/api", 443, "wss://h:9000/api"},
        {"wss://h/api:v2/", 443, "wss://h:443/api:v2"},
        {"wss://[::1]/x", 443, "wss://[::1]:443/x"},
        {"wss://[::1]:7/x", 443, "wss://[::1]:7/x"},
    };
    for (const Case& c : cases) {
        // Some rows share the same ip text, so the expected url in the failure message is needed
        // to tell them apart.
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(session::build_cqg_websocket_url({c.ip, c.port}), c.url);
    }
}

TEST(CqgLogonCredentials, BlankUserNameOrPasswordIsRefused) {
    // Both values are blank here, and the error names the user, which shows that the user name is
    // checked first.
    const auto no_user = session::check_cqg_credentials({"   ", " ", std::nullopt});
    ASSERT_FALSE(no_user);
    EXPECT_EQ(no_user.error().error_code, "US0001");
    EXPECT_EQ(no_user.error().error_msg, "Username is required");
    EXPECT_EQ(no_user.error().error_key, "US0001.usernameRequired");
    ASSERT_EQ(no_user.error().error_fields.size(), 1U);
    EXPECT_EQ(no_user.error().error_fields[0].key, "user_id");
    // The field holds an empty text, not the three blanks that were passed in.
    EXPECT_EQ(no_user.error().error_fields[0].value, "");

    // The ideographic space counts as blank just as the tab does, so a password made only of such
    // characters is refused.
    const auto no_password = session::check_cqg_credentials({"ann", "\u3000\t", std::nullopt});
    ASSERT_FALSE(no_password);
    EXPECT_EQ(no_password.error().error_code, "US0002");
    EXPECT_EQ(no_password.error().error_msg, "Password is required");
    EXPECT_EQ(no_password.error().error_key, "US0002.passwordRequired");
    EXPECT_TRUE(no_password.error().error_fields.empty());

    // Blanks around a name are no reason to refuse it. The next test shows that they are also sent
    // on unchanged.
    EXPECT_TRUE(session::check_cqg_credentials({" ann ", "pw", std::nullopt}));
}

TEST(CqgLogonMessages, LogonAndSubscriptionsHaveTheirExactBytes) {
    const webapi::ClientMsg logon = session::build_cqg_logon({" ann ", "p w", std::nullopt});
    EXPECT_EQ(written(logon), "A2 06 3B 0A 05 " + text_hex(" ann ") + " 12 03 " + text_hex("p w") +
                                  " 22 06 " + text_hex("Ozmira") + " 2A 06 " + text_hex("Ozmira") +
                                  " 32 16 " + text_hex("ozmira-halvo-cqg-2-270") +
                                  " 38 01 48 8E 02 50 02")
        << "user name and password as received; protocol 2.270";

    // One account for each case: A is not cleared, B is cleared but has a negative id, and C is
    // cleared with an id too large for a single byte.
    const std::vector<CqgAccountEntry> entries = {
        {"A", 5, false}, {"B", -3, true}, {"C", 300, true}};
    webapi::ClientMsg orders;
    orders.trade_subscriptions.push_back(
        session::build_cqg_orders_subscription(100, entries, "b1"));
    // The orders subscription ignores the cleared flag and drops only the negative id, so 5 and
    // 300 remain. 300 takes two bytes, low seven bits first: AC 02 is 44 + 2 * 128.
    EXPECT_EQ(written(orders), "12 0F 08 64 10 01 18 01 22 03 05 AC 02 38 01 48 00");

    // This tail is the same in both summary messages below; only the account list before it
    // differs.
    const std::string requested = "8A 01 12 08 04 08 06 08 07 08 08 08 09 08 0D 08 0F 08 10 08 11";
    webapi::ClientMsg summary;
    summary.trade_subscriptions.push_back(
        session::build_cqg_account_summary_subscription(101, entries));
    EXPECT_EQ(written(summary), "12 21 08 65 10 04 18 01 22 02 AC 02 38 01 " + requested)
        << "only the cleared, non-negative account";

    webapi::ClientMsg none_cleared;
    none_cleared.trade_subscriptions.push_back(
        session::build_cqg_account_summary_subscription(101, {{"A", 5, false}}));
    // With no account left, the list's four bytes "22 02 AC 02" disappear entirely and no empty
    // list is written. The length byte falls with them, from 0x21 (33) to 0x1D (29).
    EXPECT_EQ(written(none_cleared), "12 1D 08 65 10 04 18 01 38 01 " + requested)
        << "no account list at all";
}

TEST(CqgLogonMessages, EachAccountLeftOutOfTheOrdersSubscriptionIsWarnedOnce) {
    // Runs in a process of its own, so logging done by other tests cannot disturb the count of
    // warnings.
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("warn", [] {
            const std::vector<CqgAccountEntry> entries = {
                {"A", -1, false}, {"B", 2, false}, {"C", -7, true}};
            const auto orders = session::build_cqg_orders_subscription(9, entries, "cqg-main");
            // B is kept although it is not cleared, and C is left out although it is: for orders
            // only the sign of the id decides.
            EXPECT_EQ(orders.account_ids, (std::vector<std::uint32_t>{2}));
        });
        std::size_t lines = 0;
        for (std::size_t at = log.find("CQG account left out of the trade subscription");
             at != std::string::npos;
             at = log.find("CQG account left out of the trade subscription", at + 1)) {
            ++lines;
        }
        // One line each for -1 and -7. A third would mean that an account was warned about twice
        // or that the kept one was reported too.
        EXPECT_EQ(lines, 2U) << log;
        EXPECT_NE(log.find("broker_instance=cqg-main account_id=-1"), std::string::npos) << log;
        EXPECT_NE(log.find("broker_instance=cqg-main account_id=-7"), std::string::npos) << log;
    });
}

TEST(CqgLogonBaseTime, RfcThreeThreeThreeNineThenNaiveUtc) {
    constexpr std::int64_t kNoon = 1'798'545'600'000;  // 2026-12-29T12:00:00Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // An offset is subtracted to reach UTC: noon at +02:00 is 10:00 UTC, 7,200,000 ms earlier, and
    // noon at -00:30 is 1,800,000 ms later. Digits beyond milliseconds are cut and not rounded, so
    // .1239999 gives 123. A text without a zone is read as UTC but may not carry a fraction, and
    // blanks at either end are refused.
    const Case cases[] = {
        {"2026-12-29T12:00:00Z", kNoon},
        {"2026-12-29T12:00:00", kNoon},
        {"2026-12-29t12:00:00z", kNoon},
        {"2026-12-29T12:00:00+02:00", kNoon - 7'200'000},
        {"2026-12-29T12:00:00-00:30", kNoon + 1'800'000},
        {"2026-12-29T12:00:00.1239999Z", kNoon + 123},
        {"1969-12-31T23:59:59.9995Z", 0},  // -0.5 ms, cut towards zero
        {"2028-02-29T00:00:00Z", 1'835'395'200'000},
        {"2027-02-29T00:00:00Z", std::nullopt},
        {"2026-12-29T24:00:00Z", std::nullopt},
        {" 2026-12-29T12:00:00Z", std::nullopt},
        {"2026-12-29T12:00:00Z ", std::nullopt},
        {"2026-12-29T12:00:00.Z", std::nullopt},
        {"2026-12-29T12:00:00.5", std::nullopt},
        {"2026-12-29 12:00:00", std::nullopt},
        {"2026-12-29T12:00:00+2:00", std::nullopt},
        {"garbage", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The optionals are compared whole, so a refused text must give no value at all; a 0 would
        // be a valid time, as the 1969 row shows.
        EXPECT_EQ(session::parse_cqg_base_time(c.text), c.ms);
    }
}

// The three errors share the AU0110 start of their keys and differ in the part after the dot, so
// the key and not the code tells which way the wait ended.
TEST(CqgLogonErrors, TheLogonWaitsErrorsCarryTheirKeys) {
    const auto failed = session::cqg_logon_failed();
    EXPECT_EQ(failed.error_code, "AU0110");
    EXPECT_EQ(failed.error_msg, "CQG logon failed");
    EXPECT_EQ(failed.error_key, "AU0110.logonFailed");
    EXPECT_EQ(failed.error_action, "RETRY");
    const auto missing = session::cqg_logon_result_missing();
    EXPECT_EQ(missing.error_msg, "CQG WebAPI closed before returning a logon result");
    EXPECT_EQ(missing.error_key, "AU0110.logonResultMissing");
    // The text passed in becomes the message as it is, while the other two errors have fixed
    // messages.
    const auto closed = session::cqg_logon_websocket_closed("going away");
    EXPECT_EQ(closed.error_msg, "going away");
    EXPECT_EQ(closed.error_key, "AU0110.logonWebsocketClosed");
}

}  // namespace
