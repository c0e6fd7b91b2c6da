// The contract recovery pass over a session's frame queue: every client message it writes is
// decoded as the server would read it (contract metadata requests, symbol resolution requests)
// and answered by the test's responder through the same queue, in virtual time for the
// resolution's 10 s rounds, with a wall clock the test sets for the 5 s request spacing.
#include "adapters/cqg/services/session/order_contract_path.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/cqg_recording_publishers.hpp"
#include "../support/log_capture.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
using sink_ns::WsFrame;

constexpr std::uint64_t kOcpStart = 1'798'545'600'000;

// One information request of a client message as the server read it: a contract metadata
// request ("meta 501") or a symbol resolution request ("resolve EPZ25").
struct OcpRequest {
    std::uint32_t id = 0;
    std::string what;
};

using OcpResponder =
    std::function<std::vector<session::CqgSessionRead>(const std::vector<OcpRequest>& requests)>;

class OcpSink final : public sink_ns::WsSink {
public:
    explicit OcpSink(async::Sender<session::CqgSessionRead>& frames) : frames_(frames) {}
    OcpResponder responder;
    bool fail_next = false;
    std::vector<std::vector<OcpRequest>> messages;  // each client message written

    // The requests of every message written, "meta 501,meta 502" per message, "|" between them.
    std::string written() const {
        std::string out;
        for (const auto& message : messages) {
            if (!out.empty()) out += "|";
            for (std::size_t i = 0; i < message.size(); ++i)
                out += (i > 0 ? "," : "") + message[i].what;
        }
        return out;
    }

protected:
    boost::asio::awaitable<tessaro::Result<void, std::string>> do_send(WsFrame frame) override {
        if (fail_next) {
            fail_next = false;
            co_return tessaro::Err(std::string("broken pipe"));
        }
        const auto* bytes = reinterpret_cast<const std::byte*>(frame.payload.data());
        auto message = webapi::decode_cqg_client_msg(std::span(bytes, frame.payload.size()));
        EXPECT_TRUE(message);
        std::vector<OcpRequest> requests;
        if (message) {
            for (const webapi::InformationRequest& request : message->information_requests) {
                if (request.contract_metadata_request) {
                    requests.push_back(
                        {request.id,
                         "meta " + std::to_string(request.contract_metadata_request->contract_id)});
                } else if (request.symbol_resolution_request) {
                    requests.push_back(
                        {request.id,
                         "resolve " + request.symbol_resolution_request->symbol.value_or("")});
                } else {
                    requests.push_back({request.id, "other"});
                }
            }
        }
        messages.push_back(requests);
        if (responder) {
            for (auto& item : responder(requests)) (void)frames_.try_send(std::move(item));
        }
        co_return tessaro::Ok;
    }
    void do_close() override {}

private:
    async::Sender<session::CqgSessionRead>& frames_;
};

class OcpWallClock final : public async::WallClock {
public:
    std::uint64_t now = kOcpStart;
    std::uint64_t now_unix_ms() const override { return now; }
};

session::CqgSessionRead ocp_message(const webapi::ServerMsg& message) {
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_server_msg(message, bytes));
    return WsFrame{WsFrame::Kind::binary,
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// Answers every resolution request whose candidate starts with `prefix` with contract
// `contract_id`, rejects every other (status 104); metadata requests get no answer.
OcpResponder resolve_when(std::string prefix, std::uint32_t contract_id) {
    return [prefix = std::move(prefix), contract_id](const std::vector<OcpRequest>& requests) {
        webapi::ServerMsg answer;
        for (const OcpRequest& request : requests) {
            if (!request.what.starts_with("resolve ")) continue;
            webapi::InformationReport& report = answer.information_reports.emplace_back();
            report.id = request.id;
            if (!request.what.substr(8).starts_with(prefix)) {
                report.status_code = 104;
                continue;
            }
            auto& resolution = report.symbol_resolution_report.emplace();
            resolution.contract_metadata.contract_id = contract_id;
            resolution.contract_metadata.contract_symbol = "F.US.EPZ25";
            resolution.contract_metadata.correct_price_scale = 0.25;
            resolution.contract_metadata.tick_size = 0.25;
        }
        if (answer.information_reports.empty()) return std::vector<session::CqgSessionRead>{};
        return std::vector<session::CqgSessionRead>{ocp_message(answer)};
    };
}

// An order status of chain `chain` for contract `contract`, carrying its metadata with
// `contract_symbol` when given.
webapi::OrderStatus ocp_status(std::string chain, std::uint32_t contract,
                               std::optional<std::string> contract_symbol = std::nullopt) {
    webapi::OrderStatus status;
    status.chain_order_id = std::move(chain);
    status.account_id = 7;
    status.order.emplace().contract_id = contract;
    if (contract_symbol) {
        webapi::ContractMetadata& metadata = status.contract_metadata.emplace_back();
        metadata.contract_id = contract;
        metadata.contract_symbol = std::move(contract_symbol);
    }
    return status;
}

// A session over the frame queue, as the runtime task lends it to a pass.
struct OcpSession {
    OcpSession() : rt(async::RuntimeOptions{0, 1, clock, {}}) { clock->set_auto_advance(true); }

    // One pass over `statuses` at wall time `at`; its error code, or "ok".
    std::string pass(const std::vector<webapi::OrderStatus>& statuses, std::uint64_t at) {
        wall.now = at;
        auto ran = rt.block_on(session::recover_cqg_order_contracts(
            record, session::CqgRecoveryReads{frames_rx, ids}, statuses));
        EXPECT_TRUE(ran);
        if (!ran) return "not run";
        return *ran ? std::string("ok") : ran->error().error_key.value_or(ran->error().error_code);
    }

    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt;
    std::pair<async::Sender<session::CqgSessionRead>, async::Receiver<session::CqgSessionRead>>
        frames = async::bounded<session::CqgSessionRead>(64);
    async::Receiver<session::CqgSessionRead>& frames_rx = frames.second;
    OcpSink sink{frames.first};
    session::CqgSessionCaches caches;
    const session::CqgSessionSubjects subjects;
    OcpWallClock wall;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    tessaro_test::RecordingCqgPublishers publishers;
    session::CqgSessionRecord record{sink,     "cqg-1", "ann",      std::nullopt, wall, nullptr,
                                     subjects, caches,  publishers, feed,         store};
    std::atomic<std::uint32_t> ids{100};

    // The order batches handed to the publisher with statuses in them (the messages read while
    // resolving go through the handler too, with none).
    std::vector<std::string> order_batches() const {
        std::vector<std::string> out;
        for (const std::string& call : publishers.calls)
            if (call.starts_with("orders ") && !call.starts_with("orders 0/")) out.push_back(call);
        return out;
    }
};

// An unknown contract without metadata in its status: asked for at once, not again 1 s later,
// again 5 s after the last request, five times in all, then never; each request one message
// naming the contract under a fresh request id.
TEST(CqgContractRecovery, MetadataRequestsFollowTheThrottleOverTime) {
    struct Step {
        std::int64_t after_ms;  // since the start
        bool requested;
    };
    const std::vector<Step> timeline = {{0, true},     {1000, false},  {5000, true},
                                        {9999, false}, {10000, true},  {15000, true},
                                        {20000, true}, {25000, false}, {600000, false}};
    OcpSession s;
    const std::vector<webapi::OrderStatus> statuses = {ocp_status("c1", 501)};
    std::size_t sent = 0;
    for (const Step& step : timeline) {
        SCOPED_TRACE(step.after_ms);
        EXPECT_EQ(s.pass(statuses, kOcpStart + step.after_ms), "ok");
        if (step.requested) ++sent;
        ASSERT_EQ(s.sink.messages.size(), sent);
        if (step.requested) {
            EXPECT_EQ(s.sink.messages.back().size(), 1U);
        }
    }
    EXPECT_EQ(s.sink.written(), "meta 501|meta 501|meta 501|meta 501|meta 501");
    std::uint32_t next = 100;
    for (const auto& message : s.sink.messages) EXPECT_EQ(message[0].id, next++);
    EXPECT_EQ(s.caches.contract_metadata_requests.at(501),
              (session::CqgMetadataRequestState{static_cast<std::int64_t>(kOcpStart) + 20000, 5}));
}

// Odd clocks and writes: a clock before the epoch stamps 0, which never holds a request back,
// and five are still the end; a failed write counts nothing, so the next pass asks at once; a
// contract three statuses name is asked for once, with another unknown one in the same message.
TEST(CqgContractRecovery, ZeroClockFailedWritesAndSharedContracts) {
    {
        OcpSession s;
        const std::vector<webapi::OrderStatus> statuses = {ocp_status("c1", 501)};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(s.pass(statuses, 0), "ok");
        EXPECT_EQ(s.sink.messages.size(), 5U);
        EXPECT_EQ(s.caches.contract_metadata_requests.at(501),
                  (session::CqgMetadataRequestState{0, 5}));
    }
    {
        OcpSession s;
        const std::vector<webapi::OrderStatus> statuses = {ocp_status("c1", 501)};
        s.sink.fail_next = true;
        EXPECT_EQ(s.pass(statuses, kOcpStart), "WS0002");
        EXPECT_EQ(s.caches.contract_metadata_requests.at(501),
                  (session::CqgMetadataRequestState{0, 0}));
        EXPECT_EQ(s.pass(statuses, kOcpStart + 1), "ok");
        EXPECT_EQ(s.sink.written(), "meta 501");
    }
    {
        OcpSession s;
        EXPECT_EQ(s.pass({ocp_status("c1", 501), ocp_status("c2", 501), ocp_status("c3", 501),
                          ocp_status("c4", 502)},
                         kOcpStart),
                  "ok");
        EXPECT_EQ(s.sink.written(), "meta 501,meta 502");
    }
}

// The pass's lines: started with every unresolved pair counted (one contract in three statuses
// is 3), the requests sent, the deferral while no canonical symbol can be derived; a pass over
// resolved contracts only, or over nothing, writes no line at all.
TEST(CqgContractRecovery, ThePassWritesItsLines) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("info", [] {
            OcpSession s;
            EXPECT_EQ(s.pass({ocp_status("c1", 501), ocp_status("c2", 501), ocp_status("c3", 501),
                              ocp_status("c4", 502)},
                             kOcpStart),
                      "ok");
            tessaro::adapters::cqg::domain::metadata::CqgResolvedContract known;
            known.cqg_contract_id = 9;
            known.canonical_symbol = "CME\\EP\\202512";
            s.caches.contracts.contracts_by_id.emplace(9, known);
            EXPECT_EQ(s.pass({ocp_status("c9", 9)}, kOcpStart + 1), "ok");
            EXPECT_EQ(s.pass({}, kOcpStart + 2), "ok");
        });
        EXPECT_NE(log.find("CQG contract recovery pass started broker_instance=cqg-1 "
                           "username=\"ann\" statuses=4 unresolved_contracts=4\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("CQG missing contract metadata requests sent broker_instance=cqg-1 "
                           "username=\"ann\" missing_contract_count=2 contract_ids=[501, 502]\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("CQG contract recovery deferred: no canonical symbols ready "
                           "broker_instance=cqg-1 username=\"ann\" unresolved_contracts=4\n"),
                  std::string::npos)
            << log;
        std::size_t lines = 0;
        for (const char c : log) lines += c == '\n' ? 1 : 0;
        EXPECT_EQ(lines, 3U) << log;
    });
}

// A status carrying its contract's symbol before any exchange is known for its root: neither
// asked for nor planned (deferred); once the product list knows the root, the next pass resolves
// it, caches it and publishes the chain's order again.
TEST(CqgContractRecovery, DeferredUntilTheProductListThenResolvedAndRepublished) {
    OcpSession s;
    s.sink.responder = resolve_when("CME", 501);
    const std::vector<webapi::OrderStatus> statuses = {ocp_status("c1", 501, "F.US.EPZ25")};
    s.caches.cached_order_statuses.emplace("7:c1", statuses[0]);
    EXPECT_EQ(s.pass(statuses, kOcpStart), "ok");
    EXPECT_EQ(s.sink.written(), "");
    EXPECT_TRUE(s.order_batches().empty());

    s.caches.products.emplace("CME\\EP", ozmira_shared::nats::nats_payload::Product{});
    EXPECT_EQ(s.pass(statuses, kOcpStart + 1), "ok");
    ASSERT_EQ(s.sink.messages.size(), 1U);
    EXPECT_TRUE(s.sink.messages[0][0].what.starts_with("resolve CME")) << s.sink.written();
    ASSERT_TRUE(s.caches.contracts.contracts_by_id.contains(501));
    EXPECT_EQ(s.caches.contracts.contracts_by_id.at(501).canonical_symbol, "CME\\EP\\202512");
    EXPECT_TRUE(s.caches.resolution_attempted_contract_ids.empty());
    EXPECT_EQ(s.order_batches(), (std::vector<std::string>{"orders 1/0"}));
    // Resolved: a later pass over the same status has nothing to do.
    EXPECT_EQ(s.pass(statuses, kOcpStart + 2), "ok");
    EXPECT_EQ(s.sink.messages.size(), 1U);
}

// Two exchanges known for the root, and CQG knows the contract under one of them only: the
// wrong guess fails on its own and the right one still resolves the contract.
TEST(CqgContractRecovery, OneWrongExchangeGuessDoesNotCondemnTheRightOne) {
    OcpSession s;
    s.sink.responder = resolve_when("CME", 501);
    s.caches.products.emplace("CME\\EP", ozmira_shared::nats::nats_payload::Product{});
    s.caches.products.emplace("XEUR\\EP", ozmira_shared::nats::nats_payload::Product{});
    const std::vector<webapi::OrderStatus> statuses = {ocp_status("c1", 501, "F.US.EPZ25")};
    s.caches.cached_order_statuses.emplace("7:c1", statuses[0]);
    EXPECT_EQ(s.pass(statuses, kOcpStart), "ok");
    ASSERT_TRUE(s.caches.contracts.contracts_by_id.contains(501));
    EXPECT_EQ(s.caches.contracts.contracts_by_id.at(501).canonical_symbol, "CME\\EP\\202512");
    EXPECT_FALSE(s.caches.contracts.contracts_by_symbol.contains("XEUR\\EP\\202512"));
    EXPECT_EQ(s.order_batches(), (std::vector<std::string>{"orders 1/0"}));
}

// CQG's answer settles a contract for the session: every candidate rejected, it is never planned
// again. The socket's silence does not: the pass fails, the contract is not tried again 1 s
// later, but 5 s after the failure it is, and resolves.
TEST(CqgContractRecovery, AnAnswerMarksForGoodAQuietSocketOnlyDefers) {
    const std::vector<webapi::OrderStatus> statuses = {ocp_status("c1", 501, "F.US.EPZ25")};
    {
        OcpSession s;
        s.sink.responder = resolve_when("nothing matches", 501);
        s.caches.products.emplace("CME\\EP", ozmira_shared::nats::nats_payload::Product{});
        EXPECT_EQ(s.pass(statuses, kOcpStart), "ok");
        const std::size_t written = s.sink.messages.size();
        EXPECT_GT(written, 0U);
        EXPECT_EQ(s.pass(statuses, kOcpStart + 60'000), "ok");
        EXPECT_EQ(s.sink.messages.size(), written);
        EXPECT_TRUE(s.caches.resolution_attempted_contract_ids.contains(501));
        EXPECT_FALSE(s.caches.contracts.contracts_by_id.contains(501));
    }
    {
        OcpSession s;
        s.caches.products.emplace("CME\\EP", ozmira_shared::nats::nats_payload::Product{});
        s.caches.cached_order_statuses.emplace("7:c1", statuses[0]);
        EXPECT_EQ(s.pass(statuses, kOcpStart), "MD2105.batchTimedOut");
        EXPECT_EQ(s.sink.messages.size(), 1U);
        s.sink.responder = resolve_when("CME", 501);
        EXPECT_EQ(s.pass(statuses, kOcpStart + 1000), "ok");
        EXPECT_EQ(s.sink.messages.size(), 1U) << "not tried again within 5 s";
        EXPECT_EQ(s.pass(statuses, kOcpStart + 5000), "ok");
        EXPECT_EQ(s.sink.messages.size(), 2U);
        EXPECT_TRUE(s.caches.contracts.contracts_by_id.contains(501));
        EXPECT_TRUE(s.caches.resolution_retries.empty());
        EXPECT_EQ(s.order_batches(), (std::vector<std::string>{"orders 1/0"}));
    }
}

}  // namespace
