// Validating a CTP login before anything native starts, and the broker profile catalogue.
#include "adapters/ctp/services/login/login_validation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {
using namespace tessaro::adapters::ctp::services::login;

// The identity a request must match; the default target in Login repeats these three values.
const tessaro::WorkerRuntimeIdentity kWorker{"ctp", "c1", 7};
// Maps a profile id to its authentication code, as JSON text.
const std::string kCodes = R"({"simnow":"7315824961537284"})";

// Builds a request body from raw pieces of JSON. Nothing is parsed or escaped here, so a test can
// put in a wrong type or a missing member as easily as a wrong value; user name and password must
// therefore avoid quotes and backslashes.
struct Login {
    std::string target = R"({"adapter_type":"ctp","connection_id":"c1","worker_generation":7})";
    std::string username = "u123";
    std::string password = "secret";
    // Placed directly before "instance", so a non-empty value must end with a comma to keep the
    // body valid JSON.
    std::string meta_extra;
    // Only the members, since body() supplies the braces. The notice version in it is the consent.
    std::string configuration =
        R"("broker_profile_id":"simnow","notice_version":"ctp-6.7.13-terminal-info-v1")";
    std::string endpoint = R"({"ip":"180.168.146.187","port":10201})";
    std::string md_endpoint = R"({"ip":"180.168.146.187","port":10211})";

    // The five closing braces end configuration, instance, meta, login and the body itself, in
    // that order; adding a level above means adding a brace here.
    std::string body() const {
        return R"({"target":)" + target + R"(,"login":{"username":")" + username +
               R"(","password":")" + password + R"(","meta":{)" + meta_extra +
               R"("instance":{"endpoint":)" + endpoint + R"(,"market_data_endpoint":)" +
               md_endpoint + R"(,"configuration":{)" + configuration + "}}}}}";
    }
};

// Pairs the built-in catalogue with the given codes, so tests that are not about the catalogue
// vary only the request or the codes.
CtpProfileSources sources(std::optional<std::string> codes = kCodes) {
    return CtpProfileSources{kBuiltInCtpBrokerCatalogue, std::move(codes)};
}

TEST(CtpLoginValidation, AConsentedLoginForThisWorkerIsValidated) {
    auto login = validate_ctp_login_request(Login{}.body(), kWorker, sources());
    // ASSERT and not EXPECT, because the lines below read the value. The key is printed to tell
    // which rule refused the login.
    ASSERT_TRUE(login) << login.error().error_key.value_or("");
    // Broker id, app id and API mode are not in the request: they come from the catalogue entry
    // that the profile id selects, so a client cannot choose them itself.
    EXPECT_EQ(login->configuration.broker_id, "9999");
    EXPECT_EQ(login->configuration.app_id, "simnow_client_test");
    EXPECT_EQ(login->configuration.trading_front, "tcp://180.168.146.187:10201");
    EXPECT_EQ(login->configuration.market_data_front, "tcp://180.168.146.187:10211");
    EXPECT_EQ(login->configuration.api_mode, CtpApiMode::production);
    EXPECT_EQ(login->username, "u123");
    EXPECT_EQ(login->password.view(), "secret");
    EXPECT_EQ(login->auth_code.view(), "7315824961537284");
    // The C string must end where the view ends, so the text is stored with its terminator.
    EXPECT_STREQ(login->auth_code.c_str(), "7315824961537284");
}

TEST(CtpLoginValidation, OnlyWhiteSpaceMayFollowTheRequest) {
    // Covers the four white space characters of JSON. The refusals below add the opposite: any
    // other character after the body fails, even behind a line feed.
    for (const char* tail : {"\n", " \t\r\n"})
        EXPECT_TRUE(validate_ctp_login_request(Login{}.body() + tail, kWorker, sources())) << tail;
}

TEST(CtpLoginValidation, RefusalsCarryTheirKey) {
    struct Case {
        const char* name;
        std::string body;
        const char* key;
    };
    // Starts each case from a valid login and applies one change, so the key that comes back
    // belongs to that change alone.
    auto with = [](auto change) {
        Login login;
        change(login);
        return login.body();
    };
    const Case cases[] = {
        {"not a login", "{}", "CT0001.invalidConfiguration"},
        {"trailing text", Login{}.body() + " x", "CT0001.invalidConfiguration"},
        {"another generation", with([](Login& l) {
             // Newer than this worker's 7. Like an id that does not match, it is a stale session
             // and not a malformed request.
             l.target = R"({"adapter_type":"ctp","connection_id":"c1","worker_generation":8})";
         }),
         "CT0001.staleSession"},
        {"generation 0", with([](Login& l) {
             // Zero gets no special meaning such as "any generation"; it is simply not 7.
             l.target = R"({"adapter_type":"ctp","connection_id":"c1","worker_generation":0})";
         }),
         "CT0001.staleSession"},
        {"another connection", with([](Login& l) {
             // The connection id is compared with its case: "C1" is not "c1".
             l.target = R"({"adapter_type":"ctp","connection_id":"C1","worker_generation":7})";
         }),
         "CT0001.staleSession"},
        {"an application environment", with([](Login& l) { l.meta_extra = R"("appEnv":"demo",)"; }),
         "CT0001.invalidConfiguration"},
        {"another metadata member", with([](Login& l) { l.meta_extra = R"("x":1,)"; }),
         "CT0001.invalidConfiguration"},
        {"a third configuration key",
         with([](Login& l) { l.configuration = R"("broker_profile_id":"simnow","front":"x")"; }),
         "CT0001.invalidConfiguration"},
        {"no profile id", with([](Login& l) {
             // A missing profile id reports the profile as unavailable, the same key as an unknown
             // one, and not an invalid configuration.
             l.configuration = R"("notice_version":"ctp-6.7.13-terminal-info-v1")";
         }),
         "CT0001.brokerProfileUnavailable"},
        {"profile id in capitals", with([](Login& l) {
             // Profile ids are matched exactly; neither capitals nor, below, a trailing space is
             // put right for the client.
             l.configuration =
                 R"("broker_profile_id":"SIMNOW","notice_version":"ctp-6.7.13-terminal-info-v1")";
         }),
         "CT0001.brokerProfileUnavailable"},
        {"a line feed and another character", Login{}.body() + "\nx",
         "CT0001.invalidConfiguration"},
        {"profile id with a trailing space", with([](Login& l) {
             l.configuration =
                 R"("broker_profile_id":"simnow ","notice_version":"ctp-6.7.13-terminal-info-v1")";
         }),
         "CT0001.brokerProfileUnavailable"},
        {"no market-data endpoint", with([](Login& l) { l.md_endpoint = "null"; }),
         "CT0001.invalidConfiguration"},
        {"market-data port 0", with([](Login& l) { l.md_endpoint = R"({"ip":"h","port":0})"; }),
         "CT0001.invalidConfiguration"},
        {"no consent", with([](Login& l) { l.configuration = R"("broker_profile_id":"simnow")"; }),
         "CT0001.consentRequired"},
        {"consent with a trailing space", with([](Login& l) {
             // Consent must repeat the notice version to the letter. One extra space makes it the
             // consent to some other text, so it counts as none.
             l.configuration =
                 R"("broker_profile_id":"simnow","notice_version":"ctp-6.7.13-terminal-info-v1 ")";
         }),
         "CT0001.consentRequired"},
        {"a 16-character user name", with([](Login& l) { l.username = std::string(16, 'u'); }),
         "CT0001.credentialsRequired"},
        {"a password with a space", with([](Login& l) { l.password = "a b"; }),
         "CT0001.credentialsRequired"},
        {"a 41-character password", with([](Login& l) { l.password = std::string(41, 'p'); }),
         "CT0001.credentialsRequired"},
        {"an empty user name", with([](Login& l) { l.username = ""; }),
         "CT0001.credentialsRequired"},
    };
    for (const Case& c : cases) {
        auto login = validate_ctp_login_request(c.body, kWorker, sources());
        // Stops the test at the first body that is wrongly accepted, as the error is read next.
        ASSERT_FALSE(login) << c.name;
        EXPECT_EQ(login.error().error_key, c.key) << c.name;
        // No refusal carries fields, so a rejected password or user name cannot travel back inside
        // the error.
        EXPECT_TRUE(login.error().error_fields.empty()) << c.name;
    }
}

// Padding a valid body with spaces isolates the size rule, because the content stays acceptable at
// any length.
TEST(CtpLoginValidation, TheBodySizeLimitComesBeforeReading) {
    Login login;
    std::string body = login.body();
    // The sizes are unsigned, so this relies on the sample body being shorter than the limit. The
    // padded body then has exactly the permitted size, which is still accepted.
    const std::size_t room = kMaxCtpLoginBodyBytes - body.size();
    login.meta_extra.clear();
    body.append(room, ' ');  // trailing white space: still one valid body
    EXPECT_TRUE(validate_ctp_login_request(body, kWorker, sources()));
    // One byte over. The added space is harmless as JSON, so the refusal can only come from the
    // length.
    body.push_back(' ');
    auto refused = validate_ctp_login_request(body, kWorker, sources());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.invalidConfiguration");
}

TEST(CtpLoginValidation, FrontsNameAHostAndAPortFrom1To65535) {
    struct Case {
        const char* front;
        bool valid;
    };
    const Case cases[] = {
        {"tcp://180.168.146.187:10201", true},
        {"tcp://front-1.example.com:1", true},
        {"tcp://h:65535", true},
        {"tcp://h:+10201", true},
        {"tcp://h:0010201", true},
        {"tcp://h:0", false},
        {"tcp://h:65536", false},
        {"tcp://h:-1", false},
        {"tcp://h:++1", false},
        {"tcp://h:+", false},
        {"tcp://h:", false},
        {"tcp://h", false},
        {"tcp://:10201", false},
        {"tcp://h_1:10201", false},
        {"tcp://h:1:2", false},
        {"ssl://h:10201", false},
        {"tcp://h:10201 ", false},
        {"tcp://front-1:+80", true},
        {"TCP://host:80", false},
        {"tcp://[::1]:80", false},
        {"tcp://h\xc3\xa9:80", false},
        {"tcp:/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_ctp_front(c.front), c.valid) << c.front;
    // The longest host is 253 characters, not counting scheme and port; one more is refused.
    EXPECT_TRUE(is_valid_ctp_front("tcp://" + std::string(253, 'h') + ":1"));
    EXPECT_FALSE(is_valid_ctp_front("tcp://" + std::string(254, 'h') + ":1"));
}

// Pins the order of the checks: a broken configuration is reported as such even when consent is
// missing too.
TEST(CtpLoginValidation, TheConfigurationIsCheckedBeforeConsentAndCredentialsByTheirLimits) {
    // The valid starting point that each row copies and then changes.
    const CtpConfiguration consented{"9999", "simnow_client_test", "tcp://10.0.0.1:10201",
                                     "tcp://10.0.0.1:10211", std::string(kCtpConsentNoticeVersion)};
    // Holds two answers for one configuration, since the consent check repeats the configuration
    // check first. A row can be "ok" and then lack consent, but an invalid one fails both with the
    // same key.
    struct Case {
        const char* name;
        std::function<void(CtpConfiguration&)> change;
        const char* configuration;  // the key of validate_ctp_configuration, "ok" for success
        const char* consent;        // the key of check_ctp_consent
    };
    const char* const kInvalid = "CT0001.invalidConfiguration";
    const char* const kNoConsent = "CT0001.consentRequired";
    // Limits are tried in pairs: 10 and 11 for the broker id, 32 and 33 for the app id, 128 and
    // 129 for the notice. A notice that is well formed but wrong, such as one in upper case, lacks
    // only consent. One with a control character, a tab or U+0085 written as the bytes C2 85,
    // makes the whole configuration invalid.
    const Case cases[] = {
        {"consented", [](CtpConfiguration&) {}, "ok", "ok"},
        {"broker id of 10", [](CtpConfiguration& c) { c.broker_id = std::string(10, 'b'); }, "ok",
         "ok"},
        {"broker id of 11", [](CtpConfiguration& c) { c.broker_id = std::string(11, 'b'); },
         kInvalid, kInvalid},
        {"broker id with a space", [](CtpConfiguration& c) { c.broker_id = "99 9"; }, kInvalid,
         kInvalid},
        {"broker id with a non-ASCII letter",
         [](CtpConfiguration& c) { c.broker_id = "9\xc3\xa9"; }, kInvalid, kInvalid},
        {"app id of 32", [](CtpConfiguration& c) { c.app_id = std::string(32, 'a'); }, "ok", "ok"},
        {"app id of 33", [](CtpConfiguration& c) { c.app_id = std::string(33, 'a'); }, kInvalid,
         kInvalid},
        {"empty app id", [](CtpConfiguration& c) { c.app_id.clear(); }, kInvalid, kInvalid},
        {"no notice version", [](CtpConfiguration& c) { c.notice_version.reset(); }, "ok",
         kNoConsent},
        {"an empty notice version", [](CtpConfiguration& c) { c.notice_version = ""; }, "ok",
         kNoConsent},
        {"the notice with a trailing space", [](CtpConfiguration& c) { *c.notice_version += " "; },
         "ok", kNoConsent},
        {"the notice in upper case",
         [](CtpConfiguration& c) { c.notice_version = "CTP-6.7.13-TERMINAL-INFO-V1"; }, "ok",
         kNoConsent},
        {"the notice with a tab", [](CtpConfiguration& c) { *c.notice_version += "\t"; }, kInvalid,
         kInvalid},
        {"a notice with U+0085", [](CtpConfiguration& c) { c.notice_version = "v\xc2\x85"; },
         kInvalid, kInvalid},
        {"a notice of 128 bytes",
         [](CtpConfiguration& c) { c.notice_version = std::string(128, 'v'); }, "ok", kNoConsent},
        {"a notice of 129 bytes",
         [](CtpConfiguration& c) { c.notice_version = std::string(129, 'v'); }, kInvalid, kInvalid},
        {"an invalid front without consent",
         [](CtpConfiguration& c) {
             // Breaks two rules at once. The expected key in both columns is the one for the
             // configuration, which proves that it is checked before consent.
             c.trading_front = "tcp://host";
             c.notice_version.reset();
         },
         kInvalid, kInvalid},
        {"an invalid market-data front",
         [](CtpConfiguration& c) { c.market_data_front = "tcp://h:65536"; }, kInvalid, kInvalid},
    };
    // Gives "ok" for success but "" for an error without a key, so such an error cannot be taken
    // for a success.
    const auto key = [](const tessaro::Result<void>& r) {
        return r ? std::string("ok") : r.error().error_key.value_or("");
    };
    for (const Case& c : cases) {
        // Copied for each row, because some changes append to the notice and would otherwise pile
        // up.
        CtpConfiguration configuration = consented;
        c.change(configuration);
        EXPECT_EQ(key(validate_ctp_configuration(configuration)), c.configuration) << c.name;
        EXPECT_EQ(key(check_ctp_consent(configuration)), c.consent) << c.name;
    }

    struct Credentials {
        std::string user;
        std::string password;
        std::string code;
        bool valid;
    };
    // The second row is the longest accepted set: 15, 40 and 16 characters. The rows after it go
    // one over each limit in turn, put a space in the password, or leave one of the three empty.
    const Credentials credentials[] = {
        {"u", "p", "c", true},
        {std::string(15, 'u'), std::string(40, 'p'), std::string(16, 'c'), true},
        {std::string(16, 'u'), "p", "c", false},
        {"u", std::string(41, 'p'), "c", false},
        {"u", "p w", "c", false},
        {"u", "p", std::string(17, 'c'), false},
        {"u", "p", "", false},
        {"", "p", "c", false},
        {"u", "", "c", false},
    };
    for (const auto& c : credentials) {
        const auto checked = check_ctp_credentials(c.user, c.password, c.code);
        // The label prints only the lengths, which are enough to find the row.
        EXPECT_EQ(key(checked), c.valid ? "ok" : "CT0001.credentialsRequired")
            << c.user.size() << "/" << c.password.size() << "/" << c.code.size();
        if (!checked) {
            EXPECT_TRUE(checked.error().error_fields.empty()) << "nothing of the secret";
        }
    }
}

// The resolver works from a login context alone, without a request body or a worker identity, and
// applies the same credential limits.
TEST(CtpLoginValidation, CredentialsAreResolvedAgainstTheSelectedProfile) {
    ozmira_shared::nats::nats_payload::AdapterLoginContext context;
    // No notice version is set, yet the first call succeeds: resolving credentials does not ask
    // for consent, so that check has to be made separately.
    context.configuration = {{"broker_profile_id", "simnow"}};
    auto credentials = resolve_ctp_login_credentials(context, "u123", "pw", sources());
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->password.view(), "pw");
    // The code is looked up by the profile id and never comes from the caller.
    EXPECT_EQ(credentials->auth_code.view(), "7315824961537284");
    auto refused = resolve_ctp_login_credentials(context, "u123", "a b", sources());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.credentialsRequired");
    // The user name and password are good again, so the refusal is down to the unknown profile
    // alone.
    context.configuration = {{"broker_profile_id", "other"}};
    auto unknown = resolve_ctp_login_credentials(context, "u123", "pw", sources());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().error_key, "CT0001.brokerProfileUnavailable");
}

// After a move the text must exist once only, in the new object, so that no second copy of a
// secret is left behind.
TEST(CtpLoginValidation, ASecretMovesItsBufferAway) {
    tessaro::adapters::ctp::CtpSecretText secret("pw");
    tessaro::adapters::ctp::CtpSecretText moved = std::move(secret);
    EXPECT_EQ(moved.view(), "pw");
    EXPECT_TRUE(
        secret.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    // Even when emptied, the object must give a valid C string and not a null pointer.
    EXPECT_STREQ(secret.c_str(), "");
    tessaro::adapters::ctp::CtpSecretText copy;
    // Copying is allowed as well, and unlike a move it leaves the source with its text.
    copy = moved;
    EXPECT_EQ(copy, moved);
}

// The catalogue is judged as a whole: a fault in one entry, or in the codes, makes all profiles
// unavailable, even if the selected one is fine.
TEST(CtpBrokerProfiles, ACatalogueThatBreaksARuleRefusesEveryLogin) {
    // One valid entry with the five members a profile must have; the rows below that use it go
    // wrong somewhere else.
    const std::string good =
        R"({"id":"simnow","label_key":"k","broker_id":"9999","app_id":"simnow_client_test","api_mode":"production"})";
    struct Case {
        const char* name;
        std::string catalogue;
        std::optional<std::string> codes;
    };
    // Besides wrong values, the rows cover a missing member and an unknown sixth one. In "another
    // profile without a code" the selected simnow entry is complete, but the second profile has no
    // code and that alone refuses the login. Without a code file nothing can be selected, and a
    // 17-byte code is one over the limit for credentials.
    const Case cases[] = {
        {"two profiles share an id", "[" + good + "," + good + "]", kCodes},
        {"an app id of 33 bytes",
         R"([{"id":"simnow","label_key":"k","broker_id":"9999","app_id":")" + std::string(33, 'a') +
             R"(","api_mode":"production"}])",
         kCodes},
        {"a broker id with a space",
         R"([{"id":"simnow","label_key":"k","broker_id":"99 99","app_id":"a","api_mode":"production"}])",
         kCodes},
        {"an empty label key",
         R"([{"id":"simnow","label_key":"","broker_id":"9999","app_id":"a","api_mode":"production"}])",
         kCodes},
        {"no api mode", R"([{"id":"simnow","label_key":"k","broker_id":"9999","app_id":"a"}])",
         kCodes},
        {"api mode in capitals",
         R"([{"id":"simnow","label_key":"k","broker_id":"9999","app_id":"a","api_mode":"Production"}])",
         kCodes},
        {"a sixth member",
         R"([{"id":"simnow","label_key":"k","broker_id":"9999","app_id":"a","api_mode":"production","x":1}])",
         kCodes},
        {"another profile without a code",
         "[" + good +
             R"(,{"id":"other","label_key":"k","broker_id":"1","app_id":"a","api_mode":"evaluation"}])",
         kCodes},
        {"no auth code file", "[" + good + "]", std::nullopt},
        {"an auth code of 17 bytes", "[" + good + "]", R"({"simnow":"73158249615372845"})"},
    };
    ozmira_shared::nats::nats_payload::AdapterLoginContext context;
    context.configuration = {{"broker_profile_id", "simnow"}};
    for (const Case& c : cases) {
        // Builds the sources directly, because the helper sources() would put in the built-in
        // catalogue.
        auto selected = load_ctp_broker_profiles(context, CtpProfileSources{c.catalogue, c.codes});
        ASSERT_FALSE(selected) << c.name;
        EXPECT_EQ(selected.error().error_key, "CT0001.brokerProfileUnavailable") << c.name;
    }
    // An accepted catalogue of the same shape as the refused ones, so a one-letter app id or label
    // key is not what failed above. It also shows that the mode is taken from the entry and not
    // fixed to production.
    auto evaluation = load_ctp_broker_profiles(
        context,
        CtpProfileSources{
            R"([{"id":"simnow","label_key":"k","broker_id":"9999","app_id":"a","api_mode":"evaluation"}])",
            kCodes});
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->profile.api_mode, CtpApiMode::evaluation);
}

// Guards against the code file and the built-in catalogue drifting apart: a profile added to one
// without a code in the other would fail here.
TEST(CtpBrokerProfiles, TheShippedAuthCodeFileServesTheBuiltInProfile) {
    // The path is a macro that the build must define. Opening a missing file throws nothing and
    // leaves the text empty.
    std::ifstream in(TESSARO_CTP_AUTH_CODES);
    std::stringstream text;
    text << in.rdbuf();
    ozmira_shared::nats::nats_payload::AdapterLoginContext context;
    context.configuration = {{"broker_profile_id", "simnow"}};
    auto selected = load_ctp_broker_profiles(context, sources(text.str()));
    ASSERT_TRUE(selected);
    // Checks the length and not the value, so the code in the file can be replaced without
    // touching this test.
    EXPECT_EQ(selected->auth_code.size(), 16u);
    // Runs the same file through the full validation, since loading the profile does not exercise
    // the request, consent and credential checks.
    auto login = validate_ctp_login_request(Login{}.body(), kWorker, sources(text.str()));
    ASSERT_TRUE(login) << login.error().error_key.value_or("");
    EXPECT_EQ(login->auth_code.size(), 16u);
}

}  // namespace
