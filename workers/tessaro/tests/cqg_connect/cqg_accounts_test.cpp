// The accounts fetch after the logon: the exact request, what the report yields (trimming, skips,
// order, failures), and the wait: pings answered (a report travelling with a CQG Ping is still
// read), closes and ends reported, 10 s of silence or 30 s in all end it.
#include "adapters/cqg/services/session/cqg_accounts.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/async/async.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
namespace webapi = tessaro::adapters::cqg::webapi;
using Kind = sink_ns::WsFrame::Kind;
using tessaro::Err;
using tessaro::Ok;
using tessaro::Result;

// Two lower-case digits per byte with a space between bytes, so "hi" becomes "68 69"; empty input
// gives an empty string.
std::string cqa_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        if (!hex.empty()) hex.push_back(' ');
        // char may be signed: without the cast a byte such as 0xff would shift to a negative index
        // into kDigits.
        hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4U]);
        hex.push_back(kDigits[static_cast<unsigned char>(c) & 0xFU]);
    }
    return hex;
}

// Records what the worker writes, in order and as hex, instead of sending it. Each send succeeds,
// so no run here ends through a failed write.
class CqaSink final : public sink_ns::WsSink {
public:
    std::vector<std::pair<Kind, std::string>> frames;

protected:
    asio::awaitable<Result<void, std::string>> do_send(sink_ns::WsFrame frame) override {
        frames.emplace_back(frame.kind, cqa_hex(frame.payload));
        co_return Ok;
    }
    void do_close() override {}
};

// The server side: frames fed by the test; the connection ends when the feed is dropped.
using CqaRead = Result<sink_ns::WsFrame, std::string>;
class CqaReader final : public session::CqgWsReader {
public:
    explicit CqaReader(async::Receiver<CqaRead> feed) : feed_(std::move(feed)) {}
    asio::awaitable<Result<std::optional<sink_ns::WsFrame>, std::string>> read_frame() override {
        // Three outcomes: no value once the sender is gone (the stream's end), a fed error (a
        // failed read), or a frame. The checks must keep this order, since the second dereferences
        // next.
        std::optional<CqaRead> next = co_await feed_.recv();
        if (!next) co_return std::optional<sink_ns::WsFrame>();
        if (!*next) co_return Err(std::move(next->error()));
        co_return std::optional<sink_ns::WsFrame>(std::move(**next));
    }

private:
    async::Receiver<CqaRead> feed_;
};

class CqaWallClock final : public async::WallClock {
public:
    // Fixed, and apart from the virtual clock that drives the waits: it stays at the same instant
    // however far a script sleeps.
    std::uint64_t now_unix_ms() const override { return 1'798'545'600'000; }
};

sink_ns::WsFrame cqa_binary(const webapi::ServerMsg& message) {
    std::vector<std::byte> bytes;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in
    // functions returning void.
    EXPECT_TRUE(webapi::encode_cqg_server_msg(message, bytes));
    return {Kind::binary, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// The two flags stay unset by default, which the message can tell from an explicit false; both
// forms must count as authorised.
webapi::Account cqa_account(std::int32_t id, std::string number,
                            std::optional<bool> unauthorized = std::nullopt,
                            std::optional<bool> cleared = std::nullopt) {
    webapi::Account account;
    account.account_id = id;
    account.brokerage_account_number = std::move(number);
    account.is_unauthorized = unauthorized;
    account.cleared_by_statements = cleared;
    return account;
}

// Each inner list becomes one brokerage with a single sales series, so the nesting of the argument
// fixes the order in which accounts are met.
webapi::InformationReport cqa_report(std::uint32_t id, std::uint32_t status,
                                     std::vector<std::vector<webapi::Account>> brokerages) {
    webapi::InformationReport report;
    report.id = id;
    report.status_code = status;
    // Set even for an empty list: the report then holds an accounts report without brokerages,
    // unlike the bare report at the end of the first test.
    auto& accounts = report.accounts_report.emplace();
    for (auto& series_accounts : brokerages) {
        webapi::SalesSeries series;
        series.accounts = std::move(series_accounts);
        accounts.brokerages.emplace_back().sales_series.push_back(std::move(series));
    }
    return report;
}

TEST(CqgAccountsFetch, TheReportYieldsTrimmedAuthorisedAccountsInOrder) {
    EXPECT_EQ(cqa_hex([] {
                  std::vector<std::byte> bytes;
                  EXPECT_TRUE(
                      webapi::encode_cqg_client_msg(session::build_cqg_accounts_request(), bytes));
                  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
              }()),
              "0a 06 08 01 1a 02 08 00");

    webapi::ServerMsg message;
    // Comes first on purpose: the search must pass over id 2 and reach the report of id 1, so
    // "OTHER" may not appear.
    message.information_reports.push_back(cqa_report(2, 0, {{cqa_account(9, "OTHER")}}));
    // Status 99 still counts as success; the cases below show 100 failing. Of the five accounts,
    // the blank number (6) and the unauthorised one (7) drop out, "  A1\t" is trimmed, and the
    // second A1 stays, as duplicates are kept.
    message.information_reports.push_back(
        cqa_report(1, 99,
                   {{cqa_account(5, "  A1\t"), cqa_account(6, " "), cqa_account(7, "U", true)},
                    {cqa_account(-3, "B2", false, true), cqa_account(5, "A1")}}));
    message.user_messages.emplace_back().text = "ignored beside the report";
    auto answer = session::extract_cqg_accounts_report(message);
    // Two layers: the optional says whether the message held an answer at all, the result inside
    // it whether that answer was a success.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->account_numbers, (std::vector<std::string>{"A1", "B2", "A1"}));
    EXPECT_EQ((*answer)->entries, (std::vector<session::CqgAccountEntry>{
                                      {"A1", 5, false}, {"B2", -3, true}, {"A1", 5, false}}));

    struct Case {
        const char* name;
        webapi::ServerMsg message;
        std::optional<std::string> message_text;  // nullopt: no answer in it
        // Compared as an optional, so nullopt demands an error without a key, as for a text that
        // comes from the server's user message.
        std::optional<std::string> key;
    };
    std::vector<Case> cases;
    {
        webapi::ServerMsg m;
        m.information_reports.push_back(cqa_report(1, 100, {}));
        cases.push_back({"status 100, no text", m, "CQG accounts request failed",
                         "AU0110.accountsRequestFailed"});
        // push_back copied m, so the case above keeps its absent text. The default wording
        // replaces an absent text alone; an empty one is passed on as it is.
        m.information_reports[0].text_message = "";
        cases.push_back({"status 100, empty text", m, "", "AU0110.accountsRequestFailed"});
    }
    {
        webapi::ServerMsg m;
        m.information_reports.push_back(cqa_report(2, 0, {}));
        cases.push_back({"only other ids", m, std::nullopt, std::nullopt});
        // With no report of id 1, the first user message becomes the error and the second is left
        // out. Beside the report, as above, user messages are ignored.
        m.user_messages.emplace_back().text = "Password expired";
        m.user_messages.emplace_back().text = "second";
        cases.push_back({"user message without the report", m, "Password expired", std::nullopt});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = session::extract_cqg_accounts_report(c.message);
        // Must be an ASSERT: past the continue, c.message_text is dereferenced on the strength of
        // this equality.
        ASSERT_EQ(got.has_value(), c.message_text.has_value());
        if (!got) continue;
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error().error_code, "AU0110");
        EXPECT_EQ(got->error().error_msg, *c.message_text);
        EXPECT_EQ(got->error().error_key, c.key);
    }
    // A report of id 1 with neither status nor accounts is a success with no entries, not a
    // failure and not a reason to wait on.
    webapi::ServerMsg empty;
    empty.information_reports.emplace_back().id = 1;
    auto none = session::extract_cqg_accounts_report(empty);
    ASSERT_TRUE(none && *none);
    EXPECT_TRUE((*none)->entries.empty());
}

// Runs a fetch in virtual time against the frames `script` feeds (it may wait on the clock), and
// returns the outcome with the frames the worker wrote.
struct CqaRun {
    // Starts as an error, so a run that breaks off before the fetch returns cannot pass for a
    // success.
    Result<session::CqgAccountsFetch> outcome = Err(ozmira_shared::error::ApiError{});
    std::vector<std::pair<Kind, std::string>> written;
};

template <class Script>
CqaRun cqa_fetch(Script script) {
    auto clock = std::make_shared<async::VirtualClock>();
    // Sleeps and timeouts elapse without real waiting, so a script can sleep an hour at no cost.
    clock->set_auto_advance(true);
    async::Runtime rt({.worker_threads = 0, .clock = clock});
    CqaRun run;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
        auto [feed, frames] = async::unbounded<CqaRead>();
        CqaReader reader(std::move(frames));
        CqaSink sink;
        CqaWallClock wall;
        // The script runs beside the fetch and owns the only sender. When it returns, the feed is
        // dropped and the reader sees the stream's end; scripts that want the connection to stay
        // open therefore sleep for an hour after their last frame.
        auto fed = async::spawn(co_await asio::this_coro::executor, script(std::move(feed)));
        run.outcome = co_await session::fetch_cqg_accounts("cqg-1", "trader", reader, sink, wall);
        run.written = sink.frames;
        // The script is usually still asleep here, and the one that pings in a loop would never
        // finish by itself.
        fed.abort();
    }));
    EXPECT_TRUE(ran);
    return run;
}

webapi::ServerMsg cqa_accounts_message() {
    webapi::ServerMsg m;
    m.information_reports.push_back(cqa_report(1, 0, {{cqa_account(5, "A1")}}));
    return m;
}

TEST(CqgAccountsFetch, TheWaitAnswersPingsAndEndsOnAnswerCloseEndOrSilence) {
    using Feed = async::UnboundedSender<CqaRead>;
    // Decision: a CQG Ping with the report is answered, then the report is read.
    auto with_ping = cqa_fetch([](Feed feed) -> asio::awaitable<void> {
        webapi::ServerMsg m = cqa_accounts_message();
        // Ping and report share one message: a fetch that stopped at the Ping would lose the
        // accounts and time out.
        m.ping.emplace().ping_utc_time = 1'798'545'599'960;
        (void)feed.send(cqa_binary(m));
        co_await async::sleep_for(std::chrono::hours(1));
    });
    ASSERT_TRUE(with_ping.outcome);
    EXPECT_EQ(with_ping.outcome->account_numbers, (std::vector<std::string>{"A1"}));
    ASSERT_EQ(with_ping.written.size(), 2U);
    EXPECT_EQ(with_ping.written[0].second, "0a 06 08 01 1a 02 08 00");
    EXPECT_EQ(with_ping.written[1].first, Kind::binary);  // the Pong

    // Websocket ping (pong frame with its payload), text and pong frames skipped, then the report.
    auto ws_ping = cqa_fetch([](Feed feed) -> asio::awaitable<void> {
        (void)feed.send(sink_ns::WsFrame{Kind::ping, "hi"});
        // Three pauses of 9 s make 27 s: each is under the 10 s limit on silence and the sum under
        // the 30 s in all. The fetch gets through only if skipped frames restart the silence limit
        // too.
        co_await async::sleep_for(std::chrono::seconds(9));
        (void)feed.send(sink_ns::WsFrame{Kind::text, "x"});
        co_await async::sleep_for(std::chrono::seconds(9));
        (void)feed.send(sink_ns::WsFrame{Kind::pong, ""});
        co_await async::sleep_for(std::chrono::seconds(9));
        (void)feed.send(cqa_binary(cqa_accounts_message()));
        co_await async::sleep_for(std::chrono::hours(1));
    });
    ASSERT_TRUE(ws_ping.outcome);
    ASSERT_EQ(ws_ping.written.size(), 2U);
    // The websocket pong must return the ping's payload: "hi" is 68 69 in hex.
    EXPECT_EQ(ws_ping.written[1], (std::pair<Kind, std::string>{Kind::pong, "68 69"}));

    struct Case {
        const char* name;
        // Each lambda has its own type; std::function lets them share one table.
        std::function<asio::awaitable<void>(Feed)> script;
        const char* code;
        // nullptr: the text is not compared, just the code.
        const char* message;
    };
    const Case cases[] = {
        {"close with reason",
         [](Feed feed) -> asio::awaitable<void> {
             (void)feed.send(sink_ns::WsFrame{Kind::close, "going away"});
             co_await async::sleep_for(std::chrono::hours(1));
         },
         "AU0110", "going away"},
        {"close without reason",
         [](Feed feed) -> asio::awaitable<void> {
             (void)feed.send(sink_ns::WsFrame{Kind::close, ""});
             co_await async::sleep_for(std::chrono::hours(1));
         },
         "AU0110", "CQG WebAPI closed while requesting accounts"},
        {"stream end",
         [](Feed feed) -> asio::awaitable<void> {
             // Dropping the sender is what ends the stream: recv() then yields nothing and
             // CqaReader returns an empty optional. The message differs from the one for a close
             // frame without a reason.
             feed = Feed();
             co_return;
         },
         "AU0110", "CQG WebAPI closed before returning accounts"},
        {"read error",
         [](Feed feed) -> asio::awaitable<void> {
             (void)feed.send(Err(std::string("connection reset")));
             co_await async::sleep_for(std::chrono::hours(1));
         },
         "WS0002", nullptr},
        {"undecodable frame",
         [](Feed feed) -> asio::awaitable<void> {
             (void)feed.send(sink_ns::WsFrame{Kind::binary, "\xff"});
             co_await async::sleep_for(std::chrono::hours(1));
         },
         "AU0108", nullptr},
        {"10 s of silence",
         [](Feed feed) -> asio::awaitable<void> {
             // Nothing is ever sent, so the silence limit ends the fetch at 10 s, long before this
             // sleep does.
             co_await async::sleep_for(std::chrono::hours(1));
         },
         "AU0110", "CQG accounts request timed out"},
        {"pings every 9 s stop at 30 s",
         [](Feed feed) -> asio::awaitable<void> {
             // Pings go out at 0, 9, 18 and 27 s, each within the silence limit. The next would
             // come at 36 s, so it is the overall limit that stops the fetch at 30 s.
             for (;;) {
                 (void)feed.send(sink_ns::WsFrame{Kind::ping, ""});
                 co_await async::sleep_for(std::chrono::seconds(9));
             }
         },
         "AU0110", "CQG accounts request timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = cqa_fetch(c.script);
        // ASSERT, since error() is read next and a successful outcome has none.
        ASSERT_FALSE(run.outcome);
        EXPECT_EQ(run.outcome.error().error_code, c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(run.outcome.error().error_msg, c.message);
        }
    }
}

}  // namespace
