// The VKM REST client against the simulator on a loopback port: every reply the back end can give
// and every way the exchange can fail, each turned into its exact HT error.
#include "adapters/vkm/infra/rest/rest_client.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/refusing_port.hpp"
#include "vkm_sim.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
using namespace tessaro::adapters::vkm::infra::rest;
using namespace ozmira_sim::vkm;
using ValueResult = ozmira_shared::Result<codec::Value>;

// Only status and body are set; headers and the flags for a reset or a stall keep their defaults,
// so a row that needs one of those changes the returned reply afterwards.
SimReply status_reply(int status, std::string body) {
    SimReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// GoogleTest builds a new fixture for each test, so scripted replies, the request log and the
// request counts start afresh every time, and a test may compare counts with exact numbers.
class VkmRest : public ::testing::Test {
protected:
    // Trusts exactly the certificate this fixture's simulator presents, and no public root. The
    // same client aimed at a simulator with another certificate fails in the TLS handshake, as
    // SendingFailures shows.
    VkmRestClient pinned() const {
        return VkmRestClient{VkmTrust::pin_only, sim.certificate().der, {}};
    }

    // Two results are nested here. The outer one tells whether the runtime ran the task to its end
    // and is checked in this helper; the inner one is the exchange's own value or error and goes
    // back to the test. EXPECT is used because ASSERT returns without a value, which does not
    // compile in a function that returns one.
    ValueResult get(const VkmRestClient& client, const std::string& url, std::string token = "t") {
        auto result = rt.block_on(vkm_rest_get(client, url, std::move(token)));
        EXPECT_TRUE(result);
        return std::move(result).value();
    }

    async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    VkmSim sim;
};

TEST_F(VkmRest, RepliesOfTheBackEnd) {
    // An empty code marks a row that must succeed, and then only value_text is compared. Otherwise
    // code and message are compared in full and value_text is not looked at.
    struct Row {
        const char* name;
        SimReply reply;
        std::string code;  // empty: the value
        std::string message;
        std::string value_text;
    };
    // The Location points away from the simulator, so a client that followed it could not produce
    // the expected 302 error. An empty reason list in the message, with no colon after "Found",
    // comes from the empty body.
    SimReply redirect = status_reply(302, "");
    redirect.headers.emplace_back("Location", "https://elsewhere.example/steal");
    // A failed status keeps its number and quotes the body after a colon only if there is one. In
    // the UTF-8 row the lone byte FF comes out as EF BF BD, the encoding of U+FFFD. A 2xx reply
    // must hold JSON, but of any shape: an array, a bare string and an object without
    // response_code all come back unchanged.
    const Row rows[] = {
        {"503 without body", status_reply(503, ""), "HT0002",
         "Request failed with status 503 Service Unavailable", ""},
        {"503 with body", status_reply(503, "down"), "HT0002",
         "Request failed with status 503 Service Unavailable: down", ""},
        {"599", status_reply(599, "x"), "HT0002",
         "Request failed with status 599 <unknown status code>: x", ""},
        {"302 is not followed", redirect, "HT0002", "Request failed with status 302 Found", ""},
        {"invalid UTF-8 in an error body", status_reply(500, "a\xff"), "HT0002",
         "Request failed with status 500 Internal Server Error: a\xEF\xBF\xBD", ""},
        {"204 without body", status_reply(204, ""), "HT0003",
         "HTTP response parse error: error decoding response body", ""},
        {"2xx not JSON", status_reply(200, "<html>"), "HT0003",
         "HTTP response parse error: error decoding response body", ""},
        {"2xx array", status_reply(200, "[1,2]"), "", "", "[1,2]"},
        {"2xx bare string", status_reply(200, "\"s\""), "", "", "\"s\""},
        {"2xx envelope without response_code", status_reply(200, "{\"result\":{}}"), "", "",
         "{\"result\":{}}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one path, so each reply is scripted directly before the request that is
        // to receive it.
        sim.script("/user/metadata/product_list", row.reply);
        const auto result = get(pinned(), sim.base_url() + "/user/metadata/product_list");
        if (row.code.empty()) {
            ASSERT_TRUE(result) << result.error().error_msg;
            EXPECT_EQ(codec::value_text(*result), row.value_text);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, row.code);
        EXPECT_EQ(result.error().error_msg, row.message);
    }
    // One request for each row: neither a 503 nor a body that fails to parse makes the client ask
    // again by itself.
    EXPECT_EQ(sim.request_count("/user/metadata/product_list"), std::size(rows));
}

TEST_F(VkmRest, AFailedReplysBodyIsCutAndMarked) {
    // The body is 100 * 1024 = 102400 bytes. The message keeps the first 64 * 1024 = 65536 of them
    // and then states the full size, so a reader can tell that something was cut.
    sim.script("/x", status_reply(500, std::string(std::size_t{100} * 1024, 'a')));
    const auto result = get(pinned(), sim.base_url() + "/x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_msg, "Request failed with status 500 Internal Server Error: " +
                                            std::string(std::size_t{64} * 1024, 'a') +
                                            "... (102400 bytes)");
}

TEST_F(VkmRest, RequestsAsSent) {
    sim.script("/user/metadata/contract_list", status_reply(200, "{}"));
    sim.script("/user/login", status_reply(200, "{}"));
    sim.script("/user/metadata/enum_mappings", status_reply(200, "{}"));
    // The token is passed bare; the client puts "JWT " in front of it, as the header check below
    // shows. The body is passed as finished text and must arrive byte for byte.
    ASSERT_TRUE(
        rt.block_on(vkm_rest_post_json(pinned(), sim.base_url() + "/user/metadata/contract_list",
                                       std::string("tok"), R"({"products":["IF"]})")));
    ASSERT_TRUE(rt.block_on(vkm_rest_post_json(pinned(), sim.base_url() + "/user/login",
                                               std::nullopt, R"({"user_id":"u"})")));
    ASSERT_TRUE(get(pinned(), sim.base_url() + "/user/metadata/enum_mappings", ""));
    // Each call above was waited for before the next began, so the log's order is the order of the
    // calls: contract list, login, enum mappings.
    const auto log = sim.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].headers.at("authorization"), "JWT tok");
    EXPECT_EQ(log[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(log[0].body, R"({"products":["IF"]})");
    EXPECT_FALSE(log[1].headers.contains("authorization"));  // login carries no token
    // An empty token still sends the header (the parser drops the trailing blank of "JWT ").
    ASSERT_TRUE(log[2].headers.contains("authorization"));
    EXPECT_EQ(log[2].headers.at("authorization"), "JWT");
    EXPECT_EQ(log[2].method, "GET");
}

TEST_F(VkmRest, SendingFailures) {
    // A second simulator that speaks plain HTTP, for the one row that must succeed. It has a
    // request log of its own, apart from the fixture's.
    VkmSim plain({.plain_http = true});
    plain.script("/x", status_reply(200, "{\"ok\":true}"));
    SimReply reset;
    reset.reset = true;
    sim.script("/reset", reset);
    // Must outlive the loop below, since the refused row connects to its port only there.
    const ozmira_shared::testing::RefusingPort refusing;
    const std::string refused_url = "https://127.0.0.1:" + std::to_string(refusing.port()) + "/x";
    // A freshly made certificate, different from the one the fixture's simulator presents, so the
    // pin cannot match.
    const VkmRestClient other_pin{VkmTrust::pin_only, make_sim_certificate().der, {}};
    struct Row {
        const char* name;
        VkmRestClient client;
        std::string url;
        // A prefix rather than the whole text, since details of the system or the TLS library may
        // follow it.
        std::string message_start;  // empty: succeeds
    };
    const Row rows[] = {
        {"refused", pinned(), refused_url,
         "VKM request failed: error sending request for url (" + refused_url +
             "): client error (Connect): Connection refused"},
        {"reset", pinned(), sim.base_url() + "/reset",
         "VKM request failed: error sending request for url (" + sim.base_url() +
             "/reset): read failed"},
        {"another pinned certificate", other_pin, sim.base_url() + "/x",
         "VKM request failed: error sending request for url (" + sim.base_url() +
             "/x): client error (Connect): TLS handshake failed"},
        {"public roots only", VkmRestClient{}, sim.base_url() + "/x",
         "VKM request failed: error sending request for url (" + sim.base_url() +
             "/x): client error (Connect): TLS handshake failed"},
        {"plain http off loopback", pinned(), "http://10.0.0.5:9000/x",
         "VKM request failed: plain http is allowed only to a loopback host"},
        {"plain http on loopback", pinned(), plain.base_url() + "/x", ""},
    };
    // Every failing row must give the same HT0001 with the action RETRY and neither key nor
    // fields; only the message tells the causes apart.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = get(row.client, row.url);
        if (row.message_start.empty()) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, "HT0001");
        EXPECT_EQ(result.error().error_action, std::optional<std::string>("RETRY"));
        EXPECT_FALSE(result.error().error_key);
        EXPECT_TRUE(result.error().error_fields.empty());
        EXPECT_TRUE(result.error().error_msg.starts_with(row.message_start))
            << result.error().error_msg;
    }
    // The plain row's "/x" went to the other simulator, so its success does not count here.
    EXPECT_EQ(sim.request_count("/x"),
              0u);  // no pin mismatch or refused trust got as far as a request
}

// A control character anywhere in a URL (the trade endpoint's text, a path, a query) is refused
// before a connection is made: in the request line it would end the line and start headers of
// its own beside Authorization. The error names the URL with those characters escaped.
TEST_F(VkmRest, AControlCharacterInTheUrlNeverReachesTheWire) {
    const std::string base = sim.base_url();
    const std::string port = std::to_string(sim.port());
    struct Row {
        const char* name;
        std::string url;
        std::string shown;  // the URL as the error names it
    };
    // The first row puts the whole base URL and the line breaks into the endpoint's host, with
    // port 0, and lets join_vkm_url add the path, as a configured endpoint would. The NUL row
    // gives the length 4 explicitly, because a string built from the bare literal would end at the
    // NUL and lose the character under test.
    const Row rows[] = {
        {"a header injected through the endpoint",
         join_vkm_url({base + "/x\r\nX-Injected: yes\r\n", 0}, "/user/metadata/enum_mappings"),
         base + "/x%0D%0AX-Injected: yes/user/metadata/enum_mappings"},  // trailing blanks go
        {"line feed in the path", base + "/a\nb", base + "/a%0Ab"},
        {"carriage return in the query", base + "/a?b=\r", base + "/a?b=%0D"},
        {"NUL in the path", base + std::string("/a\0b", 4), base + "/a%00b"},
        {"tab in the host", "https://127.0.0.1\t:" + port + "/a",
         "https://127.0.0.1%09:" + port + "/a"},
        {"DEL in the fragment", base + "/a#\x7f", base + "/a#%7F"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = get(pinned(), row.url);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, "HT0001");
        EXPECT_EQ(result.error().error_msg, "VKM request failed: builder error for url (" +
                                                row.shown + "): control character in URL");
    }
    // The log is expected to be empty, so this body runs only on a failure and then shows which
    // target and headers got through.
    for (const auto& request : sim.requests()) {
        std::string headers;
        for (const auto& [name, value] : request.headers) headers += " " + name + "=" + value;
        ADD_FAILURE() << "reached the back end: " << request.target << headers;
    }
}

TEST(VkmRestTime, AStalledBackEndEndsTheExchangeAtItsLimit) {
    VkmSim sim;
    SimReply stall;
    stall.stall = true;
    sim.script("/stall", stall);
    // Time moves only when the test advances this clock, so the full exchange limit passes without
    // a real wait.
    auto clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt({.worker_threads = 2, .blocking_threads = 1, .clock = clock});
    const VkmRestClient client{VkmTrust::pin_only, sim.certificate().der, {}};
    const std::string url = sim.base_url() + "/stall";
    // Spawned instead of blocked on, because this thread has to advance the clock while the
    // exchange is still pending.
    auto task = rt.spawn(vkm_rest_get(client, url, "t"));
    // First the request must have arrived, then the timeout must be waiting on the clock. If the
    // clock moved before the timeout was set, the limit would count from the later time and this
    // single advance would not reach it.
    ASSERT_TRUE(sim.wait_for_requests(1));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(client.settings.exchange_timeout);
    auto joined = rt.block_on(task.join());
    // Three layers are opened in turn: the runtime's result, the joined task's result and last the
    // exchange's own, which must be the error.
    ASSERT_TRUE(joined);
    ASSERT_TRUE(*joined);
    const auto& result = **joined;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "HT0001");
    EXPECT_EQ(result.error().error_msg, "VKM request failed: error sending request for url (" +
                                            url + "): operation timed out");
}

TEST(VkmRestStatus, StatusTexts) {
    // A code with a registered name gets that name; 599 has none and gets the placeholder, the
    // same text the 599 row expects inside its message.
    EXPECT_EQ(vkm_status_text(404), "404 Not Found");
    EXPECT_EQ(vkm_status_text(599), "599 <unknown status code>");
}

}  // namespace
