// The coordinators' tests: an application in virtual time holding what a coordinator reads (the
// price and depth subscription states, the depth books, the runtime configuration) and a scripted
// service operation in place of the product market-data reconcile, which records each call with
// its virtual time and answers as the test says.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::test_support {

namespace mds = services::marketdata_services;
namespace mdst = state::marketdata_state;

// How the scripted operation answers one call.
// `hold`: until `release` is notified, then as `then`. `throw_error`: it throws instead of
// answering.
enum class Answer { succeed, fail, hold, hold_then_fail, finish_after_5s, throw_error };

struct ScriptedOperation {
    struct Call {
        std::vector<std::string> symbols;
        std::vector<std::string> resent;
        bool depth = false;
        std::chrono::milliseconds at{0};
    };

    // Answers in order; once they are used up every call answers `otherwise`.
    std::deque<Answer> answers;
    Answer otherwise = Answer::succeed;
    std::vector<Call> calls;
    // "call <n>" as a call starts, "end <n>" as it answers, "dropped <n>" when a call is destroyed
    // before it answered (cancelled, or thrown out of).
    Journal journal;
    async::Notify release;  // lets a held call go on
};

inline mds::MarketDataServiceOperation scripted(std::shared_ptr<ScriptedOperation> script,
                                                const VirtualRuntime& vt) {
    return [script, &vt](platform::shell::AppHandle, std::vector<std::string> symbols,
                         std::vector<std::string> resent,
                         bool depth) -> boost::asio::awaitable<ozmira_shared::Result<void>> {
        script->calls.push_back({std::move(symbols), std::move(resent), depth, vt.now()});
        const auto n = std::to_string(script->calls.size());
        script->journal.add("call " + n);
        struct DroppedMark {
            ScriptedOperation& script;
            std::string n;
            bool answered = false;
            ~DroppedMark() {
                if (!answered) script.journal.add("dropped " + n);
            }
        } dropped{*script, n};
        Answer answer = script->otherwise;
        if (!script->answers.empty()) {
            answer = script->answers.front();
            script->answers.pop_front();
        }
        if (answer == Answer::hold || answer == Answer::hold_then_fail)
            co_await script->release.notified();
        if (answer == Answer::finish_after_5s) co_await async::sleep_for(5s);
        if (answer == Answer::throw_error) throw std::runtime_error("scripted throw");
        dropped.answered = true;
        script->journal.add("end " + n);
        if (answer == Answer::fail || answer == Answer::hold_then_fail)
            co_return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MD2003")
                                             .with_message("scripted failure")
                                             .with_key("MD2003.scripted"));
        co_return ozmira_shared::Result<void>{};
    };
}

inline domain::config_dm::AdapterInstanceConfig instance(std::string id, std::string type) {
    domain::config_dm::AdapterInstanceConfig config;
    config.connection_id = std::move(id);
    config.adapter_type = std::move(type);
    config.display_name = config.connection_id;
    return config;
}

// The states a coordinator reads, on a virtual-time runtime without threads.
struct CoordinatorApp {
    explicit CoordinatorApp(std::vector<domain::config_dm::AdapterInstanceConfig> instances = {
                                instance("vkm-1", "vkm")}) {
        core->runtime = &vt.rt;
        app.manage(prices);
        app.manage(depth);
        app.manage(books);
        app.manage(config);
        domain::config_dm::RuntimeConfig runtime_config;
        runtime_config.adapter_instances = std::move(instances);
        config->store_config(std::move(runtime_config));
    }
    ~CoordinatorApp() {
        vt.rt.shutdown();
        core->states.clear();
    }
    CoordinatorApp(const CoordinatorApp&) = delete;
    CoordinatorApp& operator=(const CoordinatorApp&) = delete;

    // Starts the domain's scheduler with the scripted operation.
    std::shared_ptr<mds::MarketDataServiceCoordinator> start(mds::MarketDataServiceDomain domain) {
        auto handle = mds::start_marketdata_coordinator(app, domain, scripted(script, vt));
        if (domain == mds::MarketDataServiceDomain::Dom)
            return std::make_shared<mds::MarketDataDomServiceCoordinator>(std::move(handle));
        return std::make_shared<mds::MarketDataServiceCoordinator>(std::move(handle));
    }

    mdst::MarketDataSubState& subscriptions(mds::MarketDataServiceDomain domain) {
        if (domain == mds::MarketDataServiceDomain::Dom) return *depth;
        return *prices;
    }

    // A task source wanting `symbols` at its next revision: the desired set changes.
    void want(mds::MarketDataServiceDomain domain, std::vector<std::string> symbols) {
        auto& state = subscriptions(domain);
        if (!generation) generation = mdst::market_data_acquire_source(state, source, {}).value();
        ASSERT_TRUE(
            mdst::market_data_reconcile_symbols(state, source, *generation, ++revision, symbols));
    }

    VirtualRuntime vt;
    std::shared_ptr<platform::shell::AppCore> core = std::make_shared<platform::shell::AppCore>();
    platform::shell::AppHandle app{core};
    std::shared_ptr<mdst::MarketDataSubState> prices = std::make_shared<mdst::MarketDataSubState>();
    std::shared_ptr<mdst::MarketDataDomSubState> depth =
        std::make_shared<mdst::MarketDataDomSubState>();
    std::shared_ptr<state::broker_state::MarketDataDomBookState> books =
        std::make_shared<state::broker_state::MarketDataDomBookState>();
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::shared_ptr<ScriptedOperation> script = std::make_shared<ScriptedOperation>();

    mdst::MarketDataSourceId source{mdst::MarketDataSourceType::task, "monitoring", "central",
                                    std::nullopt};
    std::optional<std::uint64_t> generation;
    std::uint64_t revision = 0;
};

}  // namespace ozmira_halvo::test_support
