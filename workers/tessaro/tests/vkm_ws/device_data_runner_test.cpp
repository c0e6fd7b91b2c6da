// Device-data requests served off the message router: a collection that takes its time does not
// hold up the frames behind it, requests are served one at a time in arrival order, and a runner
// that goes away abandons a collection under way without waiting for the library.
#include <gtest/gtest.h>

#include <fstream>

#include "adapters/vkm/api/device_info/device_data.hpp"
#include "ws_fixture.hpp"

namespace {

using namespace vkm_ws_test;
namespace dd = tessaro::adapters::vkm::api::device_info;
using tessaro::adapters::vkm::infra::device_info::DeviceDataKind;

// A collection library that holds every call until the test opens the gate.
class GatedCollector {
public:
    dd::VkmDeviceCollect collect() {
        return [this](DeviceDataKind) -> Result<std::string> {
            std::unique_lock lock(mutex_);
            ++started_;
            ++running_;
            widest_ = std::max(widest_, running_);
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            --running_;
            ++finished_;
            changed_.notify_all();
            return std::string("slow-bytes");
        };
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_started(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return started_ >= count; });
    }
    bool wait_finished(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return finished_ >= count; });
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    int widest() const {
        std::lock_guard lock(mutex_);
        return widest_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int started_ = 0;
    int running_ = 0;
    int widest_ = 0;
    int finished_ = 0;
};

// Messages a handler slot received, in order.
class SlotLog {
public:
    void add(const Value& message) {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(ozmira_shared::codec::value_text(message));
        }
        changed_.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return messages_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
};

std::string device_request(int id) {
    return R"({"event":"server:request_device_data","request_guid":"g-)" + std::to_string(id) +
           R"(","data":{"request_device_data_type":1,"request_id":)" + std::to_string(id) + "}}";
}

std::optional<std::string> ctp_label(std::int32_t type) {
    if (type == 1) return std::string("CTP");
    return std::nullopt;
}

class VkmDeviceDataOffRouter : public VkmWsFixture {
protected:
    void SetUp() override {
        VkmWsFixture::SetUp();
        log_root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-ddr-").value();
        ::setenv("OZMIRA_VKM_DEVICE_DATA_LOG", (log_root / "dd.log").c_str(), 1);
    }
    void TearDown() override {
        // Whatever the test left held is let go before the runtime joins its blocking pool.
        gate.open();
        VkmWsFixture::TearDown();
        ::unsetenv("OZMIRA_VKM_DEVICE_DATA_LOG");
        std::filesystem::remove_all(log_root);
    }
    std::vector<std::string> log_events() {
        std::vector<std::string> events;
        std::ifstream in(log_root / "dd.log");
        for (std::string line; std::getline(in, line);)
            events.push_back(
                ozmira_shared::codec::parse_value(line).value().find("event")->as_string());
        return events;
    }
    // The device-data answers the simulator received, their request ids in arrival order.
    std::vector<std::uint64_t> answered_ids() const {
        std::vector<std::uint64_t> ids;
        for (const auto& frame : sim.ws_frames()) {
            auto parsed = ozmira_shared::codec::parse_value(frame.text);
            if (!parsed || !parsed->is_object()) continue;
            const Value* event = parsed->find("event");
            if (event == nullptr || event->as_string() != "server:request_device_data") continue;
            ids.push_back(parsed->find("data")->find("request_id")->as_unsigned());
        }
        return ids;
    }

    GatedCollector gate;
    std::filesystem::path log_root;
};

TEST_F(VkmDeviceDataOffRouter, ASlowCollectionHoldsUpNoOtherFrame) {
    ErrorLog failures;
    auto runner = std::make_shared<dd::VkmDeviceDataRunner>(
        rt.executor(), session, ctp_label, [&](const ApiError& e) { failures.add(e); },
        gate.collect());
    SlotLog prices;
    auto client = config(login());
    conn::VkmWsRouterHandlers handlers;
    handlers.queue_status = [this](ConnectionStatus s, Reason r) {
        statuses.add(s, r, clock->now());
    };
    handlers.device_data = [runner](const Value& message) {
        runner->queue(message);
        return Result<void>(Ok);
    };
    handlers.price = [&prices](const Value& message) {
        prices.add(message);
        return Result<void>(Ok);
    };
    auto routing = std::make_shared<conn::VkmWsRouter>(std::move(handlers), session);
    client.on_connected = [routing] { routing->connected(); };
    client.router = [routing](const websocket::WsFrame& frame) { return routing->route(frame); };
    client.tls_connector = pinned_connector();
    start(std::move(client));
    ASSERT_TRUE(statuses.wait_for(2));
    ASSERT_EQ(statuses.entries().back(), status(ConnectionStatus::connected));

    // Two requests, then a price: the price is routed while the first collection is held.
    sim.ws_push(device_request(1));
    sim.ws_push(device_request(2));
    ASSERT_TRUE(gate.wait_started(1));
    sim.ws_push(R"({"type":"MarketDataPrice","symbol":"X"})");
    ASSERT_TRUE(prices.wait_for(1));
    EXPECT_EQ(gate.finished(), 0);

    // Once the library answers, both requests are answered in their order, one at a time.
    gate.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered_ids().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(answered_ids(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(gate.widest(), 1);
    EXPECT_TRUE(failures.errors().empty());
    EXPECT_TRUE(stop());
}

TEST_F(VkmDeviceDataOffRouter, FailuresTakeTheRoutersErrorPath) {
    ErrorLog failures;
    auto made = websocket::new_vkm_ws_lanes();
    VkmWsSessionState gate_session;
    gate_session.reset(std::move(made.first));
    dd::VkmDeviceDataRunner runner(
        rt.executor(), gate_session, ctp_label, [&](const ApiError& e) { failures.add(e); },
        gate.collect());
    gate.open();
    // Unreadable before any collection; collected but not queueable (not authenticated).
    runner.queue(
        ozmira_shared::codec::parse_value(R"({"event":"server:request_device_data"})").value());
    runner.queue(ozmira_shared::codec::parse_value(device_request(3)).value());
    ASSERT_TRUE(failures.wait_for(2));
    const auto errors = failures.errors();
    EXPECT_EQ(errors[0].error_code, "DV0006");
    EXPECT_EQ(errors[1].error_code, "WS0002");
    EXPECT_EQ(errors[1].error_msg,
              "failed to queue device-data response: websocket is not connected and "
              "authenticated");
    EXPECT_EQ(gate.started(), 1);
}

TEST_F(VkmDeviceDataOffRouter, ARunnerGoneMidCollectionAbandonsIt) {
    ErrorLog failures;
    auto made = websocket::new_vkm_ws_lanes();
    VkmWsSessionState gate_session;
    gate_session.reset(std::move(made.first));
    gate_session.set(true);
    auto runner = std::make_unique<dd::VkmDeviceDataRunner>(
        rt.executor(), gate_session, ctp_label, [&](const ApiError& e) { failures.add(e); },
        gate.collect());
    runner->queue(ozmira_shared::codec::parse_value(device_request(4)).value());
    ASSERT_TRUE(gate.wait_started(1));

    // The runner goes while the library still holds the call: it does not wait for it.
    runner.reset();
    EXPECT_EQ(gate.finished(), 0);

    // The call returns later; its result is dropped: nothing queued, logged or reported.
    gate.open();
    ASSERT_TRUE(gate.wait_finished(1));
    rt.shutdown();
    EXPECT_FALSE(made.second.control.try_recv());
    EXPECT_EQ(log_events(), std::vector<std::string>{"received"});
    EXPECT_TRUE(failures.errors().empty());
}

}  // namespace
