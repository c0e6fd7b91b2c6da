// The subscription commands as the back end receives them: golden texts (members in byte order,
// a fresh version-4 UUID each), the topic list, and the senders over the session's real command
// bus with the test as the lane's writer (virtual time): one command per kind and direction, each
// written before the next is queued, the first failure returned and nothing sent after it.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "adapters/vkm/services/context/vkm_worker_context.hpp"
#include "adapters/vkm/services/marketdata/ws_subscriptions.hpp"
#include "adapters/vkm/websocket/ws_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace md_commands = tessaro::adapters::vkm::services::marketdata::ws_subscriptions;
namespace websocket = tessaro::adapters::vkm::infra::websocket;
namespace ws_state = tessaro::adapters::vkm::state::websocket;
using namespace std::chrono_literals;
using Ids = std::vector<std::string>;
using tessaro::Result;

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Upper-case digits do not match.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The text with its UUID replaced by "<guid>", after checking the UUID's form.
std::string without_guid(const std::string& text) {
    static const std::string kKey = R"("request_guid":")";
    const auto at = text.find(kKey);
    EXPECT_NE(at, std::string::npos) << text;
    if (at == std::string::npos) return text;
    const auto start = at + kKey.size();
    // A UUID's text is 36 characters long: 32 hex digits and 4 hyphens.
    const std::string guid = text.substr(start, 36);
    EXPECT_TRUE(std::regex_match(guid, kUuid)) << guid;
    return text.substr(0, start) + "<guid>" + text.substr(start + 36);
}

// Only for texts that are known to be commands: neither the parse nor the presence of the member
// is checked before use.
std::string guid_of(const std::string& text) {
    return codec::parse_value(text).value().find("request_guid")->as_string();
}

// Whole texts are compared, so member order, spacing, escaping and the order of the ids are all
// pinned. The builders pass ids on as given: nothing is sorted, trimmed or made unique.
TEST(VkmSubscriptionCommands, MarketDataCommandsAreGolden) {
    using Builder = Result<std::string, std::string> (*)(const md_commands::ContractIds&);
    const struct Case {
        const char* name;
        Builder build;
        Ids ids;
        // A raw string holding the JSON text, so its backslashes are JSON escapes. The id
        // SHFE\ag\2501, written with doubled backslashes in the C++ literal above, appears doubled
        // here because JSON escapes it too.
        const char* text;
    } cases[] = {
        {"price subscribe, two ids in the order given",
         md_commands::build_vkm_price_subscribe_payload,
         {"SHFE\\ag\\2501", "DCE\\m\\2505"},
         R"({"data":{"contract_id":["SHFE\\ag\\2501","DCE\\m\\2505"]},"event":"user:md_price:subscribe","request_guid":"<guid>"})"},
        {"price unsubscribe, one id is still an array",
         md_commands::build_vkm_price_unsubscribe_payload,
         {"C1"},
         R"({"data":{"contract_id":["C1"]},"event":"user:md_price:unsubscribe","request_guid":"<guid>"})"},
        {"depth subscribe, a repeated id sent twice",
         md_commands::build_vkm_dom_subscribe_payload,
         {"B", "A", "B"},
         R"({"data":{"contract_id":["B","A","B"]},"event":"user:md_price:subscribe:dom","request_guid":"<guid>"})"},
        {"depth unsubscribe, quote and backslash escaped",
         md_commands::build_vkm_dom_unsubscribe_payload,
         {"a\"b\\c", " keep spaces "},
         R"({"data":{"contract_id":["a\"b\\c"," keep spaces "]},"event":"user:md_price:unsubscribe:dom","request_guid":"<guid>"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = c.build(c.ids);
        // Built a second time from the same ids, to show that the UUID is made per call and does
        // not depend on the content.
        auto second = c.build(c.ids);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(without_guid(*first), c.text);
        EXPECT_NE(guid_of(*first), guid_of(*second));
    }
}

// The four account and trade topics come first, whatever the lists hold. Prices follow, then
// depths, and an empty list adds no command at all, so the result has four to six texts.
TEST(VkmSubscriptionCommands, TopicListIsGoldenAndInOrder) {
    const std::string order =
        R"({"data":null,"event":"user:trade_order:subscribe","request_guid":"<guid>"})";
    const std::string fill =
        R"({"data":null,"event":"user:trade_fill:subscribe","request_guid":"<guid>"})";
    // The two account topics ask for every account through select_all with an empty account list,
    // while the order and fill topics carry a null data member.
    const std::string info =
        R"({"data":{"batch":false,"select_all":true,"trader_accounts":[]},"event":"user:trader_account_info:subscribe","request_guid":"<guid>"})";
    const std::string positions =
        R"({"data":{"select_all":true,"trader_accounts":[]},"event":"user:trader_account_positions:subscribe","request_guid":"<guid>"})";
    const struct Case {
        const char* name;
        Ids prices;
        Ids depths;
        std::vector<std::string> texts;
    } cases[] = {
        {"both empty: the four topics", {}, {}, {order, fill, info, positions}},
        {"only depth",
         {},
         {"D1", "D2"},
         {order, fill, info, positions,
          R"({"data":{"contract_id":["D1","D2"]},"event":"user:md_price:subscribe:dom","request_guid":"<guid>"})"}},
        {"both, one price still an array",
         {"P"},
         {"D"},
         {order, fill, info, positions,
          R"({"data":{"contract_id":["P"]},"event":"user:md_price:subscribe","request_guid":"<guid>"})",
          R"({"data":{"contract_id":["D"]},"event":"user:md_price:subscribe:dom","request_guid":"<guid>"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto texts = md_commands::build_vkm_topic_subscriptions(c.prices, c.depths);
        ASSERT_TRUE(texts);
        ASSERT_EQ(texts->size(), c.texts.size());
        std::set<std::string> guids;
        for (std::size_t i = 0; i < texts->size(); ++i) {
            EXPECT_EQ(without_guid((*texts)[i]), c.texts[i]) << i;
            guids.insert(guid_of((*texts)[i]));
        }
        // The set drops repeats, so equal sizes mean that no two commands of one list share a
        // UUID.
        EXPECT_EQ(guids.size(), texts->size());
    }
}

// What the lane's writer saw: each command, and whether another was already queued behind it
// when it was written.
struct LaneLog {
    std::vector<std::string> texts;
    bool overlapped = false;
    std::size_t fail_at = 0;  // 1-based; 0: none fails
};

// Takes each command from the control lane, writes it after a moment (so a sender that queued its
// next command early would be caught), and acknowledges it.
asio::awaitable<void> test_lane_writer(async::Receiver<ws_state::VkmWsCommand> lane,
                                       std::shared_ptr<LaneLog> log) {
    // Ends when the lane yields no further command, or when the fixture aborts the task.
    while (auto command = co_await lane.recv()) {
        co_await async::sleep_for(10ms);
        // A command found here is taken off the lane and dropped, so it would also be missing from
        // texts. That is enough for a check: the flag stays set for the rest of the test.
        if (lane.try_recv()) log->overlapped = true;
        log->texts.push_back(command->text);
        ws_state::VkmWsAck ack = tessaro::Ok;
        // The command is recorded before this comparison, so the one that fails is in texts too.
        // With fail_at 3, the third push makes the size 3 and that command gets the error.
        if (log->fail_at == log->texts.size())
            ack = tessaro::Err(ws_state::ws_command_error("socket write failed"));
        // The result of the send is ignored, as the sender may have stopped waiting for its
        // acknowledgement.
        if (command->ack) (void)command->ack.send(std::move(ack));
    }
}

// Puts the session's command bus between the senders and test_lane_writer. The senders queue on
// the session, the writer drains the control lane and acknowledges, and the shared log shows what
// was written and in what order.
class VkmSubscriptionSenders : public ::testing::Test {
protected:
    VkmSubscriptionSenders() {
        // Without this the writer's 10ms sleep would wait for someone to move the virtual clock,
        // and no command would be acknowledged.
        clock->set_auto_advance(true);
        auto lanes = websocket::new_vkm_ws_lanes();
        // The session gets the sending ends but is not authenticated yet; each test calls
        // authenticate() itself, which lets the first one see the refusal before it.
        context.ws_session.reset(std::move(lanes.first));
        writer = rt.spawn(test_lane_writer(std::move(lanes.second.control), log));
        critical.emplace(std::move(lanes.second.critical));
    }
    // The writer is stopped before the members it works with are destroyed, since this body runs
    // ahead of their destructors.
    ~VkmSubscriptionSenders() override { writer.abort(); }

    // Peels off the runtime's own outcome, so that callers see only the operation's result. A
    // runtime failure fails the test and comes back as an error, leaving nothing empty to
    // dereference.
    Result<void> run(asio::awaitable<Result<void>> operation) {
        auto outcome = rt.block_on(std::move(operation));
        EXPECT_TRUE(outcome);
        if (!outcome) return tessaro::Err(ws_state::ws_command_error("runtime"));
        return std::move(*outcome);
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& text : log->texts)
            out.push_back(codec::parse_value(text).value().find("event")->as_string());
        return out;
    }
    // Returns the whole data member, not just the ids. at() throws when fewer commands were
    // written than the test expects.
    std::string ids_of(std::size_t i) const {
        return codec::value_text(*codec::parse_value(log->texts.at(i)).value().find("data"));
    }

    // The clock stands before the runtime, whose initialiser uses it.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{{.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
    tessaro::adapters::vkm::services::context::VkmWorkerContext context{
        [](auto, std::string, std::uint64_t) -> asio::awaitable<void> { co_return; }};
    std::shared_ptr<LaneLog> log = std::make_shared<LaneLog>();
    async::TaskHandle<void> writer;
    std::optional<async::Receiver<ws_state::VkmWsCommand>> critical;
};

TEST_F(VkmSubscriptionSenders, ChangeSetsSendOneCommandPerDirection) {
    // Before authentication the bus refuses, and the unsubscribe is not tried.
    auto refused =
        run(md_commands::send_vkm_price_subscription_changes(context.ws_session, {"A"}, {"B"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "MD1002");
    EXPECT_EQ(refused.error().error_msg,
              "failed to queue websocket command: websocket is not connected and authenticated");
    EXPECT_TRUE(log->texts.empty());

    context.ws_session.authenticate();
    // Two empty lists are a success that writes nothing, not a command with an empty array.
    EXPECT_TRUE(run(md_commands::send_vkm_dom_subscription_changes(context.ws_session, {}, {})));
    EXPECT_TRUE(log->texts.empty());
    EXPECT_TRUE(
        run(md_commands::send_vkm_price_subscription_changes(context.ws_session, {}, {"X", "Y"})));
    EXPECT_TRUE(
        run(md_commands::send_vkm_dom_subscription_changes(context.ws_session, {"A", "B"}, {"C"})));
    // One command from the call with only removals, then two from the call with both lists, the
    // subscribe ahead of the unsubscribe.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"user:md_price:unsubscribe", "user:md_price:subscribe:dom",
                                        "user:md_price:unsubscribe:dom"}));
    EXPECT_EQ(ids_of(0), R"({"contract_id":["X","Y"]})");
    EXPECT_EQ(ids_of(1), R"({"contract_id":["A","B"]})");
    EXPECT_EQ(ids_of(2), R"({"contract_id":["C"]})");
    EXPECT_FALSE(log->overlapped);
    EXPECT_FALSE(critical->try_recv());  // nothing on the order lane

    // A failed subscribe write is returned and its unsubscribe never queued.
    log->fail_at = log->texts.size() + 1;
    auto failed =
        run(md_commands::send_vkm_price_subscription_changes(context.ws_session, {"P"}, {"Q"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_msg, "socket write failed");
    // Three commands from above plus the failed subscribe for P, which fail_at had set as the
    // fourth. A fifth would be the unsubscribe for Q.
    EXPECT_EQ(log->texts.size(), 4U);
}

TEST_F(VkmSubscriptionSenders, TheReplaySendsTheTopicsThenBothListsSortedOnce) {
    context.ws_session.authenticate();
    auto replay = md_commands::vkm_subscription_command_sender(context.ws_session);
    EXPECT_TRUE(run(replay({"B", "A", "B"}, {})));
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "user:trade_order:subscribe", "user:trade_fill:subscribe",
                            "user:trader_account_info:subscribe",
                            "user:trader_account_positions:subscribe", "user:md_price:subscribe"}));
    // The sender sorts and drops the repeated B, which the builders alone would have kept. The
    // index is 4 because the four topics were written first; the empty depth list added nothing
    // after it.
    EXPECT_EQ(ids_of(4), R"({"contract_id":["A","B"]})");
    EXPECT_FALSE(log->overlapped);

    // The third command fails: the first two stay sent, the rest is not queued.
    log->texts.clear();
    // Counts from the cleared log, so the third command of this replay fails, not the third of the
    // whole test. Six would have been sent for one price and one depth.
    log->fail_at = 3;
    auto failed = run(replay({"P"}, {"D"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_msg, "socket write failed");
    EXPECT_EQ(events(),
              (std::vector<std::string>{"user:trade_order:subscribe", "user:trade_fill:subscribe",
                                        "user:trader_account_info:subscribe"}));
}

}  // namespace
