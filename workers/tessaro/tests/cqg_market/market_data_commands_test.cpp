// Market-data changes of a CQG session: the plan of a change, the exact subscription messages and
// their request ids, the wanted map after failures (it follows what was written), and the lanes
// and reconciliation queues that refuse at once instead of waiting.
#include "adapters/cqg/services/session/market_data_commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/transport/priority_command_bus.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"

// ASSERT_* cannot return from a coroutine.
#define CQM_REQUIRE(...)                                            \
    if (!(__VA_ARGS__)) {                                           \
        ADD_FAILURE() << std::string_view("failed: " #__VA_ARGS__); \
        co_return;                                                  \
    }

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
namespace metadata = tessaro::adapters::cqg::domain::metadata;
using session::CqgMarketDataKind;
using session::CqgSubscriptionFlags;
using session::CqgWantedSubscriptions;
using tessaro::Err;
using tessaro::Ok;
using tessaro::Result;

// The session's write half: every frame written, as hex; writes after `fail_from` fail.
class CqmRecordingSink final : public sink_ns::WsSink {
public:
    // Holds one lower-case hex string per accepted write, bytes parted by single spaces, so a
    // frame can be compared directly with the text that cqm_entry builds. A refused write adds
    // nothing here.
    std::vector<std::string> frames;
    // Compared with the number of frames already stored. The default never fails; 1 lets the first
    // write through and fails all later ones, because a failed write does not raise the count.
    std::size_t fail_from = SIZE_MAX;

protected:
    asio::awaitable<Result<void, std::string>> do_send(sink_ns::WsFrame frame) override {
        if (frames.size() >= fail_from) co_return Err(std::string("connection reset"));
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        // The casts to unsigned char matter: where char is signed, a byte such as 0x88 would be
        // negative and index far outside kDigits. With the cast it is written as "88".
        for (const char c : frame.payload) {
            if (!hex.empty()) hex.push_back(' ');
            hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4U]);
            hex.push_back(kDigits[static_cast<unsigned char>(c) & 0xFU]);
        }
        frames.push_back(std::move(hex));
        co_return Ok;
    }
    void do_close() override {}
};

// The same cqg_symbol goes into all contracts, so tests tell them apart by canonical symbol and
// contract id alone.
metadata::CqgResolvedContract cqm_contract(std::string symbol, std::uint32_t id) {
    metadata::CqgResolvedContract contract;
    contract.canonical_symbol = std::move(symbol);
    contract.cqg_symbol = "F.US.X";
    contract.cqg_contract_id = id;
    return contract;
}

// One session's parts and a scripted resolver: symbols in `known` resolve to their ids, others are
// left out; `fail` makes the whole resolution fail.
struct CqmSession {
    // Its own request ids from 100, or the context's counter that every session shares.
    explicit CqmSession(std::atomic<std::uint32_t>* shared_ids = nullptr)
        : request_ids(shared_ids != nullptr ? *shared_ids : own_ids) {}
    // A copy would be wrong: request_ids may refer to this object's own_ids, and the resolve
    // lambda captures this. Deleting the copy operations also suppresses the implicit moves, so a
    // session stays where it was built.
    CqmSession(const CqmSession&) = delete;
    CqmSession& operator=(const CqmSession&) = delete;

    CqmRecordingSink sink;
    metadata::CqgContractCache contracts;
    CqgWantedSubscriptions wanted;
    session::CqgDomSequences dom_sequences;
    std::atomic<std::uint32_t> own_ids{session::kCqgFirstRequestId};
    // Bound either to own_ids or to a counter owned elsewhere. A shared counter must outlive this
    // object, and ids taken by one session are then not used again by the next.
    std::atomic<std::uint32_t>& request_ids;
    std::map<std::string, std::uint32_t> known;
    // Gets one entry per resolver call, with the symbols in the order they were asked for, so its
    // size counts the calls and shows when the contract cache was used instead.
    std::vector<std::vector<std::string>> resolutions;
    bool fail = false;
    // The closure is a member because the coroutine reaches the session through the captured this,
    // so the closure must live as long as a resolution is running. The symbols come by value and
    // stay valid across suspensions.
    session::CqgSymbolsBatchResolver resolve = [this](std::vector<std::string> symbols)
        -> asio::awaitable<Result<std::vector<metadata::CqgResolvedContract>>> {
        // Recorded before the failure check, so a resolution that fails is counted too.
        resolutions.push_back(symbols);
        if (fail) {
            co_return Err(ozmira_shared::error::api_error_from_code("MD2105").with_message("none"));
        }
        std::vector<metadata::CqgResolvedContract> out;
        for (const std::string& s : symbols) {
            if (auto k = known.find(s); k != known.end()) out.push_back(cqm_contract(s, k->second));
        }
        co_return out;
    };
    // Must stay after the members it is built from, since members are initialised in declaration
    // order. The tests read the effects of a change back from sink, wanted and dom_sequences.
    session::CqgSubscriptionSession parts{sink,   "cqg-1",       "trader",    contracts,
                                          wanted, dom_sequences, request_ids, resolve};

    // Runs one change to completion on a runtime of its own. Cached contracts, wanted flags and
    // request ids live in the session, so consecutive calls build on each other.
    Result<void> change(CqgMarketDataKind kind, std::vector<std::string> sub,
                        std::vector<std::string> unsub) {
        async::Runtime rt;
        auto ran = rt.block_on(
            session::send_cqg_subscription_batches(parts, kind, std::move(sub), std::move(unsub)));
        // Two failures are kept apart: the coroutine not finishing becomes IN0001, while an error
        // returned by the change itself is passed on with its own code, which the tests check.
        if (!ran) return Err(ozmira_shared::error::api_error_from_code("IN0001"));
        return std::move(*ran);
    }
};

// Base-128 varint as hex: seven bits per byte, lowest first, with the top bit set while more bytes
// follow. 300 gives 0x2c | 0x80 = ac, then 300 >> 7 = 02, so "ac 02".
std::string cqm_varint(std::uint32_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The body runs at least once, so zero becomes "00" and not an empty string; the level of an
    // unsubscription depends on that.
    do {
        const auto b = static_cast<unsigned>((v & 0x7FU) | (v >= 0x80 ? 0x80U : 0U));
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[b >> 4U]);
        out.push_back(kDigits[b & 0xFU]);
        v >>= 7U;
    } while (v != 0);
    return out;
}

// Lists built outside the coroutines: g++ 12 cannot hold a braced list's array in a coroutine
// frame.
template <class... Text>
std::vector<std::string> cqm_symbols(Text... text) {
    // The fold below runs left to right, so the list keeps the argument order, which lets a caller
    // pass symbols unsorted on purpose.
    std::vector<std::string> out;
    (out.emplace_back(text), ...);
    return out;
}

ozmira_shared::nats::nats_payload::ReconcileMarketDataService cqm_set(
    std::vector<std::string> symbols) {
    ozmira_shared::nats::nats_payload::ReconcileMarketDataService set;
    set.symbols = std::move(symbols);
    return set;
}

// One field-4 entry as the batch writes it.
std::string cqm_entry(std::uint32_t id, std::uint32_t level, std::uint32_t request_id, bool depth) {
    // Each tag is the field number times 8, with wire type 0: 08 and 10 are fields 1 and 2, 18 is
    // field 3, 28 field 5, 68 field 13 and 70 field 14. Field 17 needs a two-byte tag, 88 01, and
    // is present for depth even though its value is zero.
    std::string body = "08 " + cqm_varint(id) + " 10 " + cqm_varint(level) +
                       " 18 00 28 01 68 01 70 " + cqm_varint(request_id) +
                       (depth ? " 88 01 00" : "");
    // n bytes take 3n - 1 characters with the spaces between them. Contract 7 at level 3 with
    // request id 100 gives 35 characters, so 36 / 3 = 12 bytes and a length of 0c.
    const std::size_t length = (body.size() + 1) / 3;
    // 22 is field 4 with wire type 2 (4 * 8 + 2), followed by the length. Entries of a repeated
    // field simply follow one another, so tests join several with a space to get a whole batch.
    return "22 " + cqm_varint(static_cast<std::uint32_t>(length)) + " " + body;
}

// Planning needs no session: it takes the current flags and two lists, and gives back the symbols
// whose flags were touched, sorted and without duplicates, together with the resulting map.
TEST(CqgMarketPlan, ChangesFollowBothFlagsInByteOrder) {
    // The flags are {price, depth}: B has prices only, Z depth only, D and P both. P is named by
    // no case and must not turn up among the changes.
    const CqgWantedSubscriptions start{
        {"B", {true, false}}, {"D", {true, true}}, {"P", {true, true}}, {"Z", {false, true}}};
    // `changed` is compared as a whole, order included, while `after` lists just the symbols whose
    // flags are worth checking.
    struct Case {
        const char* name;
        CqgMarketDataKind kind;
        std::vector<std::string> sub, unsub, changed;
        std::vector<std::pair<std::string, CqgSubscriptionFlags>> after;
    };
    // A cleared symbol stays in the plan's map as {false, false}, so that its unsubscription can
    // still be sent. N, in both lists, ends with the flag off yet still counts as changed, and the
    // repeated Y appears once.
    const Case cases[] = {
        {"two empty lists", CqgMarketDataKind::price, {}, {}, {}, {}},
        {"flags set already", CqgMarketDataKind::price, {"B", "D"}, {"Z"}, {}, {}},
        {"prices on a symbol with depth",
         CqgMarketDataKind::price,
         {"Z"},
         {},
         {"Z"},
         {{"Z", {true, true}}}},
        {"depth off with prices left",
         CqgMarketDataKind::depth,
         {},
         {"D"},
         {"D"},
         {{"D", {true, false}}}},
        {"the last flag", CqgMarketDataKind::depth, {}, {"Z"}, {"Z"}, {{"Z", {false, false}}}},
        {"one symbol in both lists",
         CqgMarketDataKind::depth,
         {"N"},
         {"N"},
         {"N"},
         {{"N", {false, false}}}},
        {"reverse request order",
         CqgMarketDataKind::price,
         {"Y", "A", "Y"},
         {},
         {"A", "Y"},
         {{"A", {true, false}}, {"Y", {true, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = session::plan_cqg_subscription_change(start, c.kind, c.sub, c.unsub);
        EXPECT_EQ(plan.changed, c.changed);
        for (const auto& [symbol, flags] : c.after) EXPECT_EQ(plan.wanted.at(symbol), flags);
        EXPECT_EQ(start.at("Z"), (CqgSubscriptionFlags{false, true}));
    }
}

// One session goes through four changes in a row; request ids run from 100 to 104 across them, so
// adding or reordering a change shifts the ids expected later.
TEST(CqgMarketBatches, WritesTheThreeBatchesInOrderAndTheMapFollows) {
    CqmSession s;
    // 300 needs two varint bytes where 7 and 9 need one, so B's entry has a different length from
    // the others and a fixed length prefix would be noticed.
    s.known = {{"A", 7}, {"B", 300}, {"C", 9}};
    // Two symbols in reverse order: ascending entries and request ids, one resolution batch.
    ASSERT_TRUE(s.change(CqgMarketDataKind::price, {"B", "A"}, {}));
    ASSERT_EQ(s.sink.frames.size(), 1U);
    EXPECT_EQ(s.sink.frames[0], cqm_entry(7, 3, 100, false) + " " + cqm_entry(300, 3, 101, false));
    EXPECT_EQ(s.resolutions, (std::vector<std::vector<std::string>>{{"A", "B"}}));
    // Depth on A (level 4 with field 17), unsubscribing B's prices (level 0, fields 1 and 2 kept).
    ASSERT_TRUE(s.change(CqgMarketDataKind::depth, {"A"}, {}));
    // Seeded by hand so that its removal can be seen: once B loses its last flag, its depth
    // sequence must go as well.
    s.dom_sequences["B"] = 5;
    // One call yields two frames, C's price subscription before B's unsubscription, which is why C
    // takes id 103 and B 104.
    ASSERT_TRUE(s.change(CqgMarketDataKind::price, {"C"}, {"B"}));
    ASSERT_EQ(s.sink.frames.size(), 4U);
    EXPECT_EQ(s.sink.frames[1], cqm_entry(7, 4, 102, true));
    EXPECT_EQ(s.sink.frames[2], cqm_entry(9, 3, 103, false));
    EXPECT_EQ(s.sink.frames[3], cqm_entry(300, 0, 104, false));
    // B is erased and not kept with both flags off, and A's depth was added without losing its
    // price flag.
    EXPECT_EQ(s.wanted, (CqgWantedSubscriptions{{"A", {true, true}}, {"C", {true, false}}}));
    EXPECT_FALSE(s.dom_sequences.contains("B"));
    // Nothing changed, nothing written.
    ASSERT_TRUE(s.change(CqgMarketDataKind::price, {"A"}, {"Q"}));
    // A already has prices and Q was never wanted, so the plan is empty and neither the sink nor
    // the resolver is reached.
    EXPECT_EQ(s.sink.frames.size(), 4U);
    // The two calls were for A with B, and for C. A's depth change and B's unsubscription took
    // their contracts from the cache.
    EXPECT_EQ(s.resolutions.size(), 2U);
}

// The wanted map decides what the next change sends, so a symbol recorded there without having
// been written would look subscribed and be skipped from then on.
TEST(CqgMarketBatches, FailuresLeaveTheMapAsTheServerWasTold) {
    {
        SCOPED_TRACE("resolution fails: nothing written, map unchanged");
        CqmSession s;
        s.fail = true;
        auto r = s.change(CqgMarketDataKind::price, {"A"}, {});
        ASSERT_FALSE(r);
        // The resolver's own error code comes through the change unaltered.
        EXPECT_EQ(r.error().error_code, "MD2105");
        EXPECT_TRUE(s.sink.frames.empty());
        EXPECT_TRUE(s.wanted.empty());
    }
    {
        SCOPED_TRACE("an unresolved symbol is resolved again on the next change or restore");
        CqmSession s;
        s.known = {{"A", 1}};
        ASSERT_TRUE(s.change(CqgMarketDataKind::price, {"A", "U"}, {}));
        EXPECT_EQ(s.sink.frames, (std::vector<std::string>{cqm_entry(1, 3, 100, false)}));
        // U is left out of the map although the change succeeded. Were it recorded, the next
        // request for U would find its flag set already and write nothing.
        EXPECT_FALSE(s.wanted.contains("U"));
        s.known["U"] = 2;
        ASSERT_TRUE(s.change(CqgMarketDataKind::price, {"U"}, {}));
        EXPECT_EQ(s.resolutions.back(), (std::vector<std::string>{"U"}));
        // Id 101 follows directly on A's 100: the unresolved symbol did not use up a request id.
        EXPECT_EQ(s.sink.frames.back(), cqm_entry(2, 3, 101, false));
        EXPECT_TRUE(s.wanted.at("U").price);
    }
}

// A run that breaks off between two batches must keep the effect of the batch already written and
// drop that of the failed one.
TEST(CqgMarketBatches, PriceThenFailedDepthInOneRunKeepsThePriceEntries) {
    CqmSession s;
    s.known = {{"A", 1}, {"B", 2}};
    // A has depth and drops it (price entry); B gains depth (depth entry): both in one depth run.
    s.wanted = {{"A", {true, true}}};
    // The wanted map was filled by hand, so A's contract is put in the cache as well, as an
    // earlier change would have left it.
    s.contracts.contracts_by_symbol.emplace("A", cqm_contract("A", 1));
    // Lets the price batch through and fails the depth batch that follows it.
    s.sink.fail_from = 1;
    auto r = s.change(CqgMarketDataKind::depth, {"B"}, {"A"});
    ASSERT_FALSE(r);
    // The sink reports plain text, "connection reset"; the batch sender turns it into an error
    // with this code.
    EXPECT_EQ(r.error().error_code, "WS0002");
    // Dropping depth while prices remain is sent as a level 3 entry, not as an unsubscription. B's
    // depth entry was attempted second and never recorded.
    EXPECT_EQ(s.sink.frames, (std::vector<std::string>{cqm_entry(1, 3, 100, false)}));
    // A has lost its depth flag because its entry was written; B is absent because its entry was
    // not.
    EXPECT_EQ(s.wanted, (CqgWantedSubscriptions{{"A", {true, false}}}));
}

// A session's two lanes with their readers, and its handles.
struct CqmLanes {
    // Both lanes are bounded by the same capacity. Orders travel on lane 0, market-data changes
    // and product lists on lane 1, so a backlog on the second cannot use up room for orders.
    tessaro::infra::transport::priority_command_bus::PriorityCommandBus<session::CqgSessionBusEntry>
        bus = tessaro::infra::transport::priority_command_bus::new_priority_command_bus<
            session::CqgSessionBusEntry>(session::kCqgLaneCapacity, session::kCqgLaneCapacity);
    // Handles made from one object feed the same queues. The generation is stamped on the commands
    // sent through them.
    session::CqgSessionHandles handles(std::uint64_t generation) const {
        return {bus.lane0_sender, bus.lane1_sender, generation};
    }
};

// Takes `count` commands off the lane and drops them unanswered.
asio::awaitable<void> cqm_release_commands(async::Receiver<session::CqgSessionBusEntry>& lane,
                                           int count) {
    for (int i = 0; i < count; ++i) {
        // The entry dies at the end of each pass and its reply sender with it, which is what wakes
        // the waiting caller with a "dropped" error. With fewer commands than `count`, this waits
        // until the lane closes.
        auto entry = co_await lane.recv();
        if (!entry) co_return;
    }
}

TEST(CqgMarketLanes, AFullOrAbandonedLaneAnswersAtOnce) {
    async::Runtime rt;
    tessaro::Result<void, async::JoinError> run = Ok;
    run = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        CqmLanes lanes;
        const auto handles = lanes.handles(3);
        // Nobody reads lane 1 here, so after exactly this many accepted commands it is full and
        // stays full.
        for (std::size_t i = 0; i < session::kCqgLaneCapacity; ++i) {
            CQM_REQUIRE(session::send_cqg_session_command(
                handles, session::CqgSessionCommand{session::CqgProductListCommand{}}));
        }
        // If the command waited for room, this would never return. A full lane is reported at
        // once, with the closed-channel text for prices and the dropped text for depth.
        auto price = co_await session::apply_cqg_market_data_command(handles, cqm_symbols("A"), {});
        CQM_REQUIRE(!price);
        EXPECT_EQ(price.error().error_code, "MD2103");
        EXPECT_EQ(price.error().error_msg, "CQG market-data session command channel is closed");
        EXPECT_EQ(price.error().error_key, "MD2103.requestDropped");
        auto depth =
            co_await session::apply_cqg_dom_market_data_command(handles, cqm_symbols("A"), {});
        CQM_REQUIRE(!depth);
        EXPECT_EQ(depth.error().error_msg,
                  "CQG DOM market-data session dropped before apply completed");
        EXPECT_EQ(depth.error().error_key, "MD2122.requestDropped");
        // The order lane is another queue: it still takes kind 2, stamped with the generation.
        CQM_REQUIRE(session::send_cqg_session_command(
            handles, session::CqgSessionCommand{session::CqgOutrightOrderCommand{}}));
        // try_recv does not wait, so the order must already be in its queue when the send returns.
        auto order = lanes.bus.lane0_receiver.try_recv();
        CQM_REQUIRE(order);
        EXPECT_EQ(order->generation, 3U);
        // The index is the command's position in the variant, so reordering the alternatives
        // breaks this check.
        EXPECT_EQ(order->command.index(), 2U);
    }));
    EXPECT_TRUE(run);
    run = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        CqmLanes lanes;
        const auto handles = lanes.handles(1);
        // The runtime takes the command and releases it unanswered.
        auto released = async::spawn(co_await asio::this_coro::executor,
                                     cqm_release_commands(lanes.bus.lane1_receiver, 2));
        // This time the command is accepted and the caller waits for its reply. The reader was
        // started beforehand with a count of 2, one for this change and one for the depth change
        // below.
        auto price = co_await session::apply_cqg_market_data_command(handles, cqm_symbols("A"), {});
        CQM_REQUIRE(!price);
        EXPECT_EQ(price.error().error_msg,
                  "CQG market-data session dropped before apply completed");
        auto depth =
            co_await session::apply_cqg_dom_market_data_command(handles, {}, cqm_symbols("A"));
        CQM_REQUIRE(!depth);
        EXPECT_EQ(depth.error().error_code, "MD2122");
        (void)co_await released.join();
    }));
    EXPECT_TRUE(run);
}

// Serves the session's second lane like the runtime: price and depth changes through the batch
// sender of `s`, until the lane closes.
asio::awaitable<void> cqm_serve_lane(async::Receiver<session::CqgSessionBusEntry>& lane,
                                     CqmSession& s, int commands) {
    // Commands are served one after another, so frames appear in the order the commands were
    // queued. Lane and session are held by reference and must outlive this coroutine; the caller
    // joins it before they go away.
    for (int i = 0; i < commands; ++i) {
        auto entry = co_await lane.recv();
        if (!entry) co_return;
        auto* change = std::get_if<session::CqgMarketDataCommand>(&entry->command);
        if (change == nullptr) co_return;
        // The reply is sent after the batches are written, so a caller that has its answer can
        // already inspect the frames.
        auto outcome = co_await session::send_cqg_subscription_batches(
            s.parts, CqgMarketDataKind::price, change->to_subscribe, change->to_unsubscribe);
        (void)change->reply.send(std::move(outcome));
    }
}

TEST(CqgMarketReconcile, SetsApplyTheDifferenceAndARestoreGoesToTheNewSessionOnly) {
    async::Runtime rt;
    tessaro::Result<void, async::JoinError> run = Ok;
    run = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        session::CqgSessionContext context(executor);
        EXPECT_EQ(session::existing_cqg_reconciliation_actor(context, CqgMarketDataKind::price),
                  nullptr);
        // This lookup creates the actor for the kind on first use and returns the same one
        // afterwards, whereas the one above only looks and gives null.
        auto actor = session::cqg_reconciliation_actor(context, CqgMarketDataKind::price);
        EXPECT_EQ(session::cqg_reconciliation_actor(context, CqgMarketDataKind::price), actor);

        CqmSession first(&session::cqg_request_id_counter(context));
        first.known = {{"A", 1}, {"B", 2}};
        CqmLanes first_lanes;
        // Serves exactly two commands, one for each set below, so the join ends once both are
        // answered.
        auto first_served =
            async::spawn(executor, cqm_serve_lane(first_lanes.bus.lane1_receiver, first, 2));
        // A set (with its applier) or, with a restorer only, a restore on a new session.
        auto ask = [&](std::optional<ozmira_shared::nats::nats_payload::ReconcileMarketDataService>
                           payload,
                       std::unique_ptr<session::CqgMarketDataApplier> applier,
                       std::unique_ptr<session::CqgMarketDataRestorer> restorer =
                           nullptr) -> asio::awaitable<Result<void>> {
            auto [reply, answer] = async::oneshot<Result<void>>();
            // A Resync merely as a starting value: both branches below replace the step before the
            // command is queued.
            session::CqgReconcilerCommand command{session::CqgReconcilerCommand::Resync{}};
            if (payload) {
                command.step = session::CqgReconcilerCommand::Reconcile{
                    payload->symbols, payload->service, std::move(applier), std::move(reply)};
            } else {
                // A restore names no symbols; the actor works from the set it last took over.
                command.step =
                    session::CqgReconcilerCommand::Resync{std::move(restorer), std::move(reply)};
            }
            // A refusal is known at once and returned without waiting, since a command that was
            // not queued will get no answer.
            auto queued = session::enqueue_cqg_reconciliation(*actor, std::move(command));
            if (!queued) co_return queued;
            auto got = co_await answer.recv();
            // An empty result means that the reply was dropped unanswered, which is reported the
            // same way as an actor that is gone.
            if (!got) co_return Err(session::cqg_reconciliation_unavailable());
            co_return std::move(*got);
        };
        using ozmira_shared::nats::nats_payload::ReconcileMarketDataService;
        EXPECT_TRUE(co_await ask(cqm_set(cqm_symbols("B", "A")),
                                 session::make_cqg_market_data_applier(CqgMarketDataKind::price,
                                                                       first_lanes.handles(1))));
        EXPECT_TRUE(co_await ask(cqm_set(cqm_symbols("A")),
                                 session::make_cqg_market_data_applier(CqgMarketDataKind::price,
                                                                       first_lanes.handles(1))));
        (void)co_await first_served.join();
        // The first set {B, A} subscribes both in one frame with ids 100 and 101. The second set
        // {A} differs only by B, so a single level 0 entry with id 102 follows and A is not sent
        // again.
        EXPECT_EQ(first.sink.frames, (std::vector<std::string>{cqm_entry(1, 3, 100, false) + " " +
                                                                   cqm_entry(2, 3, 101, false),
                                                               cqm_entry(2, 0, 102, false)}));

        // A new session: the restorer subscribes what is wanted there, nothing on the old lanes.
        // Request ids go on from the first session's.
        CqmSession second(&session::cqg_request_id_counter(context));
        second.known = {{"A", 1}};
        CqmLanes second_lanes;
        auto second_served =
            async::spawn(executor, cqm_serve_lane(second_lanes.bus.lane1_receiver, second, 1));
        EXPECT_TRUE(co_await ask(std::nullopt, nullptr,
                                 session::make_cqg_market_data_restorer(CqgMarketDataKind::price,
                                                                        second_lanes.handles(2))));
        (void)co_await second_served.join();
        // Just A is left of the last set, and id 103 continues from the first session's 102
        // through the shared counter.
        EXPECT_EQ(second.sink.frames, (std::vector<std::string>{cqm_entry(1, 3, 103, false)}));
        // The old lane is still open and would accept a command, so its being empty shows that the
        // restore used the handles of the new session.
        EXPECT_FALSE(first_lanes.bus.lane1_receiver.try_recv());

        // Ended: later requests find the actor unavailable.
        co_await session::shutdown_cqg_reconciliation_actors(context, std::chrono::seconds(5));
        // The actor pointer obtained before the shutdown can still be used; the request comes back
        // with an error and does not hang.
        auto ended = co_await ask(cqm_set(cqm_symbols("A")),
                                  session::make_cqg_market_data_applier(CqgMarketDataKind::price,
                                                                        first_lanes.handles(1)));
        CQM_REQUIRE(!ended);
        EXPECT_EQ(ended.error().error_code, "MD1002");
        EXPECT_EQ(ended.error().error_msg, "market-data reconciliation actor is unavailable");
    }));
    EXPECT_TRUE(run);
}

// The actor has one request in hand and 128 queued behind it, so the refused request is the 130th
// made in all.
TEST(CqgMarketReconcile, The129thWaitingRequestIsRefused) {
    async::Runtime rt;
    tessaro::Result<void, async::JoinError> run = Ok;
    run = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        session::CqgSessionContext context(co_await asio::this_coro::executor);
        auto actor = session::cqg_reconciliation_actor(context, CqgMarketDataKind::depth);
        CqmLanes lanes;  // nobody reads it: the first request's apply waits for ever
        std::vector<async::OneshotReceiver<Result<void>>> answers;
        auto request = [&]() {
            auto [reply, answer] = async::oneshot<Result<void>>();
            // Stored before the command is built, so the size used for the symbol gives S1, S2 and
            // so on, and answers[0] belongs to the request that the actor holds.
            answers.push_back(std::move(answer));
            return session::CqgReconcilerCommand{session::CqgReconcilerCommand::Reconcile{
                {"S" + std::to_string(answers.size())},
                {},
                session::make_cqg_market_data_applier(CqgMarketDataKind::depth, lanes.handles(1)),
                std::move(reply)}};
        };
        CQM_REQUIRE(session::enqueue_cqg_reconciliation(*actor, request()));
        // Wait until the actor holds the first one, so 128 can wait behind it.
        while (lanes.bus.lane1_receiver.len() == 0) {
            // The actor's depth command showing up in lane 1 is the sign that the first request
            // has left the queue. Without this wait it might still take up one of the 128 places.
            co_await async::sleep_for(std::chrono::milliseconds(1));
        }
        for (std::size_t i = 0; i < session::kCqgReconcileQueue; ++i) {
            CQM_REQUIRE(session::enqueue_cqg_reconciliation(*actor, request()));
        }
        auto full = session::enqueue_cqg_reconciliation(*actor, request());
        CQM_REQUIRE(!full);
        EXPECT_EQ(full.error().error_msg, "market-data reconciliation queue is full");
        // A full reconciliation queue carries no error key, unlike a refused lane command, which
        // has a requestDropped key.
        EXPECT_EQ(full.error().error_key, std::nullopt);
        // Shutting down while the first is applied: it is answered "shutting down", the waiting
        // ones are dropped unanswered, and later ones find the queue gone.
        co_await session::shutdown_cqg_reconciliation_actors(context, std::chrono::seconds(5));
        auto first = co_await answers[0].recv();
        // Two levels are checked: the outer value says that an answer arrived, the inner one that
        // this answer is an error.
        CQM_REQUIRE(first);
        CQM_REQUIRE(!*first);
        EXPECT_EQ(first->error().error_msg, "market-data reconciliation actor is shutting down");
        auto second = co_await answers[1].recv();
        // Here the outer value itself is empty: the request was still queued and its reply sender
        // was destroyed unused.
        EXPECT_FALSE(second);
        auto late = session::enqueue_cqg_reconciliation(*actor, request());
        CQM_REQUIRE(!late);
        // The queue was full a moment ago, but after the shutdown the answer is "unavailable", so
        // callers can tell a busy actor from one that has ended.
        EXPECT_EQ(late.error().error_msg, "market-data reconciliation actor is unavailable");
    }));
    EXPECT_TRUE(run);
}

}  // namespace
