// CQG symbol resolution over a session's frame queue: each round's client message is decoded as
// the server would read it and answered by the row's responder through the same queue, in
// virtual time for the 10 s round deadline.
#include "adapters/cqg/services/session/symbol_resolution.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/async/async.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace connection = tessaro::adapters::cqg::api::connection;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
using sink_ns::WsFrame;

// The rows need this symbol to have at least two candidates: the ones that fail the first attempt
// expect a second round to resolve it.
constexpr std::string_view kCsrEs = "CME\\ES\\202603";

// One request of a round as the server read it.
struct CsrRequest {
    std::uint32_t id = 0;
    // Left empty when the request carries no symbol resolution or no symbol, which the table
    // test's check for a non-empty candidate then reports.
    std::string candidate;
    std::string mode;  // field 2 of the symbol resolution request
};

// What the server sends back after round `round` (from 0): the frames, in order.
using CsrResponder =
    std::function<std::vector<session::CqgSessionRead>(int round, const std::vector<CsrRequest>&)>;

// Stands in for the server on the write side. The answers to a client message are queued inside
// do_send, before the write completes, so the resolver finds them waiting when it turns to reading
// and no second task or thread is needed.
class CsrSink final : public sink_ns::WsSink {
public:
    // The sender is held by reference, so it has to outlive the sink; the tests declare the queue
    // first for that reason.
    CsrSink(async::Sender<session::CqgSessionRead>& frames, CsrResponder responder)
        : frames_(frames), responder_(std::move(responder)) {}
    std::vector<std::vector<CsrRequest>> rounds;
    std::vector<std::string> payloads;  // each round's client message as written

protected:
    boost::asio::awaitable<tessaro::Result<void, std::string>> do_send(WsFrame frame) override {
        const auto* bytes = reinterpret_cast<const std::byte*>(frame.payload.data());
        auto message = webapi::decode_cqg_client_msg(std::span(bytes, frame.payload.size()));
        // EXPECT and not ASSERT, because ASSERT_TRUE expands to a plain return, which a coroutine
        // may not contain. A message that does not decode is still recorded, as a round without
        // requests.
        EXPECT_TRUE(message);
        std::vector<CsrRequest> requests;
        if (message) {
            for (const webapi::InformationRequest& request : message->information_requests) {
                const auto& resolution = request.symbol_resolution_request;
                requests.push_back({request.id, resolution ? resolution->symbol.value_or("") : "",
                                    resolution ? resolution->field_2.value_or("") : ""});
            }
        }
        // Recorded before the responder runs, so that the size less one is the round's number: the
        // first message makes the size 1 and the round 0.
        rounds.push_back(requests);
        payloads.push_back(frame.payload);
        // The responders here return at most two items a round and the queue holds 64, so the
        // result of try_send is dropped.
        for (auto& item : responder_(static_cast<int>(rounds.size()) - 1, requests))
            (void)frames_.try_send(std::move(item));
        // The write itself succeeds whatever the answers are, so an error a row expects can only
        // come from the resolver's own checks or from what it reads.
        co_return tessaro::Ok;
    }
    void do_close() override {}

private:
    async::Sender<session::CqgSessionRead>& frames_;
    CsrResponder responder_;
};

class CsrClock final : public async::WallClock {
public:
    // A fixed time: the round deadline is measured on the runtime's virtual clock, not on this
    // one.
    std::uint64_t now_unix_ms() const override { return 1'798'545'600'000; }
};

// Encodes the message to the bytes a socket would deliver, so the resolver's own decoding is part
// of what is tested. The string is built with an explicit length because encoded bytes may include
// zeros.
session::CqgSessionRead csr_message(const webapi::ServerMsg& message) {
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_server_msg(message, bytes));
    return WsFrame{WsFrame::Kind::binary,
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// A successful answer to request `id`. With `deleted` set it still carries full metadata, yet the
// resolver has to treat the contract as expired and move to the next candidate.
webapi::InformationReport csr_resolved(std::uint32_t id, std::uint32_t contract_id,
                                       bool deleted = false) {
    webapi::InformationReport report;
    report.id = id;
    auto& resolution = report.symbol_resolution_report.emplace();
    resolution.contract_metadata.contract_id = contract_id;
    // The same text whichever symbol was asked for. The expected outcomes name the caller's symbol
    // instead, which shows that the canonical symbol is taken from the request and not from this
    // field.
    resolution.contract_metadata.contract_symbol = "F.US.EPH26";
    resolution.contract_metadata.correct_price_scale = 0.25;
    resolution.contract_metadata.tick_size = 0.25;
    if (deleted) resolution.deleted = true;
    return report;
}

// A failed answer: the status code is what ends the attempt. A report with neither a code nor a
// resolution leaves the attempt open, as the row with the bare report shows.
webapi::InformationReport csr_rejected(std::uint32_t id) {
    webapi::InformationReport report;
    report.id = id;
    report.status_code = 104;
    return report;
}

// One message holding `reports`.
std::vector<session::CqgSessionRead> csr_reports(std::vector<webapi::InformationReport> reports) {
    // All the reports travel in one frame, so a row that needs the resolver to read twice has to
    // join the results of two calls.
    webapi::ServerMsg message;
    message.information_reports = std::move(reports);
    return {csr_message(message)};
}

struct CsrRow {
    std::string name;
    std::vector<std::string> symbols;
    CsrResponder responder;
    std::string outcome;  // "ok symbol#contract ..." or "err code key message"
    std::size_t rounds;   // client messages written
};

// Flattens either result into one line, so that a row states its whole ending as a string.
// Contracts keep the order of the result: two of them give "ok A#77 B#88", and none gives just
// "ok". A missing error key shows as "-".
std::string csr_outcome(
    const tessaro::Result<
        std::vector<tessaro::adapters::cqg::domain::metadata::CqgResolvedContract>>& result) {
    if (!result) {
        const auto& error = result.error();
        return "err " + error.error_code + " " + error.error_key.value_or("-") + " " +
               error.error_msg;
    }
    std::string out = "ok";
    for (const auto& contract : *result)
        out += " " + contract.canonical_symbol + "#" + std::to_string(contract.cqg_contract_id);
    return out;
}

TEST(CqgSymbolResolution, EachRowEndsAsItsAnswersSay) {
    // Answers with no frame at all. In the quiet socket row the resolver is left waiting until the
    // deadline, and that ends the whole call after one round, although further candidates remain.
    const auto nothing = [](int, const std::vector<CsrRequest>&) {
        return std::vector<session::CqgSessionRead>{};
    };
    const auto reject_always = [](int, const std::vector<CsrRequest>& requests) {
        std::vector<webapi::InformationReport> reports;
        for (const auto& request : requests) reports.push_back(csr_rejected(request.id));
        return csr_reports(reports);
    };
    // The first two rows expect no client message. In the second, the valid symbol listed first is
    // not sent either, so candidates have to be checked for the whole list before anything is
    // written.
    const std::vector<CsrRow> rows = {
        {"an empty list", {}, nothing, "ok", 0},
        {"the second symbol without candidates",
         {std::string(kCsrEs), ""},
         nothing,
         "err MD2104 MD2104.noCandidates CQG symbol resolution has no candidates for ''",
         0},
        {"the first candidate rejected, the second resolved",
         {std::string(kCsrEs)},
         [](int round, const std::vector<CsrRequest>& requests) {
             // The answer has to repeat the id of the current round's request, as the second
             // candidate goes out under a new one.
             if (round == 0) return csr_reports({csr_rejected(requests[0].id)});
             return csr_reports({csr_resolved(requests[0].id, 77)});
         },
         "ok CME\\ES\\202603#77",
         2},
        // Every candidate tried once, in turn; the last one's error ends the call.
        {"every candidate rejected",
         {std::string(kCsrEs)},
         reject_always,
         "err MD2104 MD2104.requestFailed CQG symbol resolution failed for 'CME\\ES\\202603'",
         tessaro::adapters::cqg::domain::marketdata::build_cqg_symbol_candidates(kCsrEs).size()},
        {"an expired contract, then the next candidate",
         {std::string(kCsrEs)},
         [](int round, const std::vector<CsrRequest>& requests) {
             // The contract id depends on the round: round 0 returns 70 marked as deleted, round 1
             // returns 71. An outcome of #71 therefore proves that the expired contract was
             // discarded.
             return csr_reports({csr_resolved(requests[0].id, 70 + round, round == 0)});
         },
         "ok CME\\ES\\202603#71",
         2},
        {"a success without its report, then the answer",
         {std::string(kCsrEs)},
         [](int, const std::vector<CsrRequest>& requests) {
             // Neither a status code nor a resolution is set, so this report must not settle the
             // attempt, either way.
             webapi::InformationReport bare;
             bare.id = requests[0].id;
             auto out = csr_reports({bare});
             auto more = csr_reports({csr_resolved(requests[0].id, 77)});
             // Kept as a second message, so the resolver has to go on reading within the same
             // round; the row expects a single client message.
             out.push_back(std::move(more[0]));
             return out;
         },
         "ok CME\\ES\\202603#77",
         1},
        {"a second answer for one id changes nothing",
         {std::string(kCsrEs)},
         [](int, const std::vector<CsrRequest>& requests) {
             // Both reports sit in one message, the success first. The rejection that follows must
             // neither undo it nor start another round.
             return csr_reports({csr_resolved(requests[0].id, 77), csr_rejected(requests[0].id)});
         },
         "ok CME\\ES\\202603#77",
         1},
        {"a symbol given twice",
         {std::string(kCsrEs), std::string(kCsrEs)},
         [](int, const std::vector<CsrRequest>& requests) {
             // Equal symbols are not merged: each has its own request and id in the same round,
             // and each has its own place in the result.
             return csr_reports(
                 {csr_resolved(requests[0].id, 77), csr_resolved(requests[1].id, 77)});
         },
         "ok CME\\ES\\202603#77 CME\\ES\\202603#77",
         1},
        {"a quiet socket",
         {std::string(kCsrEs)},
         nothing,
         "err MD2105 MD2105.batchTimedOut CQG symbol resolution batch timed out",
         1},
        {"a close without reason",
         {std::string(kCsrEs)},
         [](int, const std::vector<CsrRequest>&) {
             // A close frame and the end of the stream share an error key but differ in their
             // message, which is how this row and the next tell the two paths apart.
             return std::vector<session::CqgSessionRead>{WsFrame{WsFrame::Kind::close, ""}};
         },
         "err MD2105 MD2105.websocketClosed CQG WebAPI closed while resolving symbols",
         1},
        {"the stream's end",
         {std::string(kCsrEs)},
         [](int, const std::vector<CsrRequest>&) {
             // An empty optional, not an empty frame, is what marks the end of the stream in the
             // queue.
             return std::vector<session::CqgSessionRead>{std::optional<WsFrame>()};
         },
         "err MD2105 MD2105.websocketClosed CQG websocket closed during batch symbol resolution",
         1},
    };
    for (const CsrRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto clock = std::make_shared<async::VirtualClock>();
        // Lets virtual time move on by itself, so the quiet socket row reaches its 10 s deadline
        // without a real wait.
        clock->set_auto_advance(true);
        async::Runtime rt{async::RuntimeOptions{0, 1, clock, {}}};
        auto [frames_tx, frames_rx] = async::bounded<session::CqgSessionRead>(64);
        CsrSink sink(frames_tx, row.responder);
        // State is built anew for each row, so a contract resolved in one row cannot answer for
        // the next.
        session::CqgSessionCaches caches;
        const session::CqgSessionSubjects subjects;
        CsrClock wall;
        async::SteadyClock steady;
        tessaro::state::accounts::account_state::AccountStateStore store{steady};
        tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
        connection::NoCqgServerMsgPublishers publishers;
        session::CqgSessionRecord record{sink,     "cqg-1", "ann",      std::nullopt, wall, nullptr,
                                         subjects, caches,  publishers, feed,         store};
        std::atomic<std::uint32_t> ids{100};
        auto ran =
            rt.block_on(session::resolve_cqg_symbols_batch(record, frames_rx, ids, row.symbols));
        // Two results are nested: the outer one is block_on's and must hold, the inner one is the
        // resolver's and may be the error the row expects.
        ASSERT_TRUE(ran);
        EXPECT_EQ(csr_outcome(*ran), row.outcome);
        ASSERT_EQ(sink.rounds.size(), row.rounds);
        // Every attempt a fresh id, consecutive from the counter, each asking for a future ("F").
        std::uint32_t next = 100;
        for (const auto& round : sink.rounds) {
            for (const CsrRequest& request : round) {
                // The count runs on across rounds and does not restart: two rounds of one request
                // use 100 and 101 and leave the counter at 102. A row that writes nothing leaves
                // it at 100.
                EXPECT_EQ(request.id, next++);
                EXPECT_EQ(request.mode, "F");
                EXPECT_FALSE(request.candidate.empty());
            }
        }
        EXPECT_EQ(ids.load(), next);
    }
}

// Hands every message on; the first one's handling takes 11 s of the test's clock.
class CsrSlowPublishers final : public connection::CqgServerMsgPublishers {
public:
    explicit CsrSlowPublishers(async::VirtualClock& clock) : clock_(clock) {}
    std::size_t messages = 0;

    void log_order_snapshot_progress(const connection::CqgServerMsgContext&,
                                     const std::vector<webapi::OrderStatus>&,
                                     const std::vector<webapi::TradeSnapshotCompletion>&) override {
    }
    asio::awaitable<void> publish_order_events(
        const connection::CqgServerMsgContext&, const std::vector<webapi::OrderStatus>&,
        const std::vector<webapi::OrderRequestReject>&) override {
        co_return;
    }
    asio::awaitable<void> publish_trade_fills(const connection::CqgServerMsgContext&,
                                              const std::vector<webapi::OrderStatus>&) override {
        co_return;
    }
    // Called while the resolver is handling a message it has read, so the clock jumps in the
    // middle of a round and not while the resolver waits on the queue.
    asio::awaitable<void> publish_market_data(const connection::CqgServerMsgContext&,
                                              const webapi::ServerMsg&) override {
        // Only the first call moves the clock, by 11 s against a deadline of 10 s. The next round,
        // with a deadline of its own, then has its answer handled in time.
        if (messages++ == 0) clock_.advance(std::chrono::seconds(11));
        co_return;
    }

private:
    async::VirtualClock& clock_;
};

// One round's message, written by hand from the field numbers: ClientMsg{1: InformationRequest{
// 1: the id, 4: SymbolResolutionRequest{1: the candidate, 2: "F"}}}, nothing else.
TEST(CqgSymbolResolution, ARoundIsOneClientMessageOfField4Requests) {
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    async::Runtime rt{async::RuntimeOptions{0, 1, clock, {}}};
    auto [frames_tx, frames_rx] = async::bounded<session::CqgSessionRead>(64);
    CsrSink sink(frames_tx, [](int, const std::vector<CsrRequest>& requests) {
        return csr_reports({csr_resolved(requests[0].id, 77)});
    });
    session::CqgSessionCaches caches;
    const session::CqgSessionSubjects subjects;
    CsrClock wall;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    connection::NoCqgServerMsgPublishers publishers;
    session::CqgSessionRecord record{sink,     "cqg-1", "ann",      std::nullopt, wall, nullptr,
                                     subjects, caches,  publishers, feed,         store};
    std::atomic<std::uint32_t> ids{100};
    auto ran = rt.block_on(
        session::resolve_cqg_symbols_batch(record, frames_rx, ids, {std::string(kCsrEs)}));
    ASSERT_TRUE(ran && *ran);
    ASSERT_EQ(sink.payloads.size(), 1U);
    // The candidate is taken from the decoded request, so the test fixes the framing around it and
    // not how candidates are spelled.
    const std::string candidate = sink.rounds[0][0].candidate;
    // Keeps each length below within one byte, since a protobuf varint needs a second byte from
    // 128 on. A candidate of 99 bytes makes a resolution of 104 and a request of 108.
    ASSERT_LT(candidate.size(), 100U);
    // A tag is the field number times 8 plus the wire type, 2 for length-delimited: 0x0a is field
    // 1 and 0x12 is field 2. "F" is a separate literal because "\x01F" would be read as the single
    // byte 0x1F.
    const std::string resolution =
        std::string("\x0a") + static_cast<char>(candidate.size()) + candidate + "\x12\x01" + "F";
    // 0x08 is field 1 as a varint and 0x64 is 100, the counter's first id, so this line depends on
    // where `ids` starts. 0x22 is field 4, length-delimited.
    const std::string request =
        std::string("\x08\x64\x22") + static_cast<char>(resolution.size()) + resolution;
    const std::string message = std::string("\x0a") + static_cast<char>(request.size()) + request;
    // Comparing whole payloads also catches an extra field, which the decoded view in CsrSink
    // would pass over.
    EXPECT_EQ(sink.payloads[0], message);
}

// Market data keeps coming, the answer never does: at the deadline the attempt fails alone
// (the per-attempt timeout) and the next candidate is tried; a single-candidate run would end
// with that error.
TEST(CqgSymbolResolution, ABusySocketFailsOnlyTheUnansweredAttempt) {
    auto clock = std::make_shared<async::VirtualClock>();
    // Auto-advance stays off here, so time moves only when the publisher advances it and the
    // deadline passes at a known point: during the first message.
    async::Runtime rt{async::RuntimeOptions{0, 1, clock, {}}};
    auto [frames_tx, frames_rx] = async::bounded<session::CqgSessionRead>(64);
    CsrSink sink(frames_tx, [&](int round, const std::vector<CsrRequest>& requests) {
        if (round == 0) {
            // Something unrelated, whose handling takes the round past its deadline.
            webapi::ServerMsg unrelated;
            unrelated.user_messages.emplace_back().text = "hello";
            return std::vector<session::CqgSessionRead>{csr_message(unrelated)};
        }
        // Reached only if the resolver writes again after the missed deadline, which is the
        // behaviour under test.
        return csr_reports({csr_resolved(requests[0].id, 77)});
    });
    session::CqgSessionCaches caches;
    const session::CqgSessionSubjects subjects;
    CsrClock wall;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    CsrSlowPublishers publishers(*clock);
    session::CqgSessionRecord record{sink,     "cqg-1", "ann",      std::nullopt, wall, nullptr,
                                     subjects, caches,  publishers, feed,         store};
    std::atomic<std::uint32_t> ids{100};
    auto ran = rt.block_on(
        session::resolve_cqg_symbols_batch(record, frames_rx, ids, {std::string(kCsrEs)}));
    // One is the unrelated message of round 0, the other the answer of round 1: messages read
    // while resolving still go to the publishers, even the one that outlasts the deadline.
    EXPECT_EQ(publishers.messages, 2U);  // both messages handed on
    ASSERT_TRUE(ran);
    EXPECT_EQ(csr_outcome(*ran), "ok CME\\ES\\202603#77");
    ASSERT_EQ(sink.rounds.size(), 2U);
    // The second round has to move on to another candidate, not ask for the unanswered one again.
    EXPECT_NE(sink.rounds[0][0].candidate, sink.rounds[1][0].candidate);
}

}  // namespace

namespace {

// Settled each on its own: the symbol CQG rejects every time, and the one without candidates,
// come back with their errors; the other comes back resolved.
TEST(CqgSymbolResolution, EachOnItsOwnAFailingSymbolLeavesTheOthersResolved) {
    const std::string nq = "CME\\NQ\\202603";
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    async::Runtime rt{async::RuntimeOptions{0, 1, clock, {}}};
    auto [frames_tx, frames_rx] = async::bounded<session::CqgSessionRead>(64);
    // The answer depends on the candidate's text and not on the round, so the ES symbol is
    // rejected until its candidates run out, while the NQ one is resolved the first time it is
    // asked for.
    CsrSink sink(frames_tx, [](int, const std::vector<CsrRequest>& requests) {
        std::vector<webapi::InformationReport> reports;
        for (const CsrRequest& request : requests) {
            // The first request of a round is always the ES symbol's, as long as it is pending.
            if (request.candidate.find("NQ") != std::string::npos) {
                reports.push_back(csr_resolved(request.id, 88));
            } else {
                reports.push_back(csr_rejected(request.id));
            }
        }
        return csr_reports(reports);
    });
    session::CqgSessionCaches caches;
    const session::CqgSessionSubjects subjects;
    CsrClock wall;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    connection::NoCqgServerMsgPublishers publishers;
    session::CqgSessionRecord record{sink,     "cqg-1", "ann",      std::nullopt, wall, nullptr,
                                     subjects, caches,  publishers, feed,         store};
    std::atomic<std::uint32_t> ids{100};
    auto ran = rt.block_on(
        session::resolve_cqg_symbols_each(record, frames_rx, ids, {std::string(kCsrEs), "", nq}));
    ASSERT_TRUE(ran);
    // Failed symbols do not fail the call here, unlike in resolve_cqg_symbols_batch: each error is
    // kept in the outcome of its own symbol.
    ASSERT_TRUE(*ran);
    std::vector<std::string> outcomes;
    for (const session::CqgSymbolOutcome& outcome : **ran) {
        // The symbol is part of each line because the outcomes do not come in the order of the
        // input.
        outcomes.push_back(outcome.symbol + " " +
                           (outcome.contract
                                ? "#" + std::to_string(outcome.contract->cqg_contract_id)
                                : outcome.contract.error().error_key.value_or("-")));
    }
    // The outcomes stand in the order they were settled: the symbol without candidates needs no
    // round, NQ is resolved in the first, and ES, given first, comes last because each of its
    // candidates has to be rejected.
    EXPECT_EQ(outcomes, (std::vector<std::string>{" MD2104.noCandidates", nq + " #88",
                                                  std::string(kCsrEs) + " MD2104.requestFailed"}));
}

}  // namespace
