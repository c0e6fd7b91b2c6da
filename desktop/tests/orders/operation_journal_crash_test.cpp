// The journal's gate in virtual time (a full queue, a writer answering too late, the closed
// gate) and its files under a crash: a child process applying a burst of commands is killed with
// SIGKILL, and every operation whose reply went out is on disk and loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/testing/test_child.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "test_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace orders = ozmira_shared::domain::orders;
namespace svc = ozmira_halvo::services::orders_services;
namespace jc = ozmira_halvo::state::orders_state::journal_command;
namespace async = ozmira_shared::async;
using ozmira_halvo::state::orders_state::JournalRequest;
using ozmira_halvo::state::orders_state::OrderOperationState;

constexpr const char* kCrashRootVariable = "OZMIRA_JOURNAL_CRASH_ROOT";
// The child reports on its standard output (the test binary closes other inherited descriptors),
// one "replied <id>" line per operation, written unbuffered.
constexpr std::string_view kCrashReportPrefix = "replied ";
constexpr std::uint64_t kCrashNow = 1'700'000'000'000;

std::string crash_owner() {
    return *ozmira_shared::codec::sha256_hex("crash-user");
}

std::string crash_operation_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

orders::OrderOperation crash_operation(int n) {
    orders::OrderOperation op;
    op.identity.operation_id = crash_operation_id(n);
    op.identity.owner_profile = crash_owner();
    op.identity.target = {"vkm", "c1", 1};
    op.identity.accounts = {"A1"};
    op.identity.order_ids = {"o" + std::to_string(n)};
    op.identity.action = orders::OperationAction::submit;
    op.identity.created_ms = kCrashNow;
    op.identity.deadline_ms = kCrashNow + 30'000;
    op.identity.payload_hash = *ozmira_shared::codec::sha256_hex(std::to_string(n));
    op.progress.worker = orders::WorkerStage::pending;
    op.progress.provider = orders::ProviderStage::pending;
    op.progress.milestones.backend = {true, true};
    return op;
}

// What a child reported (its lines starting with `prefix`) until `count` had come, when it was
// killed mid-work, and after: a report written just before the kill counts too. The child is
// reaped; `status` is its wait status.
struct KilledChild {
    std::set<std::string> reported;
    int status = 0;
};

KilledChild kill_after_reports(ozmira_shared::testing::TestChild& child, std::string_view prefix,
                               std::size_t count) {
    KilledChild result;
    const auto take = [&](bool until_end) {
        child.read_lines([&](std::string_view line) {
            if (line.starts_with(prefix))
                result.reported.insert(std::string(line.substr(prefix.size())));
            return until_end || result.reported.size() < count;
        });
    };
    take(false);
    child.kill();
    take(true);
    result.status = child.wait();
    return result;
}

// The child's side: runs only when the crash test starts this binary with the journal's root.
TEST(OperationJournalCrashChild, ApplyABurstUntilKilled) {
    const char* root = std::getenv(kCrashRootVariable);
    if (!root) GTEST_SKIP() << "started by OperationJournalCrash only";
    ozmira_halvo::state::orders_state::OperationHandoffRegistry handoffs;
    svc::JournalCoreContext context;
    context.root = root;
    context.owner = crash_owner();
    context.now_ms = kCrashNow;
    context.handoffs = &handoffs;
    svc::OperationSet set;
    for (int n = 1; n < 9'000; ++n) {
        auto reply =
            svc::OrderOperationJournal::apply(context, set, jc::RecordIntent{crash_operation(n)});
        if (!reply) std::_Exit(2);
        // The reply has gone out: from here on the operation must survive a crash.
        const std::string line = std::string(kCrashReportPrefix) + crash_operation_id(n) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::_Exit(3);
    }
    std::_Exit(4);  // never reached in time: the parent kills it long before
}

TEST(OperationJournalCrash, EveryRepliedOperationSurvivesSigkill) {
    const fs::path root =
        fs::temp_directory_path() / ("journal-crash-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto child = ozmira_shared::testing::TestChild::start(
        "OperationJournalCrashChild.ApplyABurstUntilKilled",
        {std::string(kCrashRootVariable) + "=" + root.string()});
    ASSERT_TRUE(child);

    // Read reports until a few hundred operations are through, then kill mid-burst; what the
    // child reported before it died counts too.
    const auto [replied, status] = kill_after_reports(*child, kCrashReportPrefix, 300);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    ASSERT_GE(replied.size(), 300U);

    auto loaded = svc::load_owner_operations(root, crash_owner());
    ASSERT_TRUE(loaded) << loaded.error().error_msg;
    for (const auto& id : replied) EXPECT_TRUE(loaded->contains(id)) << id;
    // Nothing the kill interrupted looked damaged to the load, and what it left half-written is
    // gone.
    EXPECT_FALSE(fs::exists(root / crash_owner() / "quarantine"));
    for (const auto& entry : fs::directory_iterator(root / crash_owner()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    fs::remove_all(root);
}

// One order's road through the journal as its writer takes it (each command applied, then what it
// held back written, as an idle writer does), in a child process that kills itself with SIGKILL at
// one step: inside the intent's write (at a sync, through the file system's test calls) or after a
// command, before or after what it held back was written.
constexpr const char* kStepKillVariable = "OZMIRA_JOURNAL_STEP_KILL";

enum class OrderStep : int { intent, sent, outcome, settled };

orders::OperationProgress accepted_progress() {
    orders::OperationProgress progress;
    progress.worker = orders::WorkerStage::accepted;
    progress.provider = orders::ProviderStage::pending;
    progress.milestones.adapter = {true, true};
    return progress;
}

svc::JournalCommand order_step_command(OrderStep step) {
    const auto op = crash_operation(1);
    switch (step) {
        case OrderStep::intent:
            return jc::RecordIntent{op};
        case OrderStep::sent:
            return jc::MarkSent{op.identity.operation_id};
        case OrderStep::outcome:
            return jc::RecordOutcome{{op.identity.operation_id, accepted_progress()}};
        case OrderStep::settled:
            return jc::ProviderResult{op.identity.target,
                                      {op.identity.operation_id, "A1", true, false, std::nullopt}};
    }
    return jc::ListOperations{};
}

// "sync_file:N" or "sync_folder:N": killed at the N-th such call, before it syncs.
// "applied:S" or "written:S": killed after step S was applied, or after what it held was written.
std::atomic<int> g_step_file_syncs{0};
std::atomic<int> g_step_folder_syncs{0};
int g_kill_file_sync = 0;
int g_kill_folder_sync = 0;

int step_sync_file(int fd) {
    if (++g_step_file_syncs == g_kill_file_sync) ::raise(SIGKILL);
    return ::fsync(fd);
}

int step_sync_folder(int fd) {
    if (++g_step_folder_syncs == g_kill_folder_sync) ::raise(SIGKILL);
    return ::fsync(fd);
}

TEST(OperationJournalCrashChild, OneOrderUntilItsKillPoint) {
    const char* root = std::getenv(kCrashRootVariable);
    const char* kill_at = std::getenv(kStepKillVariable);
    if (!root || !kill_at) GTEST_SKIP() << "started by OperationJournalCrash only";
    const std::string point(kill_at);
    const auto colon = point.find(':');
    const std::string kind = point.substr(0, colon);
    const int number = std::stoi(point.substr(colon + 1));
    if (kind == "sync_file") g_kill_file_sync = number;
    if (kind == "sync_folder") g_kill_folder_sync = number;
    ozmira_halvo::infra::persistence::ScopedFileSystemCalls calls(
        {step_sync_file, step_sync_folder, ::rename});
    ozmira_halvo::state::orders_state::OperationHandoffRegistry handoffs;
    svc::DeferredJournalWrites deferred;
    svc::JournalCoreContext context;
    context.root = root;
    context.owner = crash_owner();
    context.now_ms = kCrashNow;
    context.handoffs = &handoffs;
    context.deferred = &deferred;
    svc::OperationSet set;
    for (int step = 0; step <= static_cast<int>(OrderStep::settled); ++step) {
        if (!svc::OrderOperationJournal::apply(context, set,
                                               order_step_command(static_cast<OrderStep>(step))))
            std::_Exit(2);
        if (kind == "applied" && number == step) ::raise(SIGKILL);
        deferred.write_all(context.root);
        if (kind == "written" && number == step) ::raise(SIGKILL);
    }
    std::_Exit(3);  // every row names a kill point on the road
}

// What a restart finds after a kill at each step, once the load's recovery ran: an operation is
// absent only when it was killed before its intent was on disk (and so before anything could be
// sent); otherwise it is there, and unless the broker's verdict was stored, its outcome is unknown.
TEST(OperationJournalCrash, AKillAtEachStepOfOneOrder) {
    struct Row {
        const char* kill_at;
        bool present;
        bool sent_recorded;
        orders::WorkerStage worker;
        bool settled;
    };
    using W = orders::WorkerStage;
    const Row rows[] = {
        {"sync_file:1", false, false, W::unknown, false},   // the intent's bytes, unsynced
        {"sync_folder:3", true, false, W::unknown, false},  // renamed, its folder unsynced
        {"applied:0", true, false, W::unknown, false},      // the intent's reply went out
        {"applied:1", true, false, W::unknown, false},      // sent, not yet written
        {"sync_file:2", true, false, W::unknown, false},    // the send's write, unsynced
        {"written:1", true, true, W::unknown, false},       // the send on disk
        {"applied:2", true, true, W::unknown, false},       // the acknowledgement, not written
        {"written:2", true, true, W::accepted, false},      // the acknowledgement on disk
        {"applied:3", true, true, W::accepted, false},      // the verdict, not written
        {"sync_folder:6", true, true, W::accepted, true},   // the verdict renamed in place
        {"written:3", true, true, W::accepted, true},       // the verdict on disk
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kill_at);
        const fs::path root =
            fs::temp_directory_path() / ("journal-step-" + std::to_string(::getpid()));
        fs::remove_all(root);
        auto child = ozmira_shared::testing::TestChild::start(
            "OperationJournalCrashChild.OneOrderUntilItsKillPoint",
            {std::string(kCrashRootVariable) + "=" + root.string(),
             std::string(kStepKillVariable) + "=" + row.kill_at});
        ASSERT_TRUE(child);
        const int status = child->wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "child status " << status;

        auto loaded = svc::load_owner_operations(root, crash_owner());
        ASSERT_TRUE(loaded) << loaded.error().error_msg;
        EXPECT_FALSE(fs::exists(root / crash_owner() / "quarantine"));
        ozmira_halvo::state::orders_state::OperationHandoffRegistry handoffs;
        svc::JournalCoreContext context;
        context.root = root;
        context.owner = crash_owner();
        context.now_ms = kCrashNow;
        context.handoffs = &handoffs;
        ASSERT_TRUE(svc::recover_owner_operations(context, *loaded));
        const auto found = loaded->find(crash_operation_id(1));
        ASSERT_EQ(found != loaded->end(), row.present);
        if (row.present) {
            const auto& op = found->second;
            EXPECT_EQ(op.progress.milestones.adapter.sent, row.sent_recorded);
            EXPECT_EQ(op.progress.worker, row.worker);
            EXPECT_EQ(svc::operation_settled(op), row.settled);
            const bool unknown =
                op.progress.error && orders::has_unknown_outcome(*op.progress.error);
            EXPECT_EQ(unknown, !row.settled);
        }
        fs::remove_all(root);
    }
}

// A burst of orders through the journal's own writer thread, each taken as the order's road takes
// it: the intent awaited, then the send reported (what a worker would receive from here on), the
// send handed over, the outcome awaited and the broker's verdict observed. Killed by the parent
// halfway through a burst of 100.
constexpr const char* kBurstVariable = "OZMIRA_JOURNAL_BURST";
constexpr std::string_view kSentPrefix = "sent ";

TEST(OperationJournalCrashChild, ABurstOfOrdersThroughTheWriter) {
    const char* root = std::getenv(kCrashRootVariable);
    if (!root || !std::getenv(kBurstVariable)) GTEST_SKIP() << "started by OperationJournalCrash";
    ozmira_halvo::test_support::TestApp test;
    ozmira_halvo::test_support::BrokerApp broker(test);
    broker.sign_in("crash-user");
    auto state = svc::open_operation_journal(test.app, root, {});
    if (!state) std::_Exit(2);
    test.app.manage(*state);
    const std::string owner = crash_owner();
    if (!test.block_on(svc::submit_journal_command(test.app, owner, jc::OpenOwner{})))
        std::_Exit(3);
    for (int n = 1; n <= 100; ++n) {
        auto op = crash_operation(n);
        op.identity.created_ms = test.runtime.wall_clock().now_unix_ms();
        op.identity.deadline_ms = op.identity.created_ms + 30'000;
        if (!test.block_on(svc::submit_journal_command(test.app, owner, jc::RecordIntent{op})))
            std::_Exit(4);
        const std::string line = std::string(kSentPrefix) + op.identity.operation_id + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::_Exit(5);
        if (!svc::post_journal_command(test.app, owner, jc::MarkSent{op.identity.operation_id}))
            std::_Exit(6);
        if (!test.block_on(svc::submit_journal_command(
                test.app, owner,
                jc::RecordOutcome{{op.identity.operation_id, accepted_progress()}})))
            std::_Exit(7);
        svc::queue_journal_observation(
            test.app, owner,
            jc::ProviderResult{op.identity.target,
                               {op.identity.operation_id, "A1", true, false, std::nullopt}});
    }
    // The parent's kill may come after the last order on a fast machine: it finds the same then.
    while (true) ::pause();
}

// After the kill, every operation that was reported sent is on disk, undamaged, with its own
// identity, and the restart's recovery leaves none of them pending: each is settled or has an
// unknown outcome, so nothing is sent a second time on its behalf. At most the one operation whose
// intent was written but not yet reported is there besides them.
TEST(OperationJournalCrash, ABurstOfOrdersKilledMidwayLosesNoneSent) {
    const fs::path root =
        fs::temp_directory_path() / ("journal-burst-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto child = ozmira_shared::testing::TestChild::start(
        "OperationJournalCrashChild.ABurstOfOrdersThroughTheWriter",
        {std::string(kCrashRootVariable) + "=" + root.string(),
         std::string(kBurstVariable) + "=1"});
    ASSERT_TRUE(child);

    const auto [sent, status] = kill_after_reports(*child, kSentPrefix, 50);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    ASSERT_GE(sent.size(), 50U);

    auto loaded = svc::load_owner_operations(root, crash_owner());
    ASSERT_TRUE(loaded) << loaded.error().error_msg;
    EXPECT_FALSE(fs::exists(root / crash_owner() / "quarantine"));
    ozmira_halvo::state::orders_state::OperationHandoffRegistry handoffs;
    svc::JournalCoreContext context;
    context.root = root;
    context.owner = crash_owner();
    context.now_ms = kCrashNow;
    context.handoffs = &handoffs;
    ASSERT_TRUE(svc::recover_owner_operations(context, *loaded));
    for (const auto& id : sent) EXPECT_TRUE(loaded->contains(id)) << id;
    EXPECT_LE(loaded->size(), sent.size() + 1);
    for (const auto& [id, op] : *loaded) {
        EXPECT_EQ(op.identity.order_ids,
                  crash_operation(std::stoi(id.substr(24))).identity.order_ids)
            << id;
        const bool unknown = op.progress.error && orders::has_unknown_outcome(*op.progress.error);
        EXPECT_TRUE(svc::operation_settled(op) || unknown) << id;
    }
    fs::remove_all(root);
}

// Intents fired at once through the writer share its folder syncs, and none is answered before
// a folder sync that followed its file's rename: what the caller sends next has its intent on
// disk even if the machine loses power.
std::mutex g_group_mutex;
std::set<std::string> g_group_renamed;
std::set<std::string> g_group_synced;

int group_rename(const char* from, const char* to) {
    const int renamed = ::rename(from, to);
    if (renamed == 0) {
        std::lock_guard lock(g_group_mutex);
        g_group_renamed.insert(fs::path(to).stem().string());
    }
    return renamed;
}

int group_sync_folder(int fd) {
    // Everything renamed before the sync began is covered once it returns.
    std::set<std::string> covered;
    {
        std::lock_guard lock(g_group_mutex);
        covered = g_group_renamed;
    }
    const int synced = ::fsync(fd);
    if (synced == 0) {
        std::lock_guard lock(g_group_mutex);
        g_group_synced.insert(covered.begin(), covered.end());
    }
    return synced;
}

TEST(OperationJournalCrash, IntentsFiredAtOnceAreAnsweredOnlyOnceTheirFolderIsSynced) {
    ozmira_halvo::infra::persistence::ScopedFileSystemCalls calls(
        {::fsync, group_sync_folder, group_rename});
    const fs::path root =
        fs::temp_directory_path() / ("journal-group-" + std::to_string(::getpid()));
    fs::remove_all(root);
    {
        ozmira_halvo::test_support::TestApp test;
        ozmira_halvo::test_support::BrokerApp broker(test);
        broker.sign_in("crash-user");
        auto state = svc::open_operation_journal(test.app, root, {});
        ASSERT_TRUE(state);
        test.app.manage(*state);
        const std::string owner = crash_owner();
        ASSERT_TRUE(test.block_on(svc::submit_journal_command(test.app, owner, jc::OpenOwner{})));
        constexpr int kIntents = 64;
        // Each task notes, as its answer arrives, whether its intent's rename was synced by then.
        auto one = [](ozmira_halvo::platform::shell::AppHandle app, std::string owner,
                      orders::OrderOperation op) -> boost::asio::awaitable<std::string> {
            const std::string id = op.identity.operation_id;
            // Named before the co_await: g++ 12 copies a braced temporary there byte by byte.
            svc::JournalCommand intent = jc::RecordIntent{std::move(op)};
            auto reply = co_await svc::submit_journal_command(app, owner, std::move(intent));
            if (!reply) co_return id + ": " + reply.error().error_msg;
            std::lock_guard lock(g_group_mutex);
            co_return g_group_synced.contains(id) ? std::string() : id + ": answered unsynced";
        };
        std::vector<decltype(test.runtime.spawn(one(test.app, owner, crash_operation(1))))> tasks;
        for (int n = 1; n <= kIntents; ++n) {
            auto op = crash_operation(n);
            op.identity.created_ms = test.runtime.wall_clock().now_unix_ms();
            op.identity.deadline_ms = op.identity.created_ms + 30'000;
            tasks.push_back(test.runtime.spawn(one(test.app, owner, std::move(op))));
        }
        for (auto& task : tasks) {
            auto outcome = test.runtime.block_on(task.join());
            ASSERT_TRUE(outcome);
            ASSERT_TRUE(*outcome);
            EXPECT_EQ(**outcome, "");
        }
        svc::drain_operation_journal(test.app);
    }
    auto loaded = svc::load_owner_operations(root, crash_owner());
    ASSERT_TRUE(loaded) << loaded.error().error_msg;
    EXPECT_EQ(loaded->size(), 64U);
    fs::remove_all(root);
}

// The gate in virtual time, with the test standing in for the writer.
struct GateApp {
    GateApp() {
        clock->set_auto_advance(true);
        core->runtime = &runtime;
        auto [sender, receiver] = async::unbounded<JournalRequest>();
        state->commands = std::move(sender);
        // One place for each bounded share, so that a test fills it with one request.
        state->room = std::make_shared<ozmira_halvo::state::orders_state::JournalQueueRoom>(1, 1);
        requests.emplace(std::move(receiver));
        app.manage(state);
    }
    ~GateApp() {
        runtime.shutdown();
        core->states.clear();
    }
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime runtime{{.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    std::shared_ptr<OrderOperationState> state = std::make_shared<OrderOperationState>();
    std::optional<async::Receiver<JournalRequest>> requests;
};

std::optional<std::string> gate_reply_key(
    const ozmira_halvo::state::orders_state::JournalReply& r) {
    if (r) return std::nullopt;
    return r.error().error_key;
}

TEST(OperationJournalGate, AnAnswerAfterSixSecondsIsDroppedAndTheCallerToldAtFive) {
    GateApp test;
    struct Outcome {
        ozmira_halvo::state::orders_state::JournalReply reply;
        bool late_answer_taken = false;
        async::Clock::duration waited{};
    };
    auto scenario = [&]() -> boost::asio::awaitable<Outcome> {
        const auto start = test.clock->now();
        auto caller = test.runtime.spawn(
            svc::submit_journal_command(test.app, crash_owner(), jc::ListOperations{}));
        auto request = co_await test.requests->recv();
        co_await async::sleep_for(std::chrono::seconds(6));
        Outcome out{
            ozmira_halvo::state::orders_state::JournalReply(std::vector<orders::OrderOperation>{}),
            false,
            {}};
        out.late_answer_taken =
            request && request->reply.send(std::vector<orders::OrderOperation>{}).has_value();
        auto joined = co_await caller.join();
        if (joined) out.reply = std::move(*joined);
        out.waited = test.clock->now() - start;
        co_return out;
    };
    auto outcome = test.runtime.block_on(scenario());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(gate_reply_key(outcome->reply), "OR0001.operationJournalUnavailable");
    ASSERT_FALSE(outcome->reply);
    EXPECT_EQ(outcome->reply.error().error_msg,
              "Failed to process order event: the order journal did not answer within 5 seconds");
    EXPECT_FALSE(outcome->late_answer_taken);
    EXPECT_EQ(outcome->waited, std::chrono::seconds(6));
}

// With the bounded shares of the queue full, what starts something is turned away at once and a
// worker's event dropped, while an operation's own later steps (which the broker may already hold)
// still get their place; a closed gate refuses everything.
TEST(OperationJournalGate, AFullQueueRefusesOnlyWhatNothingHasFollowed) {
    using ozmira_halvo::state::orders_state::JournalCommand;
    using ozmira_halvo::state::orders_state::JournalQueueShare;
    enum class Via : std::uint8_t { submit, post, observe };
    struct Row {
        const char* what;
        Via via;
        JournalCommand command;
        bool queued;
    };
    const Row rows[] = {
        {"a read", Via::submit, jc::ListOperations{}, false},
        {"a new intent", Via::submit, jc::RecordIntent{crash_operation(1)}, false},
        {"a worker's event", Via::observe, jc::TargetLost{}, false},
        {"an operation's send", Via::post, jc::MarkSent{crash_operation_id(1)}, true},
        {"an operation's outcome", Via::submit,
         jc::RecordOutcome{orders::OrderOperationReceipt{crash_operation_id(1), {}}}, true},
        {"an amendment's step", Via::submit, jc::WithdrawAmendment{}, true},
    };
    for (const bool closed : {false, true}) {
        for (const auto& row : rows) {
            GateApp test;
            ASSERT_TRUE(test.state->room->take(JournalQueueShare::start));
            ASSERT_TRUE(test.state->room->take(JournalQueueShare::observation));
            test.state->closed->store(closed);
            struct Seen {
                bool queued = false;
                std::optional<std::string> refusal;  // a submit's error key
                std::string refusal_message;
                async::Clock::duration waited{};
            };
            auto scenario = [&]() -> boost::asio::awaitable<Seen> {
                Seen seen;
                const auto start = test.clock->now();
                std::optional<async::TaskHandle<ozmira_halvo::state::orders_state::JournalReply>>
                    caller;
                if (row.via == Via::submit)
                    caller.emplace(test.runtime.spawn(
                        svc::submit_journal_command(test.app, crash_owner(), row.command)));
                if (row.via == Via::post)
                    (void)svc::post_journal_command(test.app, crash_owner(), row.command);
                if (row.via == Via::observe)
                    svc::queue_journal_observation(test.app, crash_owner(), row.command);
                auto request =
                    co_await async::timeout(std::chrono::milliseconds(100), test.requests->recv());
                seen.queued = request && *request;
                if (seen.queued)
                    (void)(*request)->reply.send(std::vector<orders::OrderOperation>{});
                if (caller) {
                    auto joined = co_await caller->join();
                    if (joined && !*joined) {
                        seen.refusal = joined->error().error_key;
                        seen.refusal_message = joined->error().error_msg;
                    }
                }
                seen.waited = test.clock->now() - start;
                co_return seen;
            };
            auto seen = test.runtime.block_on(scenario());
            ASSERT_TRUE(seen) << row.what;
            const bool queued = row.queued && !closed;
            EXPECT_EQ(seen->queued, queued) << row.what << (closed ? ", closed" : "");
            if (row.via == Via::submit && !queued) {
                EXPECT_EQ(seen->refusal, "OR0001.operationJournalUnavailable") << row.what;
                EXPECT_EQ(seen->refusal_message,
                          closed ? "Failed to process order event: the order journal is closed"
                                 : "Failed to process order event: the order journal's queue is "
                                   "full")
                    << row.what;
                // Told at once: only the test's own look at the queue took virtual time.
                EXPECT_LE(seen->waited, std::chrono::milliseconds(100)) << row.what;
            }
            if (row.via == Via::submit && queued) {
                EXPECT_EQ(seen->refusal, std::nullopt) << row.what;
            }
        }
    }
}

// Each observation the full channel drops is logged once, as one error; one that fits is not.
// Counted in a child process (logging is installed once per process), from the file its standard
// output went to; the child's exit code is the count.
TEST(OperationJournalGateDeathTest, OneErrorLinePerDroppedObservation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path log =
        fs::temp_directory_path() / ("journal-gate-log-" + std::to_string(::getpid()) + ".txt");
    EXPECT_EXIT(
        {
            std::FILE* out = std::fopen(log.c_str(), "w");
            if (!out) std::_Exit(100);
            ::dup2(::fileno(out), STDOUT_FILENO);
            ::setenv("NO_COLOR", "1", 1);
            ::unsetenv("RUST_LOG");
            {
                auto guard = ozmira_shared::utils::logging::init_logging("info");
                GateApp test;
                svc::queue_journal_observation(test.app, crash_owner(), jc::TargetLost{});  // fits
                for (int i = 0; i < 3; ++i)
                    svc::queue_journal_observation(test.app, crash_owner(), jc::TargetLost{});
            }
            std::ifstream in(log);
            std::string line;
            int errors = 0;
            while (std::getline(in, line))
                if (line.find("ERROR") != std::string::npos &&
                    line.find("Journal queue full") != std::string::npos)
                    ++errors;
            std::_Exit(errors);
        },
        ::testing::ExitedWithCode(3), "");
    fs::remove(log);
}

// Nobody waits for an observation's answer, so the writer itself logs one it could not apply:
// one error line for the observation naming no owner the journal can load, none for the one it
// applied. Counted in a child process as above; the child's exit code is the count.
TEST(OperationJournalGateDeathTest, AnObservationTheWriterCannotApplyIsLoggedOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path log =
        fs::temp_directory_path() / ("journal-observer-log-" + std::to_string(::getpid()) + ".txt");
    const fs::path root =
        fs::temp_directory_path() / ("journal-observer-" + std::to_string(::getpid()));
    fs::remove_all(root);
    EXPECT_EXIT(
        {
            std::FILE* out = std::fopen(log.c_str(), "w");
            if (!out) std::_Exit(100);
            ::dup2(::fileno(out), STDOUT_FILENO);
            ::setenv("NO_COLOR", "1", 1);
            ::unsetenv("RUST_LOG");
            {
                auto guard = ozmira_shared::utils::logging::init_logging("info");
                ozmira_halvo::test_support::TestApp test;
                ozmira_halvo::test_support::BrokerApp broker(test);
                broker.sign_in("crash-user");
                auto state = svc::open_operation_journal(test.app, root, {});
                if (!state) std::_Exit(101);
                test.app.manage(*state);
                if (!test.block_on(
                        svc::submit_journal_command(test.app, crash_owner(), jc::OpenOwner{})))
                    std::_Exit(102);
                svc::queue_journal_observation(test.app, crash_owner(), jc::TargetLost{});
                svc::queue_journal_observation(test.app, "not-an-owner", jc::TargetLost{});
                svc::drain_operation_journal(test.app);
            }
            std::ifstream in(log);
            std::string line;
            int errors = 0;
            while (std::getline(in, line))
                if (line.find("ERROR") != std::string::npos &&
                    line.find("Journal observer could not persist its update") != std::string::npos)
                    ++errors;
            std::_Exit(errors);
        },
        ::testing::ExitedWithCode(1), "");
    fs::remove(log);
    fs::remove_all(root);
}

// The exit's drain in virtual time: it returns as soon as the writer has finished, and gives a
// writer that never does two seconds.
TEST(OperationJournalGate, TheDrainWaitsForTheWriterAtMostTwoSeconds) {
    struct Row {
        const char* what;
        std::optional<std::chrono::milliseconds> writer_done_after;
        async::Clock::duration at_most;
        async::Clock::duration at_least;
    };
    const Row rows[] = {
        {"an idle writer finishing at once", std::chrono::milliseconds(0),
         std::chrono::milliseconds(10), std::chrono::milliseconds(0)},
        {"a writer finishing its last request", std::chrono::milliseconds(700),
         std::chrono::milliseconds(710), std::chrono::milliseconds(700)},
        {"a writer stuck on its disk", std::nullopt, std::chrono::milliseconds(2'010),
         std::chrono::milliseconds(2'000)},
    };
    for (const auto& row : rows) {
        GateApp test;
        if (row.writer_done_after) {
            auto finished = test.state->writer_finished;
            auto closed = test.state->closed;
            test.runtime
                .spawn([](auto finished, auto closed,
                          std::chrono::milliseconds after) -> boost::asio::awaitable<void> {
                    // A writer notices the closed flag on its next wake-up and ends.
                    while (!closed->load()) co_await async::sleep_for(std::chrono::milliseconds(1));
                    co_await async::sleep_for(after);
                    finished->store(true);
                }(finished, closed, *row.writer_done_after))
                .detach();
        }
        const auto start = test.clock->now();
        svc::drain_operation_journal(test.app);
        const auto waited = test.clock->now() - start;
        EXPECT_TRUE(test.state->closed->load()) << row.what;
        EXPECT_GE(waited, row.at_least) << row.what;
        EXPECT_LE(waited, row.at_most) << row.what;
    }
}

}  // namespace
