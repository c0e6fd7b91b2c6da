/*
 * Checks the text conversions that stand between the shell and a page, each called directly with
 * fixed values, so no window or loop is needed. Addresses go from a route to the form that is
 * loaded and back to the form that is reported. Messages go out as JSON envelopes around a ready
 * payload and come in as one message type with defaults. Base64 bodies and the configuration
 * script complete the set.
 */
#include "platform/shell/page_messages.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/codec/api.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;

TEST(PageAddresses, RoutesLoadInHashFormAndAreReportedInPathForm) {
    struct Case {
        const char* route;
        const char* loaded;
        const char* reported;
    };
    const Case cases[] = {
        {"/login", "ozmira://localhost/#/login", "ozmira://localhost/login"},
        {"/popup?layoutKey=a%20b", "ozmira://localhost/#/popup?layoutKey=a%20b",
         "ozmira://localhost/popup?layoutKey=a%20b"},
        {"main", "ozmira://localhost/#/main", "ozmira://localhost/main"},
        {"/#/main", "ozmira://localhost/#/main", "ozmira://localhost/main"},
        {"/", "ozmira://localhost/#/", "ozmira://localhost/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        EXPECT_EQ(sh::app_url_for_route(c.route), c.loaded);
        EXPECT_EQ(sh::path_form_url(sh::app_url_for_route(c.route)), c.reported);
    }
}

TEST(PageAddresses, OtherAddressesAreReportedAsTheyAre) {
    for (const char* url :
         {"ozmira://localhost/", "ozmira://localhost/assets/x.js", "https://example.com/#/login",
          "about:blank", "ozmira://elsewhere/#/login"}) {
        EXPECT_EQ(sh::path_form_url(url), url) << url;
    }
    // With a hash route present, the file name before it is dropped, and the query inside the
    // fragment is kept.
    EXPECT_EQ(sh::path_form_url("ozmira://localhost/index.html#/login?x=1"),
              "ozmira://localhost/login?x=1");
}

TEST(PageMessages, BackEndMessagesEmbedTheirPayloadAsJson) {
    // The payload is already JSON text and goes in unquoted, so a string must bring its own
    // quotes, as "no" does below.
    EXPECT_EQ(sh::reply_message(7, true, R"({"result":null})"),
              R"({"kind":"reply","id":7,"ok":true,"payload":{"result":null}})");
    EXPECT_EQ(sh::reply_message(8, false, R"("no")"),
              R"({"kind":"reply","id":8,"ok":false,"payload":"no"})");
    EXPECT_EQ(sh::event_message("trade:order", "[1,2]"),
              R"({"kind":"event","event":"trade:order","payload":[1,2]})");
    EXPECT_EQ(sh::channel_message(3, "{}"), R"({"kind":"channel","id":3,"payload":{}})");
    // An event name is text, never markup: it is escaped like any JSON string.
    EXPECT_EQ(sh::event_message("a\"b", "null"),
              R"({"kind":"event","event":"a\"b","payload":null})");
}

TEST(PageMessages, PageMessagesReadWithTheirDefaults) {
    auto invoke = codec::read_text<sh::PageMessage>(
        R"({"kind":"invoke","id":4,"cmd":"x","args":{"a":1},"headers":{"h":"v"}})");
    ASSERT_TRUE(invoke) << invoke.error().text();
    EXPECT_EQ(invoke->id, 4u);
    EXPECT_EQ(invoke->cmd, "x");
    EXPECT_EQ(invoke->args.find("a")->as_unsigned(), 1u);
    EXPECT_EQ(invoke->headers.at("h"), "v");
    auto navigated = codec::read_text<sh::PageMessage>(R"({"kind":"navigated","href":"#/main"})");
    ASSERT_TRUE(navigated);
    EXPECT_EQ(navigated->href, "#/main");
    // The kind has no default, and the message must be an object.
    EXPECT_FALSE(codec::read_text<sh::PageMessage>(R"({"id":1})"));
    EXPECT_FALSE(codec::read_text<sh::PageMessage>(R"(["invoke",1])"));
}

TEST(PageMessages, Base64BodiesDecodeExactly) {
    EXPECT_EQ(*sh::decode_base64(""), "");
    EXPECT_EQ(*sh::decode_base64("YQ=="), "a");
    EXPECT_EQ(*sh::decode_base64("YWI="), "ab");
    EXPECT_EQ(*sh::decode_base64("YWJj"), "abc");
    // The length is given because the bytes hold zeros; without it the expected string would end
    // at the first one.
    EXPECT_EQ(*sh::decode_base64("AP8A"), std::string("\0\xff\0", 3));
    EXPECT_FALSE(sh::decode_base64("YWJ"));
    EXPECT_FALSE(sh::decode_base64("Y!=="));
}

TEST(PageMessages, TheConfigurationScriptCarriesTheLabelAsJson) {
    // The quote in the label is escaped, and an empty optional leaves out its member.
    EXPECT_EQ(
        sh::bridge_configuration_script(sh::BridgeConfig{"a\"</script>", "webkit", std::nullopt}),
        R"(window.__OZMIRA_SHELL_CONFIG__ = {"label":"a\"</script>","transport":"webkit"};)");
}
