// A kill during a burst of orders through the whole system: a child process runs the back end
// (its local server, the real `tessaro` worker, the journal) and fires 100 outright orders at
// once at the VKM simulator, which runs here in the parent so that what it received outlives the
// kill. The child is killed with SIGKILL once a share of the orders has reached the simulator;
// the program is then started again over the same files and connected to the same simulator.
// Every order the simulator received has its operation in the journal (its intent was on disk
// before it was sent), no order reached the simulator twice, and after the restart's recovery no
// operation is left pending to be sent again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "api/register/invoke_handler.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/testing/test_child.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"

namespace ozmira_milestone_test {
namespace {

namespace fs = std::filesystem;
namespace codec = ozmira_shared::codec;
namespace orders = ozmira_shared::domain::orders;
namespace svc = ozmira_halvo::services::orders_services;

constexpr const char* kBurstSimPortVariable = "OZMIRA_ORDER_BURST_SIM_PORT";
constexpr const char* kBurstHomeVariable = "OZMIRA_ORDER_BURST_HOME";
constexpr int kBurstOrders = 100;
constexpr std::string_view kOrderAddEvent = "user:trade_order:outright:add";
// The child's report lines (on its standard output, among the program's log lines).
constexpr std::string_view kReadyLine = "burst-ready";
constexpr std::string_view kFailedPrefix = "burst-failed ";
constexpr std::string_view kRepliedPrefix = "burst-replied ";

std::string burst_order_id(int n) {
    return "BURST-" + std::to_string(n);
}

std::string burst_order_args(const std::string& client_order_id) {
    return R"({"orderRequest":{"action":{"action_type":"add","payload":{"trader_account":"A1",)"
           R"("exchange_name":"SHFE","contract_name":"ag","contract_date":"202501",)"
           R"("order_type":"limit","time_in_force":"day","order_side":"buy","lots":1,)"
           R"("price1":6.5,"open_close":"open","hedge_flag":"speculate","client_order_id":")" +
           client_order_id + R"(","is_fixed_price":false}}}})";
}

// One whole line, written at once (a pipe keeps a short write whole among other writers').
void report_burst_line(const std::string& text) {
    const std::string line = text + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::_Exit(5);
}

// How many order additions the simulator received for each client order id.
std::map<std::string, int> order_adds_received(const SimulatedVkm& vkm) {
    std::map<std::string, int> adds;
    for (const auto& frame : vkm.sim.ws_frames()) {
        auto parsed = codec::parse_value(frame.text);
        if (!parsed || !parsed->is_object()) continue;
        const auto* event = parsed->find("event");
        const auto* data = parsed->find("data");
        if (!event || !event->is_string() || event->as_string() != kOrderAddEvent || !data ||
            !data->is_object())
            continue;
        const auto* id = data->find("client_order_id");
        if (id && id->is_string()) ++adds[id->as_string()];
    }
    return adds;
}

std::size_t order_add_count(const SimulatedVkm& vkm) {
    std::size_t count = 0;
    for (const auto& [id, times] : order_adds_received(vkm))
        count += static_cast<std::size_t>(times);
    return count;
}

// The child's side: runs only when the crash test starts this binary with the simulator's port.
TEST(OrderBurstCrashChild, FiresABurstUntilKilled) {
    const char* port = std::getenv(kBurstSimPortVariable);
    const char* home = std::getenv(kBurstHomeVariable);
    if (!port || !home) GTEST_SKIP() << "started by OrderBurstCrash only";
    MilestoneOptions options;
    options.home = home;
    MilestoneRun run(std::move(options));
    if (!run.failure().empty()) {
        report_burst_line(std::string(kFailedPrefix) + run.failure());
        std::_Exit(2);
    }
    if (auto connected = run.sign_in_and_connect(static_cast<std::uint16_t>(std::stoi(port)));
        !connected.empty()) {
        report_burst_line(std::string(kFailedPrefix) + connected);
        std::_Exit(3);
    }
    report_burst_line(std::string(kReadyLine));
    // All at once, as a page fires them: each reply is reported as it comes.
    for (int n = 1; n <= kBurstOrders; ++n) {
        const std::string id = burst_order_id(n);
        ozmira_halvo::platform::shell::InvokeRequest invoked;
        invoked.command = "outright_order_ops";
        invoked.args = *codec::parse_value(burst_order_args(id));
        ozmira_halvo::platform::shell::Responder responder(
            [id](bool ok, const std::string&) {
                report_burst_line(std::string(kRepliedPrefix) + id + (ok ? " ok" : " refused"));
            },
            "dropped");
        ozmira_halvo::api::register_::invoke_handler(run.app(), std::move(invoked), responder);
    }
    // The parent's kill may come after the last reply on a fast machine: it checks the same then.
    while (true) ::pause();
}

TEST(OrderBurstCrash, AKillDuringABurstLosesNoOrderAndSendsNoneTwice) {
    if (ozmira_shared::testing::nats_server_program().empty())
        GTEST_SKIP() << "nats-server is not installed";
    SimulatedVkm vkm;
    ozmira_desktop_test::TempDir home;
    auto child = ozmira_shared::testing::TestChild::start(
        "OrderBurstCrashChild.FiresABurstUntilKilled",
        {std::string(kBurstSimPortVariable) + "=" + std::to_string(vkm.sim.port()),
         std::string(kBurstHomeVariable) + "=" + home.path().string()});
    ASSERT_TRUE(child);

    // The child's lines are read on a thread of their own all along, so the program's log never
    // fills the pipe while the simulator is watched here.
    std::mutex mutex;
    std::string failed;
    bool ready = false;
    std::set<std::string> replied_ok;
    std::condition_variable changed;
    std::thread reader([&] {
        child->read_lines([&](std::string_view line) {
            std::lock_guard lock(mutex);
            if (line == kReadyLine) ready = true;
            if (line.starts_with(kFailedPrefix)) failed = line.substr(kFailedPrefix.size());
            if (line.starts_with(kRepliedPrefix) && line.ends_with(" ok")) {
                const auto id = line.substr(kRepliedPrefix.size());
                replied_ok.emplace(id.substr(0, id.size() - 3));
            }
            changed.notify_all();
            return true;
        });
        std::lock_guard lock(mutex);
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 180s, [&] { return ready || !failed.empty(); });
    }
    // Killed once a third of the burst has reached the simulator, with the rest on its way.
    bool midway = ready && failed.empty();
    for (std::size_t seen = 0; midway && seen < kBurstOrders / 3; seen = order_add_count(vkm))
        midway = vkm.sim.wait_for_ws_frames(vkm.sim.ws_frames().size() + 1, 60s);
    child->kill();
    reader.join();
    const int status = child->wait();
    ASSERT_TRUE(failed.empty()) << failed;
    ASSERT_TRUE(midway) << "the burst never reached the simulator";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    // The worker dies with the child: once its websocket is gone nothing more can arrive.
    ASSERT_TRUE(vkm.sim.wait_for_ws_open(0, 60s));
    const auto before_restart = order_adds_received(vkm);
    ASSERT_GE(before_restart.size(), static_cast<std::size_t>(kBurstOrders / 3));

    // The restart: the program over the same files, signed in as the same user and connected to
    // the same simulator; the journal's owner opens with the load and its recovery.
    MilestoneOptions options;
    options.home = home.path();
    MilestoneRun restarted(std::move(options));
    ASSERT_EQ(restarted.failure(), "");
    ASSERT_EQ(restarted.sign_in_and_connect(vkm), "");
    auto listed = restarted.app().runtime().block_on(svc::submit_journal_command(
        restarted.app(), restarted.owner_profile, svc::journal_command::ListOperations{}));
    ASSERT_TRUE(listed && *listed);
    std::map<std::string, orders::OrderOperation> journaled;
    for (const auto& op : **listed) {
        ASSERT_EQ(op.identity.order_ids.size(), 1U) << op.identity.operation_id;
        EXPECT_TRUE(journaled.emplace(op.identity.order_ids.front(), op).second)
            << "two operations for " << op.identity.order_ids.front();
        // Settled by the broker's verdict, or of unknown outcome: nothing is pending to be sent.
        const bool unknown = op.progress.error && orders::has_unknown_outcome(*op.progress.error);
        EXPECT_TRUE(svc::operation_settled(op) || unknown) << op.identity.operation_id;
    }

    // None sent twice, none sent without its operation on disk, and the restart sent nothing.
    for (const auto& [id, times] : before_restart) {
        EXPECT_EQ(times, 1) << id << " reached the simulator " << times << " times";
        EXPECT_TRUE(journaled.contains(id)) << id << " was sent but is not in the journal";
    }
    EXPECT_EQ(order_adds_received(vkm), before_restart);
    // Every order answered as accepted reached the simulator; the journal holds nothing but the
    // burst's own orders.
    for (const auto& id : replied_ok) EXPECT_TRUE(before_restart.contains(id)) << id;
    for (const auto& [id, op] : journaled)
        EXPECT_TRUE(id.starts_with("BURST-") && std::stoi(id.substr(6)) <= kBurstOrders) << id;
}

// Orders fired at once, as a page fires a basket: the journal's queue fills with every order's
// intent, send, outcome and the worker's events for it, and an operation the broker may already
// hold must never be refused a place there. Every order the simulator accepted is answered as
// accepted, and the journal settles each with what the broker said, none left unknown.
TEST(OrderBurst, OrdersFiredAtOnceAreEachAnsweredWithTheBrokersOutcome) {
    constexpr int kAtOnce = 150;
    MilestoneRun run;
    if (!run.failure().empty()) GTEST_SKIP() << run.failure();
    SimulatedVkm vkm;
    ASSERT_EQ(run.sign_in_and_connect(vkm), "");

    // Shared with the responders, which may outlive a failed wait.
    struct Replies {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, std::string> refused;  // client order id -> the reply's text
        std::size_t answered = 0;
    };
    auto replies = std::make_shared<Replies>();
    for (int n = 1; n <= kAtOnce; ++n) {
        const std::string id = burst_order_id(n);
        ozmira_halvo::platform::shell::InvokeRequest invoked;
        invoked.command = "outright_order_ops";
        invoked.args = *codec::parse_value(burst_order_args(id));
        ozmira_halvo::platform::shell::Responder responder(
            [replies, id](bool ok, const std::string& body) {
                std::lock_guard lock(replies->mutex);
                ++replies->answered;
                if (!ok) replies->refused.emplace(id, body);
                replies->changed.notify_all();
            },
            "dropped");
        ozmira_halvo::api::register_::invoke_handler(run.app(), std::move(invoked), responder);
    }
    {
        std::unique_lock lock(replies->mutex);
        ASSERT_TRUE(replies->changed.wait_for(
            lock, 120s, [&] { return replies->answered == static_cast<std::size_t>(kAtOnce); }))
            << replies->answered << " of " << kAtOnce << " answered";
        for (const auto& [id, body] : replies->refused) ADD_FAILURE() << id << ": " << body;
    }
    const auto received = order_adds_received(vkm);
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kAtOnce));
    for (const auto& [id, times] : received) EXPECT_EQ(times, 1) << id;

    auto listed = run.app().runtime().block_on(svc::submit_journal_command(
        run.app(), run.owner_profile, svc::journal_command::ListOperations{}));
    ASSERT_TRUE(listed && *listed);
    EXPECT_EQ((*listed)->size(), static_cast<std::size_t>(kAtOnce));
    for (const auto& op : **listed) {
        const bool unknown = op.progress.error && orders::has_unknown_outcome(*op.progress.error);
        EXPECT_FALSE(unknown) << op.identity.order_ids.front() << " left of unknown outcome";
        EXPECT_EQ(op.progress.worker, orders::WorkerStage::accepted)
            << op.identity.order_ids.front();
    }
}

}  // namespace
}  // namespace ozmira_milestone_test
