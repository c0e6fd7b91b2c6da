// The CQG metadata request exchange over a session's frame queue: the symbol list request's bytes,
// written by hand from the field numbers, and how one wait ends for each thing that may arrive, in
// virtual time for its deadline.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/services/metadata/products.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/async/async.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace metadata = tessaro::adapters::cqg::services::metadata;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
using sink_ns::WsFrame;

// Keeps each frame in the order written and answers Ok without suspending, so a write costs no
// virtual time and cannot be what ends a wait.
class CmwSink final : public sink_ns::WsSink {
public:
    std::vector<WsFrame> frames;

protected:
    asio::awaitable<tessaro::Result<void, std::string>> do_send(WsFrame frame) override {
        frames.push_back(std::move(frame));
        co_return tessaro::Ok;
    }
    void do_close() override {}
};

TEST(CqgMetadataExchange, ASymbolListRequestIsOneInformationRequestOfField22) {
    CmwSink sink;
    async::Runtime rt;
    // The third member of the request is left unset and leaves no bytes: the expected payload ends
    // with field 2.
    auto sent =
        rt.block_on(metadata::send_cqg_metadata_request({{"cat"}, 1, std::nullopt}, sink, 100));
    ASSERT_TRUE(sent && *sent);
    ASSERT_EQ(sink.frames.size(), 1U);
    // Traced from the inside: 0a 03 cat 10 01 is 7 bytes. The tag of field 22 is 22 * 8 + 2 = 178,
    // the two-byte varint b2 01. With 08 64 for the id 100 the body is 2 + 3 + 7 = 12 bytes, and
    // 14 with the outer tag and length. The literal is split around cat because c and a are hex
    // digits and would join the escape before them.
    EXPECT_EQ(sink.frames[0].kind, WsFrame::Kind::binary);
    // ClientMsg{1: InformationRequest{1: 100, 22: SymbolListRequest{1: "cat", 2: 1}}}.
    EXPECT_EQ(sink.frames[0].payload, std::string("\x0a\x0c\x08\x64\xb2\x01\x07\x0a\x03"
                                                  "cat"
                                                  "\x10\x01",
                                                  14));
}

struct CmwRow {
    std::string name;
    // An empty optional in this list stands for the end of the stream, as opposed to a close
    // frame.
    std::vector<session::CqgSessionRead> queued;
    bool deadline_passed;
    std::string outcome;               // "message <user text>" or "err code key message"
    std::vector<std::string> written;  // the pongs' payloads
};

// Goes through the real encoder, so the wait under test has to decode wire bytes to find the text.
session::CqgSessionRead cmw_user_message(std::string text) {
    webapi::ServerMsg message;
    message.user_messages.emplace_back().text = std::move(text);
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_server_msg(message, bytes));
    return WsFrame{WsFrame::Kind::binary,
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

TEST(CqgMetadataExchange, EachWaitEndsAsWhatArrivesSays) {
    const std::string timed_out =
        "err MD2113 MD2113.requestTimedOut CQG metadata request timed out";
    // A close frame's own reason replaces the fixed text, and an empty one falls back on it. The
    // two ff bytes both carry the varint continuation bit, so the first field tag has no end and
    // decoding fails.
    const std::vector<CmwRow> rows = {
        {"a deadline already passed reads nothing", {cmw_user_message("a")}, true, timed_out, {}},
        {"a quiet socket", {}, false, timed_out, {}},
        {"a ping, then the answer",
         {WsFrame{WsFrame::Kind::ping, "p1"}, cmw_user_message("a")},
         false,
         "message a",
         {"p1"}},
        {"a text frame is dropped",
         {WsFrame{WsFrame::Kind::text, "{}"}, cmw_user_message("a")},
         false,
         "message a",
         {}},
        {"a close without reason",
         {WsFrame{WsFrame::Kind::close, ""}},
         false,
         "err MD2113 MD2113.websocketClosed CQG WebAPI closed during metadata request",
         {}},
        {"a close with its reason",
         {WsFrame{WsFrame::Kind::close, "going away"}},
         false,
         "err MD2113 MD2113.websocketClosed going away",
         {}},
        {"the stream's end",
         {std::optional<WsFrame>()},
         false,
         "err MD2113 MD2113.websocketClosed CQG websocket closed during metadata request",
         {}},
        {"an undecodable frame",
         {WsFrame{WsFrame::Kind::binary, "\xff\xff"}},
         false,
         "err AU0108",
         {}},
    };
    for (const CmwRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto clock = std::make_shared<async::VirtualClock>();
        // Time jumps to the next timer once all tasks wait, so the quiet row reaches its 10 s
        // deadline without a real delay.
        clock->set_auto_advance(true);
        async::Runtime rt{async::RuntimeOptions{0, 1, clock, {}}};
        auto [frames_tx, frames_rx] = async::bounded<session::CqgSessionRead>(64);
        // The sender stays alive for the whole iteration. If it were dropped here, the quiet row
        // would meet a closed channel instead of its deadline.
        for (const auto& item : row.queued) (void)frames_tx.try_send(item);
        CmwSink sink;
        const auto start = clock->now();
        const auto deadline = row.deadline_passed ? start : start + std::chrono::seconds(10);
        auto ran = rt.block_on(metadata::await_cqg_metadata_response(deadline, frames_rx, sink));
        // The outer result is the runtime's, the inner one the wait's own; the outer has to hold
        // before the inner is read.
        ASSERT_TRUE(ran);
        std::string outcome;
        if (*ran) {
            outcome = "message " + (*ran)->user_messages.at(0).text;
        } else {
            const auto& error = ran->error();
            outcome = "err " + error.error_code;
            // For a decode error the row fixes just the code, not the key and the text.
            if (error.error_code != "AU0108")
                outcome += " " + error.error_key.value_or("-") + " " + error.error_msg;
        }
        EXPECT_EQ(outcome, row.outcome);
        std::vector<std::string> pongs;
        // Whatever the wait writes has to be a pong, and rows without a ping expect an empty list,
        // so a stray write fails them.
        for (const WsFrame& frame : sink.frames) {
            EXPECT_EQ(frame.kind, WsFrame::Kind::pong);
            pongs.push_back(frame.payload);
        }
        EXPECT_EQ(pongs, row.written);
        // The answer was taken without waiting; only a quiet socket waits out its deadline.
        EXPECT_EQ(clock->now() - start,
                  row.queued.empty() ? std::chrono::seconds(10) : std::chrono::seconds(0));
        // A passed deadline leaves what is queued unread.
        if (row.deadline_passed) {
            EXPECT_TRUE(frames_rx.try_recv());
        }
    }
}

}  // namespace
