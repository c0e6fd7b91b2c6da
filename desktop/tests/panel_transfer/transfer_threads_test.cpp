// Four windows moving panels between each other at once, each from threads of its own: a driver
// that drops panels of the others onto it (prepare, then commit, a second commit or a cancel) and
// now and then re-registers, destroys or resets a window, and a page that claims and answers the
// requests it is sent. Whatever the interleaving, the tables stay within their bounds whenever the
// lock is free, and every command that waited got its one outcome from the tables (none ran out
// its 15 seconds: every page answers).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/panel_transfer_service.hpp"
#include "table_invariants.hpp"
#include "transfer_bench.hpp"

namespace ozmira_halvo::panel_transfer_test {
namespace {

namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using services::window_services::run_panel_transfer;

const std::vector<std::string> kWindows = {"A", "B", "C", "D"};

class Desk {
public:
    ws::PanelTransferState state;
    async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};

    // One command, from a plain thread, as the window's page would send it.
    dto::PanelTransferResult send(const std::string& window, dto::PanelTransferCommand command) {
        services::window_services::PanelTransferEmit emit =
            [this](const std::string& label, std::string json) -> boost::asio::awaitable<bool> {
            co_return deliver(label, std::move(json));
        };
        auto run = run_panel_transfer(state, window, kDesk, std::move(command), std::move(emit));
        auto answer = rt.block_on(std::move(run));
        EXPECT_TRUE(answer);
        return answer ? std::move(*answer) : dto::PanelTransferResult(dto::PanelTransferFailed{});
    }

    std::string reg(const std::string& window) {
        auto answer = send(window, dto::PanelTransferRegister{kDesk, "dock-" + window});
        std::lock_guard hold(mutex_);
        return tokens_[window] = std::get<dto::PanelTransferRegistered>(answer).token;
    }
    std::string token(const std::string& window) {
        std::lock_guard hold(mutex_);
        return tokens_[window];
    }

    // The page's inbox: the next request sent to the window; none once the run is over.
    std::optional<std::string> next_request(const std::string& window) {
        std::unique_lock hold(mutex_);
        changed_.wait(hold, [&] { return over_ || !inbox_[window].empty(); });
        if (inbox_[window].empty()) return std::nullopt;
        auto json = std::move(inbox_[window].front());
        inbox_[window].pop_front();
        return json;
    }
    void end() {
        std::lock_guard hold(mutex_);
        over_ = true;
        changed_.notify_all();
    }

    // A fault seen by any thread, checked whenever it held the lock.
    void check_tables() {
        auto tables = state.lock();
        auto fault = table_fault(*tables);
        if (!fault.empty()) {
            std::lock_guard hold(mutex_);
            if (fault_.empty()) fault_ = std::move(fault);
        }
    }
    std::string fault() {
        std::lock_guard hold(mutex_);
        return fault_;
    }

private:
    bool deliver(const std::string& label, std::string json) {
        std::lock_guard hold(mutex_);
        inbox_[label].push_back(std::move(json));
        changed_.notify_all();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::deque<std::string>> inbox_;
    std::map<std::string, std::string> tokens_;
    std::string fault_;
    bool over_ = false;
};

// Answers every request: mostly as asked, sometimes refusing it, replying once before the claim
// or twice after it.
void page(Desk& desk, const std::string& window, unsigned seed) {
    std::mt19937 random(seed);
    while (auto json = desk.next_request(window)) {
        auto request = ozmira_shared::codec::read_text<dto::PanelTransferRequest>(*json);
        ASSERT_TRUE(request);
        std::optional<dto::TransferredPanelDto> panel;
        if (!request->panel) panel = panel_for(request->panel_id, {"-a"});
        const auto roll = random() % 10;
        const auto reply = [&](bool ok, bool uncertain) {
            (void)desk.send(window,
                            dto::PanelTransferReply{request->request_id, ok, uncertain, panel});
        };
        if (roll == 0) reply(true, false);
        (void)desk.send(window, dto::PanelTransferClaim{request->request_id});
        if (roll == 1) {
            reply(false, random() % 2 == 0);
        } else {
            reply(true, false);
            if (roll == 2) reply(true, false);
        }
        desk.check_tables();
    }
}

// Drops panels of the other windows onto `window`, and commits or cancels each it is given.
void driver(Desk& desk, const std::string& window, unsigned seed, int moves) {
    std::mt19937 random(seed);
    std::uint32_t generation = 0;
    for (int i = 0; i < moves; ++i) {
        // Now and then a window comes or goes meanwhile: a new registration, a destroyed window
        // that opens again under its label, a sign-in.
        const auto& other = kWindows[random() % kWindows.size()];
        switch (i % 24) {
            case 7:
                desk.reg(other);
                break;
            case 15: {
                const auto now = desk.rt.clock().now();
                {
                    auto tables = desk.state.lock();
                    PanelTransferCoordinator::window_destroyed(*tables, other, now);
                }
                desk.reg(other);
                break;
            }
            case 23:
                if (seed % 2 == 0) {
                    const auto now = desk.rt.clock().now();
                    {
                        auto tables = desk.state.lock();
                        PanelTransferCoordinator::reset(*tables, now);
                    }
                    for (const auto& each : kWindows) desk.reg(each);
                }
                break;
            default:
                break;
        }
        const std::string& source = kWindows[random() % kWindows.size()];
        if (source == window) continue;
        const auto wall = async::wall_clock_of(desk.rt.executor()).now_unix_ms();
        const dto::PanelTransferTicket ticket{
            desk.token(source),        source,      kDesk, window + "-panel" + std::to_string(i),
            static_cast<double>(wall), ++generation};
        auto answer = desk.send(window, dto::PanelTransferPrepare{ticket, std::nullopt});
        desk.check_tables();
        const auto* prepared = std::get_if<dto::PanelTransferPrepared>(&answer);
        if (prepared == nullptr) continue;
        switch (random() % 4) {
            case 0:
                (void)desk.send(window, dto::PanelTransferCancel{prepared->transfer_id});
                break;
            case 1: {
                // Two commits of one move: both get the one outcome.
                std::thread second([&] {
                    (void)desk.send(window, dto::PanelTransferCommit{prepared->transfer_id});
                });
                (void)desk.send(window, dto::PanelTransferCommit{prepared->transfer_id});
                second.join();
                break;
            }
            default:
                (void)desk.send(window, dto::PanelTransferCommit{prepared->transfer_id});
        }
        desk.check_tables();
    }
}

TEST(PanelTransferThreads, FourWindowsAtOnceKeepTheTablesSoundAndEveryWaiterAnswered) {
    Desk desk;
    for (const auto& window : kWindows) desk.reg(window);
    std::vector<std::thread> pages;
    for (unsigned i = 0; i < kWindows.size(); ++i)
        pages.emplace_back([&, i] { page(desk, kWindows[i], 100 + i); });
    std::vector<std::thread> drivers;
    for (unsigned i = 0; i < kWindows.size(); ++i)
        drivers.emplace_back([&, i] { driver(desk, kWindows[i], 200 + i, 96); });

    for (auto& each : drivers) each.join();
    desk.end();
    for (auto& each : pages) each.join();

    EXPECT_EQ(desk.fault(), "");
    auto tables = desk.state.lock();
    EXPECT_EQ(table_fault(*tables), "");
    // No command is left waiting, and none gave up on its own: every outcome came from a step.
    EXPECT_TRUE(tables->waiters.empty());
    for (const auto& [id, transfer] : tables->transfers) EXPECT_EQ(transfer.waiters, 0U) << id;
}

}  // namespace
}  // namespace ozmira_halvo::panel_transfer_test
