// A native session on a fresh copy of the CTP bridge stand-in scripted by a scenario, with the
// stand-in's call log, on a runtime of its own: on the test's thread (no worker threads), or on
// one worker thread over a virtual clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "ctp_stand_in.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace tessaro_test {

struct StandInNativeSession {
    ozmira_shared::testing::TempFolder folder;
    ScopedEnvironment environment;
    std::shared_ptr<ozmira_shared::async::VirtualClock> clock;
    ozmira_shared::async::Runtime runtime;
    std::optional<tessaro::adapters::ctp::native::CtpNativeSession> session;

    explicit StandInNativeSession(
        const std::string& scenario,
        std::shared_ptr<ozmira_shared::async::VirtualClock> virtual_clock = nullptr)
        : clock(std::move(virtual_clock)),
          runtime(ozmira_shared::async::RuntimeOptions{clock ? 1u : 0u, 1, clock, {}}) {
        namespace native = tessaro::adapters::ctp::native;
        std::filesystem::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN,
                                   folder.path() / native::kBridgeFileName);
        std::ofstream(folder.path() / "scenario.json", std::ios::binary) << scenario;
        environment.set("OZMIRA_CTP_STAND_IN_SCENARIO", (folder.path() / "scenario.json").string());
        environment.set("OZMIRA_CTP_STAND_IN_CALLS", (folder.path() / "calls.txt").string());
        auto joined =
            runtime.block_on(native::start_ctp_native_owner(folder.path(), 0, std::nullopt));
        if (!joined || !*joined) {
            // Why, so that a start that failed under load says so rather than only that it did.
            ADD_FAILURE() << "no native session: "
                          << (!joined ? std::string("the start's task did not finish")
                                      : ozmira_shared::error::to_debug_string(joined->error()));
            return;
        }
        session.emplace(std::move(**joined));
    }
    StandInNativeSession(const StandInNativeSession&) = delete;
    StandInNativeSession& operator=(const StandInNativeSession&) = delete;
    ~StandInNativeSession() {
        if (session)
            (void)runtime.block_on(
                tessaro::adapters::ctp::services::lifecycle::native_session::release_ctp_native(
                    std::move(*session)));
    }

    // The bridge calls logged so far whose line starts with `prefix`.
    std::vector<std::string> calls_starting(std::string_view prefix) const {
        std::ifstream file(folder.path() / "calls.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            if (line.starts_with(prefix)) lines.push_back(line);
        }
        return lines;
    }

    // An event of `kind` from the front of `api` as the bridge hands it over, into the session's
    // callback lanes.
    void deliver(std::int32_t kind, std::int32_t api, const std::vector<std::uint8_t>& payload) {
        const tessaro::adapters::ctp::native::CtpBridgeEvent event{
            session->callback_state->session_token(),
            kind,
            api,
            0,
            1,
            payload.empty() ? nullptr : payload.data(),
            static_cast<std::uint32_t>(payload.size()),
            0};
        session->callback_state->on_event(&event);
    }
};

}  // namespace tessaro_test
