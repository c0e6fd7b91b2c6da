// The command bus and the lane writer: refusal kinds in their order, lane capacities, the
// acknowledgement's outcomes, per-write limits, and the order in which the writer serves its two
// lanes and the heartbeat. The writer writes into a sink that holds its first write until the test
// lets it go: the only way to have both lanes full in front of a writer at a known moment.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "adapters/vkm/state/websocket/ws_command_bus.hpp"
#include "adapters/vkm/websocket/ws_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace async = ozmira_shared::async;
namespace websocket = tessaro::adapters::vkm::infra::websocket;
namespace bus = tessaro::adapters::vkm::state::websocket;
using bus::VkmWsCommandQueueError;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using tessaro::adapters::vkm::state::ws_session_state::VkmWsSessionState;
using namespace std::chrono_literals;

// Tests the path of a websocket command from the bus to the socket, first in pieces and then as a
// whole. The early tests call the queueing, acknowledgement and write-limit functions on a bare
// session; the later ones run the lane writer as a task that takes commands from both lanes and
// writes them into a sink the test can block. Sessions stamp commands with a generation, and the
// writer checks it, the deadline and the caller before writing. Deadlines and heartbeats run on a
// virtual clock, while the 30 s waits in the sink use real time and only bound a hang.
TEST(VkmWsCommandBus, RefusalsComeInTheirOrder) {
    struct Row {
        const char* name;
        bool authenticate;
        bool lanes;
        bool drop_receivers;
        // The generation the caller believes it is talking to; none skips that check.
        std::optional<std::uint64_t> expected;
        VkmWsCommandQueueError kind;
        const char* text;
    };
    // Each row shows which refusal wins. The second names a generation as well, yet the missing
    // authentication is what gets reported. In the fourth the session is at generation 1 after a
    // single set(true), so 7 is stale.
    const Row rows[] = {
        {"nothing yet", false, false, false, std::nullopt,
         VkmWsCommandQueueError::not_authenticated, "websocket is not connected and authenticated"},
        {"lanes but no session", false, true, false, 1, VkmWsCommandQueueError::not_authenticated,
         "websocket is not connected and authenticated"},
        {"session without lanes", true, false, false, std::nullopt,
         VkmWsCommandQueueError::sender_unavailable, "websocket command sender is unavailable"},
        {"another generation", true, true, false, 7, VkmWsCommandQueueError::stale_session,
         "websocket command belongs to a stale session"},
        {"writer gone", true, true, true, std::nullopt,
         VkmWsCommandQueueError::receiver_disconnected,
         "websocket command receiver is disconnected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VkmWsSessionState session;
        std::optional<websocket::VkmWsLaneReceivers> receivers;
        if (row.lanes) {
            auto lanes = websocket::new_vkm_ws_lanes();
            session.reset(std::move(lanes.first));
            // Receivers not moved out are destroyed with the pair at the end of this block, which
            // stands for a writer that is gone. Otherwise the optional outside keeps them alive
            // until the command is queued.
            if (!row.drop_receivers) receivers = std::move(lanes.second);
        }
        if (row.authenticate) session.set(true);
        auto ack = async::oneshot<bus::VkmWsAck>();
        const auto queued = bus::enqueue_vkm_ws_command(
            session, bus::kCriticalLane, "{}", std::move(ack.first), std::nullopt, row.expected);
        ASSERT_FALSE(queued);
        EXPECT_EQ(queued.error(), row.kind);
        // The refused command's acknowledgement is dropped unanswered.
        EXPECT_EQ(ack.second.try_recv().error(), async::TryRecvError::Closed);
        const auto error = bus::ws_command_queue_error(row.kind);
        EXPECT_EQ(error.error_code, "MD1002");
        EXPECT_EQ(error.error_msg, std::string("failed to queue websocket command: ") + row.text);
        // In the text form the absent action is written as null, while the key has no member at
        // all.
        EXPECT_EQ(ozmira_shared::codec::write_text(error).value(),
                  R"({"errorCode":"MD1002","errorMsg":"failed to queue websocket command: )" +
                      std::string(row.text) + R"(","errorAction":null,"errorFields":[]})");
    }
}

TEST(VkmWsCommandBus, EachLaneTakesItsCapacityAndStampsTheGeneration) {
    VkmWsSessionState session;
    auto lanes = websocket::new_vkm_ws_lanes();
    session.reset(std::move(lanes.first));
    session.set(true);
    session.set(true);  // generation 2
    const std::pair<std::uint8_t, std::size_t> capacities[] = {{bus::kCriticalLane, 128},
                                                               {bus::kControlLane, 256}};
    for (const auto& [lane, capacity] : capacities) {
        SCOPED_TRACE(static_cast<int>(lane));
        // Nothing drains the lanes, so command 129 on the critical lane and 257 on the control
        // lane are the first refused. The control lane is filled after the critical one is already
        // full, which shows that they do not share their room.
        for (std::size_t i = 0; i < capacity; ++i)
            ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, lane, "{}", {}, std::nullopt, 2));
        const auto refused = bus::enqueue_vkm_ws_command(session, lane, "{}", {}, std::nullopt, 2);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), VkmWsCommandQueueError::queue_full);
    }
    auto first = lanes.second.critical.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 2U);
}

TEST(VkmWsCommandBus, TheAcknowledgementWaitEndsAtTheDeadlineOrWhenTheCommandIsDropped) {
    // With auto-advance the virtual clock moves on to the deadline by itself, so the 5 s take no
    // real time and can be compared exactly.
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    async::Runtime rt({.worker_threads = 0, .clock = clock});
    VkmWsSessionState session;
    auto lanes = websocket::new_vkm_ws_lanes();
    session.reset(std::move(lanes.first));
    session.set(true);

    // Nobody writes: the 5 s from queueing run out.
    const auto started = clock->now();
    auto waited = rt.block_on(bus::submit_vkm_ws_command(session, bus::kControlLane, "{}"));
    // Two results are nested here: the outer one says that the wait came to an end, the inner one
    // how the command fared.
    ASSERT_TRUE(waited);
    ASSERT_FALSE(*waited);
    EXPECT_EQ(waited->error().error_msg,
              "websocket command deadline expired before acknowledgement");
    EXPECT_EQ(clock->now() - started, 5s);

    // The lanes go away with the command in them.
    auto ack = async::oneshot<bus::VkmWsAck>();
    ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, bus::kCriticalLane, "{}", std::move(ack.first),
                                            clock->now() + 5s, std::nullopt));
    // Both ends have to go: the receivers here, the senders when the session is given new lanes.
    // The queued command is destroyed with them, and its acknowledgement closes without an answer.
    lanes.second = {};
    session.reset(websocket::new_vkm_ws_lanes().first);
    auto dropped =
        rt.block_on(bus::await_vkm_command_ack(std::move(ack.second), clock->now() + 5s));
    ASSERT_TRUE(dropped);
    ASSERT_FALSE(*dropped);
    EXPECT_EQ(dropped->error().error_msg,
              "websocket command acknowledgement channel closed before write");

    // An answer already there is taken even at the deadline.
    auto answered = async::oneshot<bus::VkmWsAck>();
    (void)answered.first.send(Ok);
    // The deadline equals the present moment, so no time is left to wait and only an answer that
    // is already there can be returned.
    auto taken = rt.block_on(bus::await_vkm_command_ack(std::move(answered.second), clock->now()));
    ASSERT_TRUE(taken && *taken);
}

TEST(VkmWsCommandBus, AWriteGetsTheLaneLimitOrWhatIsLeftOfItsDeadline) {
    // The function is given the time as an argument, so a made-up moment is enough and no clock
    // has to run.
    const auto now = async::Clock::time_point{} + 1h;
    struct Row {
        const char* name;
        std::optional<async::Clock::duration> left;
        async::Clock::duration lane_limit;
        std::optional<async::Clock::duration> limit;  // none: refused
    };
    // The limit is the smaller of the lane's limit and the time left: 1.5 s against 2 s gives 1.5
    // s, 10 s against 2 s gives 2 s. Exactly 0 s left already counts as expired.
    const Row rows[] = {
        {"no deadline", std::nullopt, 2s, 2s},      {"control, 1.5 s left", 1500ms, 2s, 1500ms},
        {"control, 10 s left", 10s, 2s, 2s},        {"critical, 3 s left", 3s, 5s, 3s},
        {"deadline reached", 0s, 5s, std::nullopt}, {"deadline passed", -1s, 5s, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bus::VkmWsCommand command;
        if (row.left) command.deadline = now + *row.left;
        const auto limit = bus::ws_command_write_deadline_error(command, row.lane_limit, now);
        if (row.limit) {
            ASSERT_TRUE(limit);
            EXPECT_EQ(*limit, *row.limit);
        } else {
            ASSERT_FALSE(limit);
            EXPECT_EQ(limit.error().error_msg,
                      "websocket command deadline expired before socket write");
        }
    }
    // A caller that gave up is not written for.
    bus::VkmWsCommand abandoned;
    auto ack = async::oneshot<bus::VkmWsAck>();
    abandoned.ack = std::move(ack.first);
    // Closing the receiving end is how a caller gives up. The command has no deadline, so the
    // refusal can only come from this.
    ack.second.close();
    const auto refused = bus::ws_command_write_deadline_error(abandoned, 5s, now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_msg, "websocket command caller dropped before socket write");
}

// Records what is written; its next write waits until `release` when `hold` is set.
class HeldSink final : public websocket::WsSink {
public:
    // Arms the gate for one write only; the write that meets the flag clears it, and later ones
    // pass freely unless it is set again.
    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    // True once a write has entered the sink and is about to wait at the gate. From then on the
    // test can fill the lanes, knowing that the writer is busy.
    bool wait_holding() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return holding_; });
    }
    // May run before the held write has reached the gate, because the write reports itself as
    // holding first. This relies on the gate remembering a notification that comes early.
    void release() { gate_.notify_one(); }
    bool wait_written(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return written_.size() >= count; });
    }
    std::vector<std::string> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    // Whether a write ever started while another was under way.
    bool overlapped() {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }

protected:
    // The mutex is taken in short blocks and never held across the wait at the gate; otherwise the
    // test thread would block in every other method of the sink while a write is held.
    boost::asio::awaitable<Result<void, std::string>> do_send(websocket::WsFrame frame) override {
        bool hold = false;
        {
            std::lock_guard lock(mutex_);
            // Two writes at once would show here: the second finds the flag still set by the
            // first. The mark is never cleared, so one check at the end covers a whole test.
            if (sending_) overlapped_ = true;
            sending_ = true;
            // Reads and clears the flag in one step under the lock, so a single call to hold()
            // cannot stop two writes.
            hold = std::exchange(hold_, false);
            holding_ = hold;
        }
        changed_.notify_all();
        // A destructor clears the flag because a held write may be cancelled and never reach the
        // last lines; the next write would then look like an overlap. It takes the mutex itself,
        // so it must not run inside one of the locked blocks.
        struct Ended {
            HeldSink& sink;
            ~Ended() {
                std::lock_guard lock(sink.mutex_);
                sink.sending_ = false;
            }
        } ended{*this};
        if (hold) co_await gate_.notified();
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            // Recorded only after the gate, so a write cancelled while held does not appear in the
            // list. Frames other than text are recorded as "<ping>".
            written_.push_back(frame.kind == websocket::WsFrame::Kind::text ? frame.payload
                                                                            : "<ping>");
        }
        changed_.notify_all();
        co_return Ok;
    }
    void do_close() override {}

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool holding_ = false;
    bool sending_ = false;
    bool overlapped_ = false;
    async::Notify gate_;
    std::vector<std::string> written_;
};

// Runs the real lane writer against the sink. The clock does not advance by itself here, so
// deadlines pass and heartbeats fall due only when a test moves it.
class VkmWsLaneWriter : public ::testing::Test {
protected:
    void SetUp() override {
        auto lanes = websocket::new_vkm_ws_lanes();
        session.reset(std::move(lanes.first));
        receivers = std::move(lanes.second);
        session.set(true);
        // The writer works on the fixture's own sink and receivers, so it must have ended before
        // they are destroyed; TearDown sees to that. The 10 s are the heartbeat interval.
        writer = rt.spawn(websocket::run_vkm_ws_lane_writer(
            sink, &receivers, nullptr, 10s, session.subscribe(), shutdown.subscribe(), session));
    }
    // Some tests have already sent the shutdown; sending it again does no harm. The join also
    // checks that the writer ended without an error.
    void TearDown() override {
        shutdown.send(true);
        auto ended = rt.block_on(writer->join());
        EXPECT_TRUE(ended && *ended);
    }

    void queue(std::uint8_t lane, std::string text) {
        ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, lane, std::move(text), {}, std::nullopt,
                                                std::nullopt));
    }
    // Queues one command and waits until the writer holds it in the sink.
    void hold_writer(std::string text) {
        // The gate is armed before the command is queued; the other way round, an idle writer
        // could finish the write before the flag is set.
        sink.hold();
        queue(bus::kCriticalLane, std::move(text));
        ASSERT_TRUE(sink.wait_holding());
    }

    // Declared before the runtime, whose initialiser uses it: members are initialised in the order
    // of their declaration.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{{.worker_threads = 1, .blocking_threads = 1, .clock = clock}};
    VkmWsSessionState session;
    websocket::VkmWsLaneReceivers receivers;
    HeldSink sink;
    async::Watch<bool> shutdown{false};
    std::optional<async::TaskHandle<Result<void, websocket::LaneWriterError>>> writer;
};

// Both ends are included: numbered("c", 0, 15) gives sixteen texts.
std::vector<std::string> numbered(const char* prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(VkmWsLaneWriter, SixteenCriticalThenOneControlAndAHeartbeatStartsTheCountAfresh) {
    // All 43 further commands are queued while c0 is held, so the order of the writes depends on
    // the writer's choice alone and not on when each command arrived.
    hold_writer("c0");
    for (const auto& text : numbered("c", 1, 40)) queue(bus::kCriticalLane, text);
    for (const auto& text : numbered("k", 1, 3)) queue(bus::kControlLane, text);
    sink.release();
    ASSERT_TRUE(sink.wait_written(44));
    // c0 counts towards the first streak: c0 to c15 are sixteen, then k1 gets its turn, and c16 to
    // c31 are the next sixteen before k2. After that only nine critical commands remain, so k3
    // goes last, when the critical lane is empty.
    EXPECT_EQ(sink.written(), joined({numbered("c", 0, 15),
                                      {"k1"},
                                      numbered("c", 16, 31),
                                      {"k2"},
                                      numbered("c", 32, 40),
                                      {"k3"}}));

    // A heartbeat falls due while a write is held (within the write's own 5 s): it goes first and
    // the streak starts again.
    clock->advance(6s);
    hold_writer("d0");
    for (const auto& text : numbered("d", 1, 20)) queue(bus::kCriticalLane, text);
    queue(bus::kControlLane, "k4");
    // Together with the 6 s before, this reaches the 10 s of the heartbeat. Ten seconds in one
    // step during the write would have passed its own limit of 5 s.
    clock->advance(4s);
    sink.release();
    ASSERT_TRUE(sink.wait_written(44 + 23));
    const auto written = sink.written();
    // Sixteen commands, d1 to d16, follow the ping before k4. Had d0 still counted, k4 would have
    // come after d15. The 23 new writes are d0 to d20, the ping and k4.
    EXPECT_EQ(std::vector<std::string>(written.begin() + 44, written.end()),
              joined({{"d0", "<ping>"}, numbered("d", 1, 16), {"k4"}, numbered("d", 17, 20)}));
}

TEST_F(VkmWsLaneWriter, CommandsThatMayNotBeWrittenAreAnsweredAndSkipped) {
    // Already checked and in the sink when the generation changes below, so it is still written.
    hold_writer("first");
    // Queued under generation 1, taken under generation 2.
    auto stale = async::oneshot<bus::VkmWsAck>();
    ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, bus::kCriticalLane, "stale",
                                            std::move(stale.first), std::nullopt, std::nullopt));
    // A caller that gave up, and a deadline that passes while the command waits.
    auto abandoned = async::oneshot<bus::VkmWsAck>();
    ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, bus::kControlLane, "abandoned",
                                            std::move(abandoned.first), std::nullopt,
                                            std::nullopt));
    abandoned.second.close();
    // Signing off and on again raises the generation to 2, which makes everything queued so far
    // stale.
    session.set(false);
    session.set(true);
    auto late = async::oneshot<bus::VkmWsAck>();
    ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, bus::kControlLane, "late",
                                            std::move(late.first), clock->now() + 1s,
                                            std::nullopt));
    auto fine = async::oneshot<bus::VkmWsAck>();
    ASSERT_TRUE(bus::enqueue_vkm_ws_command(session, bus::kControlLane, "fine",
                                            std::move(fine.first), clock->now() + 5s,
                                            std::nullopt));
    // Enough for the 1 s deadline of "late" to pass, while "fine" has 3 s left and the held write
    // stays within its 5 s.
    clock->advance(2s);
    sink.release();

    // Waits for the writer's verdict on one command. If no answer arrives, the expectation fails
    // and Ok is returned only so that there is a value to give back.
    auto answer = [&](async::OneshotReceiver<bus::VkmWsAck>& rx) {
        auto got = rt.block_on(rx.recv());
        EXPECT_TRUE(got && *got);
        return got && *got ? std::move(**got) : Result<void>(Ok);
    };
    const auto stale_answer = answer(stale.second);
    ASSERT_FALSE(stale_answer);
    EXPECT_EQ(stale_answer.error().error_msg,
              "failed to queue websocket command: websocket command belongs to a stale session");
    const auto late_answer = answer(late.second);
    ASSERT_FALSE(late_answer);
    EXPECT_EQ(late_answer.error().error_msg,
              "websocket command deadline expired before socket write");
    EXPECT_TRUE(answer(fine.second));
    // The three skipped commands leave no trace in the sink and do not keep "fine" from being
    // written after them.
    EXPECT_EQ(sink.written(), (std::vector<std::string>{"first", "fine"}));
}

// A command submitted to an idle writer is written on the submitter's turn; it never overtakes a
// command queued or taken before it, never shares the socket with another write, and a write under
// way ends at the shutdown.
TEST_F(VkmWsLaneWriter, ASubmittedCommandKeepsItsTurnWhetherWrittenAtOnceOrQueued) {
    // Run as a task, because the submission ends only with its acknowledgement and the test thread
    // is needed meanwhile to release the sink.
    auto submit = [this](std::string text) {
        return rt.spawn(bus::submit_vkm_ws_command(session, bus::kCriticalLane, std::move(text)));
    };
    EXPECT_TRUE(rt.block_on(bus::submit_vkm_ws_command(session, bus::kCriticalLane, "alone")));

    // Taken by the writer (held in the sink) and queued behind it: both go first.
    hold_writer("q0");
    // Queued on this thread before s1 is even submitted, so q1 has the earlier place. Whether the
    // submission runs before or after the release, the order must be the same.
    queue(bus::kCriticalLane, "q1");
    auto behind = submit("s1");
    sink.release();
    auto behind_answer = rt.block_on(behind.join());
    ASSERT_TRUE(behind_answer && *behind_answer);
    EXPECT_TRUE(**behind_answer);

    // A submitted write under way; a command queued meanwhile waits for the socket.
    sink.hold();
    // The lanes are empty and the writer is idle, so the write that stops at the gate is this one.
    auto direct = submit("d0");
    ASSERT_TRUE(sink.wait_holding());
    queue(bus::kCriticalLane, "after");
    sink.release();
    auto direct_answer = rt.block_on(direct.join());
    ASSERT_TRUE(direct_answer && *direct_answer);
    EXPECT_TRUE(**direct_answer);
    // Six writes in all: "alone", then q0, q1 and s1, then d0 and "after". The last has no
    // acknowledgement to wait for, hence the wait on the sink.
    ASSERT_TRUE(sink.wait_written(6));
    EXPECT_EQ(sink.written(), (std::vector<std::string>{"alone", "q0", "q1", "s1", "d0", "after"}));
    EXPECT_FALSE(sink.overlapped());

    // The shutdown ends a held write of either kind; the writer still ends cleanly (TearDown).
    sink.hold();
    auto cut = submit("cut");
    ASSERT_TRUE(sink.wait_holding());
    // The gate is never released for this write, so nothing but the shutdown can end it. The
    // submitter still gets an answer, an error that names the lane.
    shutdown.send(true);
    auto cut_answer = rt.block_on(cut.join());
    ASSERT_TRUE(cut_answer && *cut_answer);
    const Result<void>& cut_written = **cut_answer;
    ASSERT_FALSE(cut_written);
    EXPECT_EQ(cut_written.error().error_msg,
              "critical websocket command cancelled during shutdown");
}

}  // namespace
