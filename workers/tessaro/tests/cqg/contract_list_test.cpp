// CQG contract loads over a session's frame queue: each symbol list request is decoded as the
// server would read it and answered from a small symbol tree (categories, product roots,
// security nodes, contract leaves) through the same queue, by the request's id, in virtual time
// for the reply deadlines.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/cqg/services/metadata/contracts.hpp"
#include "adapters/cqg/services/session/cqg_requests.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "cqg_sim.hpp"
#include "infra/transport/ws_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace contracts = tessaro::adapters::cqg::services::metadata::contracts;
namespace connection = tessaro::adapters::cqg::api::connection;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
using contracts::CqgProductCategoryMapping;
using contracts::CqgProductCategoryMappings;
using sink_ns::WsFrame;

// One symbol list request as the server read it; `node` is "cat:<category>" or "parent:<id>".
struct CclRequest {
    std::uint32_t id = 0;
    std::string node;
    // Copied from the decoded request as it is, so that the test can tell an absent depth from a
    // wrong one.
    std::optional<std::uint32_t> depth;
};

// The frames the server sends back for one request.
using CclResponder = std::function<std::vector<session::CqgSessionRead>(const CclRequest&)>;

// Plays the server inside the send call: it decodes the frame, notes the request and puts the
// responder's frames into the queue the load reads from. The replies are therefore already queued
// when the send returns, and no second task is needed.
class CclSink final : public sink_ns::WsSink {
public:
    CclSink(async::Sender<session::CqgSessionRead>& frames, CclResponder responder)
        : frames_(frames), responder_(std::move(responder)) {}
    std::vector<CclRequest> requests;

protected:
    asio::awaitable<tessaro::Result<void, std::string>> do_send(WsFrame frame) override {
        const auto* bytes = reinterpret_cast<const std::byte*>(frame.payload.data());
        auto message = webapi::decode_cqg_client_msg(std::span(bytes, frame.payload.size()));
        EXPECT_TRUE(message);
        // A frame that does not decode fails the test but is reported as sent, so the load goes on
        // without an answer instead of ending on a transport error.
        if (!message) co_return tessaro::Ok;
        for (const webapi::InformationRequest& request : message->information_requests) {
            EXPECT_TRUE(request.symbol_list_request);
            // An EXPECT does not stop the function, so this guard is needed before the request is
            // dereferenced.
            if (!request.symbol_list_request) continue;
            const webapi::SymbolListRequest& list = *request.symbol_list_request;
            // A root request names one category; the others one parent and no category.
            CclRequest read{request.id, "", list.field_2};
            if (!list.field_1.empty()) {
                EXPECT_EQ(list.field_1.size(), 1U);
                EXPECT_FALSE(list.field_3);
                read.node = "cat:" + list.field_1[0];
            } else {
                // A request with neither category nor parent is noted as "parent:?", which is a
                // key of none of the trees and shows up plainly in the list of nodes.
                read.node = "parent:" + list.field_3.value_or("?");
            }
            // Noted before the responder runs, so requests that get no answer are listed too.
            requests.push_back(read);
            // The result is dropped because the queue holds 64 frames and the responders here
            // return at most three per request.
            for (auto& item : responder_(read)) (void)frames_.try_send(std::move(item));
        }
        co_return tessaro::Ok;
    }
    void do_close() override {}

private:
    // Refers to the sender in the bench's channel, which has to outlive the sink.
    async::Sender<session::CqgSessionRead>& frames_;
    CclResponder responder_;
};

// Counts the messages the session's own handling saw.
class CclPublishers final : public connection::CqgServerMsgPublishers {
public:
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
    asio::awaitable<void> publish_market_data(const connection::CqgServerMsgContext&,
                                              const webapi::ServerMsg&) override {
        // The one hook that counts. The tests take one call of it as one server message handled,
        // whatever the message holds.
        ++messages;
        co_return;
    }
};

class CclClock final : public async::WallClock {
public:
    // A constant, so anything that reads the wall clock gets the same time on every run.
    std::uint64_t now_unix_ms() const override { return 1'798'545'600'000; }
};

// The flag attaches an empty product metadata record. Its mere presence is what makes a root
// eligible in the walk, as the rows with R0 and R1 show.
webapi::Symbol ccl_node(std::string id, std::string name, bool product_metadata = false) {
    webapi::Symbol symbol;
    symbol.id = std::move(id);
    symbol.name = std::move(name);
    if (product_metadata) symbol.product_metadata.emplace();
    return symbol;
}

// A contract leaf whose title names its month.
webapi::Symbol ccl_leaf(std::string code, std::string title) {
    // The code serves as node id, node name and contract symbol alike; the month comes from the
    // title, so "Silver, March 2026" is expected as 202603.
    webapi::Symbol symbol = ccl_node(code, code);
    webapi::ContractMetadata& metadata = symbol.contract_metadata.emplace();
    metadata.contract_symbol = code;
    metadata.title = std::move(title);
    metadata.tick_size = 1.0;
    return symbol;
}

// Leaving complete unset differs from false: a report without the flag ends the list, while false
// announces more reports for the same id.
webapi::InformationReport ccl_report(std::uint32_t id, std::vector<webapi::Symbol> symbols,
                                     std::optional<bool> complete = std::nullopt) {
    webapi::InformationReport report;
    report.id = id;
    report.symbol_list_report.emplace().symbols = std::move(symbols);
    report.is_report_complete = complete;
    return report;
}

// Carries a status but no symbol list. Some rows use it with status 0 to get a report that is
// neither a failure nor a list.
webapi::InformationReport ccl_failed(std::uint32_t id, std::uint32_t status,
                                     std::optional<std::string> text) {
    webapi::InformationReport report;
    report.id = id;
    report.status_code = status;
    report.text_message = std::move(text);
    return report;
}

// Encodes a real server message, so the load goes through the same decoding as with a live
// connection. Reports and user texts can share one message.
session::CqgSessionRead ccl_message(std::vector<webapi::InformationReport> reports,
                                    std::vector<std::string> user_texts = {}) {
    webapi::ServerMsg message;
    message.information_reports = std::move(reports);
    for (auto& text : user_texts) message.user_messages.emplace_back().text = std::move(text);
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_server_msg(message, bytes));
    // The length is passed along because the encoded bytes are binary and may contain zeros, at
    // which a plain C string would end.
    return WsFrame{WsFrame::Kind::binary,
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

using CclTree = std::map<std::string, std::vector<webapi::Symbol>>;

// The silver product's tree: a root without product metadata before the real one, a security
// node named after the product in another order before the outright one, two months.
CclTree ccl_silver_tree() {
    // R0 and S0 have no entry of their own, so a load that follows the wrong root or security node
    // gets no answer and runs into its deadline. The leaves list March before December, while the
    // expected outcome has 202512 first, which checks the sorting.
    return {
        {"cat:C1", {ccl_node("R0", "ag"), ccl_node("R1", " AG ", true)}},
        {"parent:R1", {ccl_node("S0", "Silver AG"), ccl_node("S1", "AG (Silver)")}},
        {"parent:S1",
         {ccl_leaf("AGH26", "Silver, March 2026"), ccl_leaf("AGZ25", "Silver, December 2025")}},
    };
}

// Each node answered whole in one report without `is_report_complete`; an unknown node not at all.
CclResponder ccl_from_tree(CclTree tree) {
    // The closure owns its tree, so a responder can be copied into a row and outlive the tree it
    // was made from.
    return [tree = std::move(tree)](const CclRequest& request) {
        const auto found = tree.find(request.node);
        // No frame at all, not an empty report: the load is left waiting for a reply.
        if (found == tree.end()) return std::vector<session::CqgSessionRead>{};
        return std::vector<session::CqgSessionRead>{
            ccl_message({ccl_report(request.id, found->second)})};
    };
}

// The tree, but the leaves of `node` answered by `leaves`.
CclResponder ccl_with_node(CclTree tree, std::string node, CclResponder leaves) {
    auto rest = ccl_from_tree(std::move(tree));
    // The replaced node is the only difference from the plain tree, so a row can alter the leaves
    // and still walk the root and security node as usual.
    return [rest, node = std::move(node), leaves = std::move(leaves)](const CclRequest& request) {
        return request.node == node ? leaves(request) : rest(request);
    };
}

// What a session lends a load, with the frames fed by the sink.
struct CclBench {
    // The order of the members matters. The runtime takes the clock, the sink refers to the
    // channel's sender, and the session record refers to the sink, caches, publishers, feed and
    // store, so each of these is declared before its user and destroyed after it.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    // Shares the bench's virtual clock, so the reply deadlines count virtual time and not real
    // time.
    async::Runtime rt{async::RuntimeOptions{0, 1, clock, {}}};
    std::pair<async::Sender<session::CqgSessionRead>, async::Receiver<session::CqgSessionRead>>
        channel = async::bounded<session::CqgSessionRead>(64);
    CclSink sink;
    session::CqgSessionCaches caches;
    const session::CqgSessionSubjects subjects;
    CclClock wall;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    CclPublishers publishers;
    // Filled by position, so the values must keep the order of the record's own members.
    session::CqgSessionRecord record{sink,     "cqg-1", "ann",      std::nullopt, wall, nullptr,
                                     subjects, caches,  publishers, feed,         store};
    std::atomic<std::uint32_t> ids{100};

    explicit CclBench(CclResponder responder) : sink(channel.first, std::move(responder)) {
        // Lets virtual time move on by itself, so a row without an answer reaches its deadline
        // without the test really waiting.
        clock->set_auto_advance(true);
    }
    // Lends the same record, receiver and id counter at each call, so a second load on one bench
    // continues the numbering of the first.
    contracts::CqgContractLoadSession load() { return {record, channel.second, ids}; }

    // There are two layers of result: whether the runtime finished the task, reported as "not run"
    // if it did not, and what the load itself returned. The mapping is passed by reference because
    // the load writes the ids it finds into it.
    std::string run_load(CqgProductCategoryMappings& mapping, const std::string& code) {
        auto ran = rt.block_on(contracts::load_cqg_contract_list(
            load(), mapping, code, contracts::kCqgContractReplyDeadline));
        EXPECT_TRUE(ran);
        if (!ran) return "not run";
        return outcome(*ran);
    }

    // Puts an error on one line so that rows can compare it as text. A missing key appears as "-",
    // and any error fields add " +fields" at the end, as in "err MD2114 - not entitled".
    static std::string error_text(const ozmira_shared::error::ApiError& error) {
        return "err " + error.error_code + " " + error.error_key.value_or("-") + " " +
               error.error_msg + (error.error_fields.empty() ? "" : " +fields");
    }
    // Tells three cases apart: an error, a load that found no contract list ("none"), and a list,
    // given as "ok" with the contract dates in the order returned, as in "ok 202512 202603".
    static std::string outcome(
        const tessaro::Result<std::optional<contracts::CqgContracts>>& result) {
        if (!result) return error_text(result.error());
        if (!*result) return "none";
        std::string out = "ok";
        for (const auto& contract : **result) out += " " + contract.contract_date;
        return out;
    }
    // Repeated requests stay in the list, so the result shows how often a node was asked for as
    // well as in which order.
    std::vector<std::string> nodes() const {
        std::vector<std::string> out;
        for (const CclRequest& request : sink.requests) out.push_back(request.node);
        return out;
    }
};

constexpr std::string_view kCclSilver = "SHFE\\ag";

// Builds a mapping with a single product; an empty entry stands for a product that is listed but
// has no category.
CqgProductCategoryMappings ccl_mapping(std::string code, CqgProductCategoryMapping entry) {
    return {{std::move(code), std::move(entry)}};
}

// One load on a bench of its own: the mapping it starts with, the code asked for, the server's
// answers and what must hold afterwards. The outcome is in the text form of CclBench, and an empty
// node list means the load must end without sending a request.
struct CclRow {
    std::string name;
    CqgProductCategoryMappings mapping;
    std::string code;
    CclResponder responder;
    std::string outcome;
    std::vector<std::string> nodes;    // the requests sent, in order
    CqgProductCategoryMapping mapped;  // the code's entry afterwards
    std::size_t handled = 0;           // the messages the session's handling saw
};

TEST(CqgContractLoad, EachProductLoadsAsItsTreeSays) {
    const std::string silver(kCclSilver);
    // The same product before and after a walk: at first the category alone is known, then the
    // root R1 and the security node S1 have been filled in.
    const CqgProductCategoryMapping category{"C1", std::nullopt, std::nullopt};
    const CqgProductCategoryMapping walked{"C1", "R1", "S1"};
    const std::string both = "ok 202512 202603";
    const auto tree = ccl_silver_tree();
    const std::vector<std::string> walk = {"cat:C1", "parent:R1", "parent:S1"};
    const std::vector<CclRow> rows = {
        {"an unknown product", {}, silver, ccl_from_tree(tree), "none", {}, {}, 0},
        // The category is looked at before the code's form.
        {"a code without backslash and without category",
         ccl_mapping("SHFEag", {}),
         "SHFEag",
         ccl_from_tree(tree),
         "none",
         {},
         {},
         0},
        {"a code without backslash",
         ccl_mapping("SHFEag", category),
         "SHFEag",
         ccl_from_tree(tree),
         "err MD2114 MD2114.invalidCanonicalProductCode invalid canonical product code",
         {},
         category,
         0},
        // The root without product metadata named exactly "ag" is passed over for " AG ".
        {"a new product walks the whole tree", ccl_mapping(silver, category), silver,
         ccl_from_tree(tree), both, walk, walked, 3},
        {"a code with two backslashes uses the middle part", ccl_mapping("SHFE\\ag\\x", category),
         "SHFE\\ag\\x", ccl_from_tree(tree), both, walk, walked, 3},
        {"a code ending in its backslash matches only an empty root name",
         ccl_mapping("SHFE\\", category),
         "SHFE\\",
         ccl_from_tree(tree),
         "none",
         {"cat:C1"},
         category,
         1},
        {"a root without product metadata never matches",
         ccl_mapping(silver, category),
         silver,
         ccl_from_tree({{"cat:C1", {ccl_node("R0", "ag")}}}),
         "none",
         {"cat:C1"},
         category,
         1},
        // "SILVERAG" does not begin with "AG"; the root found stays.
        {"a security node named after the product in another order",
         ccl_mapping(silver, category),
         silver,
         ccl_from_tree({{"cat:C1", {ccl_node("R1", "ag", true)}},
                        {"parent:R1", {ccl_node("S0", "Silver AG")}}}),
         "none",
         {"cat:C1", "parent:R1"},
         {"C1", "R1", std::nullopt},
         2},
        {"a known root asks for the security node and the leaves",
         ccl_mapping(silver, {"C1", "R1", std::nullopt}),
         silver,
         ccl_from_tree(tree),
         both,
         {"parent:R1", "parent:S1"},
         walked,
         2},
        {"a known security node asks only for the leaves",
         ccl_mapping(silver, walked),
         silver,
         ccl_from_tree(tree),
         both,
         {"parent:S1"},
         walked,
         1},
        // Two reports in one message, the third in the next.
        {"leaves over three reports",
         ccl_mapping(silver, walked),
         silver,
         ccl_with_node(
             tree, "parent:S1",
             [](const CclRequest& r) {
                 // June, December and March arrive in this order and come out as 202512, 202603
                 // and 202606. The load has to gather all reports up to the one marked complete
                 // before it sorts, and it handles two messages for three reports.
                 return std::vector<session::CqgSessionRead>{
                     ccl_message({ccl_report(r.id, {ccl_leaf("AGM26", "June 2026")}, false),
                                  ccl_report(r.id, {ccl_leaf("AGZ25", "December 2025")}, false)}),
                     ccl_message({ccl_report(r.id, {ccl_leaf("AGH26", "March 2026")}, true)})};
             }),
         "ok 202512 202603 202606",
         {"parent:S1"},
         walked,
         2},
        // Nothing after the complete report of a message is looked at.
        {"a failure after the complete report",
         ccl_mapping(silver, walked),
         silver,
         ccl_with_node(tree, "parent:S1",
                       [](const CclRequest& r) {
                           // The first report has no flag and so completes the list; the failure
                           // behind it in the same message must not turn the result into an error.
                           return std::vector<session::CqgSessionRead>{
                               ccl_message({ccl_report(r.id, {ccl_leaf("AGZ25", "December 2025")}),
                                            ccl_failed(r.id, 100, "late")})};
                       }),
         "ok 202512",
         {"parent:S1"},
         walked,
         1},
        // The ids found before the failure stay.
        {"status 100 after symbols", ccl_mapping(silver, category), silver,
         ccl_with_node(tree, "parent:S1",
                       [](const CclRequest& r) {
                           // The December leaf that came first does not reach the outcome. The
                           // count of four is one message for the root, one for the security node
                           // and two for the leaves.
                           return std::vector<session::CqgSessionRead>{
                               ccl_message(
                                   {ccl_report(r.id, {ccl_leaf("AGZ25", "December 2025")}, false)}),
                               ccl_message({ccl_failed(r.id, 100, "not entitled")})};
                       }),
         "err MD2114 - not entitled", walk, walked, 4},
        {"status 104 without a text",
         ccl_mapping(silver, walked),
         silver,
         ccl_with_node(tree, "parent:S1",
                       [](const CclRequest& r) {
                           // Without a text the error gets a default message and a key. The row
                           // before, where the server sent its own text, has "-" in place of the
                           // key.
                           return std::vector<session::CqgSessionRead>{
                               ccl_message({ccl_failed(r.id, 104, std::nullopt)})};
                       }),
         "err MD2114 MD2114.requestFailed CQG contract list request failed",
         {"parent:S1"},
         walked,
         1},
        {"status 99 is not a failure",
         ccl_mapping(silver, walked),
         silver,
         ccl_with_node(tree, "parent:S1",
                       [](const CclRequest& r) {
                           auto report = ccl_report(r.id, {ccl_leaf("AGZ25", "December 2025")});
                           // One below the lowest failing status, which is 100, so the symbols in
                           // the report still count.
                           report.status_code = 99;
                           return std::vector<session::CqgSessionRead>{ccl_message({report})};
                       }),
         "ok 202512",
         {"parent:S1"},
         walked,
         1},
        // Both messages reach the session's handling, the other id's failure included.
        {"reports of other ids",
         ccl_mapping(silver, walked),
         silver,
         ccl_with_node(
             tree, "parent:S1",
             [](const CclRequest& r) {
                 // With request id 100 the foreign reports carry 101, 99 and 107. Their failure
                 // and their June and September leaves must leave no trace in the outcome,
                 // although they share messages with the awaited report.
                 return std::vector<session::CqgSessionRead>{
                     ccl_message({ccl_failed(r.id + 1, 104, "other"),
                                  ccl_report(r.id - 1, {ccl_leaf("AGM26", "June 2026")})}),
                     ccl_message({ccl_report(r.id + 7, {ccl_leaf("AGU26", "Sep 2026")}),
                                  ccl_report(r.id, {ccl_leaf("AGZ25", "December 2025")})})};
             }),
         "ok 202512",
         {"parent:S1"},
         walked,
         2},
        {"a complete report without a symbol list, then the list",
         ccl_mapping(silver, walked),
         silver,
         ccl_with_node(tree, "parent:S1",
                       [](const CclRequest& r) {
                           // A status of 0, no symbols and the complete flag: such a report must
                           // not end the wait, since the list itself may still follow.
                           auto bare = ccl_failed(r.id, 0, std::nullopt);
                           bare.is_report_complete = true;
                           return std::vector<session::CqgSessionRead>{
                               ccl_message({bare}),
                               ccl_message(
                                   {ccl_report(r.id, {ccl_leaf("AGZ25", "December 2025")})})};
                       }),
         "ok 202512",
         {"parent:S1"},
         walked,
         2},
        {"a complete report without a symbol list and nothing more",
         ccl_mapping(silver, walked),
         silver,
         ccl_with_node(tree, "parent:S1",
                       [](const CclRequest& r) {
                           // The same bare report, but no list follows, so the load ends at its
                           // deadline with the timeout error and not with an empty list.
                           auto bare = ccl_failed(r.id, 0, std::nullopt);
                           bare.is_report_complete = true;
                           return std::vector<session::CqgSessionRead>{ccl_message({bare})};
                       }),
         "err MD2113 MD2113.requestTimedOut CQG metadata request timed out",
         {"parent:S1"},
         walked,
         1},
        {"a user message between two reports",
         ccl_mapping(silver, walked),
         silver,
         ccl_with_node(tree, "parent:S1",
                       [](const CclRequest& r) {
                           // The user message ends the load with its text as the error, though the
                           // leaves are incomplete. The third message stays unread in the queue,
                           // which is why two messages are handled and not three.
                           return std::vector<session::CqgSessionRead>{
                               ccl_message(
                                   {ccl_report(r.id, {ccl_leaf("AGZ25", "December 2025")}, false)}),
                               ccl_message({}, {"Market data entitlement changed"}),
                               ccl_message({ccl_report(r.id, {ccl_leaf("AGH26", "March 2026")})})};
                       }),
         "err MD2114 - Market data entitlement changed",
         {"parent:S1"},
         walked,
         2},
        {"a close during the wait",
         ccl_mapping(silver, walked),
         silver,
         [](const CclRequest&) {
             // The close reason becomes the error's text. Nothing is counted as handled because a
             // close frame carries no server message.
             return std::vector<session::CqgSessionRead>{WsFrame{WsFrame::Kind::close, "bye"}};
         },
         "err MD2113 MD2113.websocketClosed bye",
         {"parent:S1"},
         walked,
         0},
    };
    for (const CclRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new bench for each row, so caches, id counter and recorded requests start afresh.
        CclBench bench(row.responder);
        // A copy, since the load writes to the mapping and the row must keep the starting state
        // for the checks below.
        CqgProductCategoryMappings mapping = row.mapping;
        EXPECT_EQ(bench.run_load(mapping, row.code), row.outcome);
        EXPECT_EQ(bench.nodes(), row.nodes);
        // Every request of depth 1, each with the next id of the counter.
        std::uint32_t next = 100;
        // Ids have to follow one another without a gap: a full walk uses 100, 101 and 102.
        for (const CclRequest& request : bench.sink.requests) {
            EXPECT_EQ(request.id, next++);
            EXPECT_EQ(request.depth, std::optional<std::uint32_t>(1));
        }
        // The counter stands just past the last id seen, so no id was drawn for a request that was
        // not sent.
        EXPECT_EQ(bench.ids.load(), next);
        // A load of an unknown product must not leave an entry for it in the mapping.
        if (row.mapping.contains(row.code)) {
            EXPECT_EQ(mapping.at(row.code), row.mapped);
        } else {
            EXPECT_FALSE(mapping.contains(row.code));
        }
        EXPECT_EQ(bench.publishers.messages, row.handled);
    }
}

// The mapping is the cache: the second load of a product sends only the leaf request, under a
// larger id than any before.
TEST(CqgContractLoad, ASecondLoadAsksOnlyForTheLeaves) {
    CclBench bench(ccl_from_tree(ccl_silver_tree()));
    const std::string silver(kCclSilver);
    auto mapping = ccl_mapping(silver, {"C1", std::nullopt, std::nullopt});
    // Sends three requests and leaves C1, R1 and S1 in the mapping, from which the second load
    // starts.
    EXPECT_EQ(bench.run_load(mapping, silver), "ok 202512 202603");
    ++bench.ids;  // another request of the session in between
    EXPECT_EQ(bench.run_load(mapping, silver), "ok 202512 202603");
    // Three requests of the first load and one of the second; a repeated walk would make six.
    ASSERT_EQ(bench.sink.requests.size(), 4U);
    EXPECT_EQ(bench.sink.requests[3].node, "parent:S1");
    // The first load used 100 to 102 and the increment in between took 103.
    EXPECT_EQ(bench.sink.requests[3].id, 104U);
}

// One preload and its expected effects, both in its result and in the log. Products whose preload
// gives no contracts do not appear in the outcome.
struct CclPreloadRow {
    std::string name;
    std::vector<std::string> products;
    std::string outcome;  // "err ..." or the products found with their contract dates
    std::vector<std::string> nodes;
    std::vector<std::string> lines;  // INFO lines that must be there
    // Texts that must not occur anywhere in the captured log, such as the completed line after a
    // failure.
    std::vector<std::string> absent;
};

// The loop over a list of products, with its started and completed lines.
TEST(CqgContractPreload, EachListLoadsInTurn) {
    // One failing product fails the whole list. In the second row silver has been walked with
    // three requests, then SHFEau fails on its form; the outcome holds the error alone, and
    // parent:S9 is not among the nodes because copper's turn does not come.
    const std::vector<CclPreloadRow> rows = {
        {"an empty list", {}, "", {}, {}, {"CQG contract preload"}},
        {"the second of three failing",
         {"SHFE\\ag", "SHFEau", "SHFE\\cu"},
         "err MD2114 MD2114.invalidCanonicalProductCode invalid canonical product code",
         {"cat:C1", "parent:R1", "parent:S1"},
         {"CQG contract preload request started broker_instance=cqg-1 "
          "requested_products=[\"SHFE\\ag\", \"SHFEau\", \"SHFE\\cu\"]"},
         {"CQG contract preload request completed"}},
        // An unknown code and one whose leaves hold no contract are left out; a code twice is
        // there once.
        {"products without contracts and a code twice",
         {"SHFE\\ag", "SHFE\\zz", "SHFE\\cu", "SHFE\\ag"},
         " SHFE\\ag=202512,202603",
         {"cat:C1", "parent:R1", "parent:S1", "parent:S9", "parent:S1"},
         {"CQG contract preload request started broker_instance=cqg-1",
          "CQG contract preload request completed broker_instance=cqg-1 "
          "requested_products=[\"SHFE\\ag\", \"SHFE\\zz\", \"SHFE\\cu\", \"SHFE\\ag\"] "
          "resolved_products=1",
          "CQG contract request missing product-category mapping broker_instance=cqg-1 "
          "product_code=SHFE\\zz"},
         {}},
    };
    for (const CclPreloadRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Runs the row in a process of its own, so process-wide state, the logging included, does
        // not carry over from one row to the next. The checks stand inside the callback because
        // the results exist only there.
        ozmira_shared::testing::in_fresh_process([&row] {
            std::string outcome;
            std::vector<std::string> nodes;
            // The work runs inside the capture, so the lines hold what this preload logged at info
            // level; outcome and nodes are handed out through the references.
            const std::string lines = tessaro_test::capture_log_lines("info", [&] {
                CclTree tree = ccl_silver_tree();
                // Answers copper's leaf request with a node that has no contract metadata. The
                // request succeeds, but there is no contract in it, so copper is missing from the
                // result.
                tree["parent:S9"] = {ccl_node("X", "no month")};
                CclBench bench(ccl_from_tree(tree));
                // Three states of knowledge: silver needs the whole walk, SHFEau has a category
                // but no backslash in its code, and copper's security node is already known, so
                // its leaves are asked for directly.
                CqgProductCategoryMappings mapping = {
                    {"SHFE\\ag", {"C1", std::nullopt, std::nullopt}},
                    {"SHFEau", {"C1", std::nullopt, std::nullopt}},
                    {"SHFE\\cu", {"C1", "R9", "S9"}},
                };
                auto products = row.products;
                auto ran = bench.rt.block_on(contracts::preload_cqg_contracts(
                    bench.load(), mapping, products, contracts::kCqgContractReplyDeadline));
                // A failed ASSERT returns from this lambda only, so the checks after the capture
                // still run.
                ASSERT_TRUE(ran);
                if (!*ran) {
                    outcome = CclBench::error_text(ran->error());
                } else {
                    // Copied into an ordered map so that the text compared below does not depend
                    // on the order in which the preload returns its products.
                    std::map<std::string, contracts::CqgContracts> sorted((*ran)->begin(),
                                                                          (*ran)->end());
                    for (const auto& [code, list] : sorted) {
                        // Gives one part per product, as in " SHFE\ag=202512,202603", with the
                        // leading blank included.
                        outcome += " " + code + "=";
                        for (std::size_t i = 0; i < list.size(); ++i)
                            outcome += (i ? "," : "") + list[i].contract_date;
                    }
                }
                nodes = bench.nodes();
            });
            EXPECT_EQ(outcome, row.outcome);
            // In the third row silver takes three requests, SHFE\zz none as it has no mapping,
            // copper one, and the second silver only the leaf request, as its nodes are known by
            // then: five in all.
            EXPECT_EQ(nodes, row.nodes);
            // The lines are searched for anywhere in the captured text, so their order is not
            // checked.
            for (const std::string& line : row.lines)
                EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
            for (const std::string& line : row.absent)
                EXPECT_EQ(lines.find(line), std::string::npos) << line << "\n" << lines;
        });
    }
}

// The simulator's symbol tree over a real websocket: the walk and the preload as a session runs
// them, the leaves arriving over three messages.
TEST(CqgContractPreload, TheSimulatorsTreeServesAPreloadOverItsWebsocket) {
    namespace sim = ozmira_sim::cqg;
    // The simulator's keys read "category:", unlike the "cat:" that CclSink notes. The number
    // beside each list of nodes says over how many messages the simulator spreads it.
    sim::SimSymbolTree tree;
    tree["category:C1"] = {{ccl_node("R0", "ag"), ccl_node("R1", " AG ", true)}, 1};
    tree["parent:R1"] = {{ccl_node("S0", "Silver AG"), ccl_node("S1", "AG (Silver)")}, 1};
    // Three leaves over three messages give one leaf in each, so the load must go on reading after
    // the first two.
    tree["parent:S1"] = {
        {ccl_leaf("AGH26", "Silver, March 2026"), ccl_leaf("AGZ25", "Silver, December 2025"),
         ccl_leaf("AGM26", "Silver, June 2026")},
        3};
    sim::SimOptions options;
    // The test connects over a plain websocket and needs no certificate.
    options.tls = false;
    sim::CqgSim server(sim::SimScenario{{sim::SimConnectionScript{{}, {}, tree}}}, options);
    async::Runtime rt;
    CclClock wall;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    CclPublishers publishers;
    session::CqgSessionCaches caches;
    const session::CqgSessionSubjects subjects;
    std::atomic<std::uint32_t> ids{100};
    // Category C9 is not in the simulator's tree, so the gold product is there to make a preload
    // fail at its first request.
    CqgProductCategoryMappings mapping = {
        {"SHFE\\ag", {"C1", std::nullopt, std::nullopt}},
        {"SHFE\\au", {"C9", std::nullopt, std::nullopt}},
    };
    std::string outcome;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
        const std::string url = server.url();
        auto connected = co_await tessaro::infra::transport::ws_client::connect_ws_client(url);
        EXPECT_TRUE(connected) << (connected ? "" : connected.error());
        // Ends the task without a crash when there is no connection; the expectation above has
        // already failed the test.
        if (!connected) co_return;
        auto& link = **connected;
        auto channel = async::bounded<session::CqgSessionRead>(64);
        async::Receiver<session::CqgSessionRead>& frames_rx = channel.second;
        session::CqgSessionRecord record{link.sink(), "cqg-1", "ann",    std::nullopt,
                                         wall,        nullptr, subjects, caches,
                                         publishers,  feed,    store};
        // Moves frames from the socket to the queue the load reads. It takes the sender by value
        // so that the coroutine owns it, and it is kept in a named variable, as the work is,
        // because a coroutine made from a lambda uses the lambda's captures for as long as it
        // runs.
        const auto pump =
            [&link](async::Sender<session::CqgSessionRead> tx) -> asio::awaitable<void> {
            for (;;) {
                session::CqgSessionRead read = co_await link.read_frame();
                // A read error or an empty read is the last one. It is still passed on before the
                // pump stops, so that the load learns why no more frames come.
                const bool last = !read || !*read;
                // Waits while the queue is full, which holds back reading from the socket; a
                // failed send means there is nobody left to read.
                auto sent = co_await tx.send(std::move(read));
                if (!sent || last) co_return;
            }
        };
        // Silver alone, then a list whose first product's category CQG does not know.
        const auto work = [&]() -> asio::awaitable<void> {
            contracts::CqgContractLoadSession load{record, frames_rx, ids};
            // Both lists run on one mapping and one id counter, so the second starts with what the
            // first has learned about silver.
            const std::vector<std::vector<std::string>> lists = {{"SHFE\\ag"},
                                                                 {"SHFE\\au", "SHFE\\ag"}};
            for (const std::vector<std::string>& products : lists) {
                auto loaded = co_await contracts::preload_cqg_contracts(
                    load, mapping, products, contracts::kCqgContractReplyDeadline);
                if (!loaded) {
                    // A failed list is noted and the next one still runs; the semicolon keeps the
                    // results of the lists apart.
                    outcome += CclBench::error_text(loaded.error()) + ";";
                    continue;
                }
                // The order of the products does not matter here, since the one list that succeeds
                // has a single product.
                for (const auto& [code, list] : *loaded) {
                    outcome += code + "=";
                    for (const auto& contract : list) outcome += contract.contract_date + ",";
                }
                outcome += ";";
            }
        };
        auto pumped = pump(std::move(channel.first));
        auto worked = work();
        // Ends when the first of the two is done. The pump would otherwise go on waiting for
        // frames after the work has finished.
        co_await async::select(std::move(pumped), std::move(worked));
        link.sink().close();
    }));
    EXPECT_TRUE(ran);
    // The unknown category's status 104 fails the second preload before silver is asked again.
    EXPECT_EQ(outcome,
              "SHFE\\ag=202512,202603,202606,;err MD2114 - unknown symbol node category:C9;");
    // The walk over the socket leaves the same ids in the mapping as the walk over the queue does,
    // and the failed second preload has not disturbed them.
    EXPECT_EQ(mapping.at("SHFE\\ag"), (CqgProductCategoryMapping{"C1", "R1", "S1"}));
    // Three requests for silver's walk and one for the unknown category C9.
    EXPECT_EQ(server.client_frames().size(), 4U);
    // The leaves came over three messages of one report each.
    EXPECT_EQ(publishers.messages, 6U);
}

// The refusal of an order before the order session is up: its code, text and key, no fields.
TEST(CqgContractLoad, TheOrderSessionRefusalIsItsOwnRecord) {
    // The whole text is compared, so error fields would show as " +fields" at its end and a
    // missing key as "-".
    EXPECT_EQ(CclBench::error_text(session::cqg_order_session_not_connected()),
              "err OR2102 OR2102.sessionNotConnected CQG outright-order session is not connected "
              "yet");
}

}  // namespace
