// The front-end emitters' log lines: each writes one information line under its own module's
// target, the emitter's text followed by the record's debug rendering; a push the shell refuses
// still leaves that line, followed by the bus's "TA0001" warning. Each scenario runs
// in a child process (the logging facility is installed once per process).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_capture.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/error_emit_manager.hpp"
#include "outbound_events/market_data_dom_price_emit_manager.hpp"
#include "outbound_events/trade_fill_emit_manager.hpp"
#include "outbound_events/ws_emit_manager.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::outbound_events {
namespace {

using AppHandle = platform::shell::AppHandle;

// One emitter and what its log line must look like. `emit` hides the different payload types
// behind a single signature, so a test can call any row with just the app.
struct EmitterRow {
    const char* emitter;
    const char* target;  // the module's path
    const char* text;
    const char* record;  // the type the debug rendering names
    std::function<void(const AppHandle&)> emit;
};

// The list is built on the first call and never changed afterwards. The tests keep pointers to its
// elements, which stay valid for that reason.
const std::vector<EmitterRow>& emitter_rows() {
    // The order matters twice: rows of one module must stand in the order their lines are
    // expected, and ARefusedPushKeepsTheLineAndTheBusWarnsAfterIt picks emit_trade_fill by its
    // index 3. A row inserted before it means changing that index.
    static const std::vector<EmitterRow> rows = {
        {"emit_websocket_error", "ozmira_halvo::outbound_events::error_emit_manager",
         "[WS] Received websocket error event: ", "ApiError",
         [](const AppHandle& app) {
             emit_websocket_error(app, ozmira_shared::error::api_error_from_code("TF0001"));
         }},
        {"emit_ws_connection_status", "ozmira_halvo::outbound_events::ws_emit_manager",
         "[WS] Received connection status event: ", "ConnectionStatusEvent",
         [](const AppHandle& app) {
             ozmira_shared::nats::nats_payload::ConnectionStatusEvent status;
             status.status = ozmira_shared::nats::nats_payload::ConnectionStatus::connected;
             emit_ws_connection_status(app, status);
         }},
        {"emit_ws_ping_stats", "ozmira_halvo::outbound_events::ws_emit_manager",
         "[WS] Received websocket ping stats event: ", "TradeWsPingTelemetry",
         [](const AppHandle& app) {
             emit_ws_ping_stats(app, {12, 1, 3});
         }},
        {"emit_trade_fill", "ozmira_halvo::outbound_events::trade_fill_emit_manager",
         "[TradeFill] Received trade fill: ", "TradeFillWithSeq",
         [](const AppHandle& app) {
             state::trades_state::TradeFillWithSeq fill;
             fill.seq = 1;
             fill.fill.fill_id = "F1";
             emit_trade_fill(app, fill);
         }},
        {"emit_trade_fill_normalization", "ozmira_halvo::outbound_events::trade_fill_emit_manager",
         "[TradeFill] Received trade fill normalization: ", "TradeFillWithSeq",
         [](const AppHandle& app) {
             state::trades_state::TradeFillWithSeq fill;
             fill.seq = 2;
             fill.fill.fill_id = "F2";
             emit_trade_fill_normalization(app, fill);
         }},
        {"emit_market_data_dom",
         "ozmira_halvo::outbound_events::market_data_dom_price_emit_manager",
         "[MD] Received market data DOM tick: ", "MarketDataDomPrice",
         [](const AppHandle& app) {
             ozmira_shared::nats::nats_payload::MarketDataDomPrice dom;
             dom.contract_id = "CU2501";
             emit_market_data_dom(app, dom);
         }},
    };
    return rows;
}

// The messages of the child's log lines, without the time.
std::vector<std::string> emitter_log_messages(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : ozmira_test::split_lines(out)) {
        // "Z " marks the end of the time stamp. The search for the next non-blank then drops the
        // padding before the level: in "12:00:00Z  INFO x" the mark is at 8, the search starts at
        // 10 and the message begins at 11 with "INFO x".
        const auto at = line.find("Z ");
        // A line without the mark is kept whole instead of dropped, so unexpected output still
        // counts when the tests compare the number of lines.
        lines.push_back(at == std::string::npos ? line
                                                : line.substr(line.find_first_not_of(' ', at + 2)));
    }
    return lines;
}

// Every emitter of `rows` called once, in order, in a child whose log filter is `filter`; the bus
// refuses every push when `refuse` says so.
ozmira_test::ChildOutput run_emitters(const std::string& filter, bool refuse,
                                      const std::vector<const EmitterRow*>& rows) {
    ozmira_test::ChildOptions options;
    // The filter reaches the child through its environment and is in place before logging is set
    // up there. NO_COLOR keeps colour codes out of the lines, which would break the comparisons of
    // their beginnings.
    options.env = {{"RUST_LOG", filter}, {"NO_COLOR", "1"}};
    return ozmira_test::run_in_child(
        [&] {
            // Held in a named variable so that it lives until the lambda returns, after the last
            // emitter has run.
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            test_support::TestApp test;
            test.app.manage(std::make_shared<AppEventBus>(
                [refuse](const std::optional<std::string>&, std::string_view,
                         std::string_view) -> AppEventBus::EmitResult {
                    if (refuse) return ozmira_shared::Err(std::string("window is gone"));
                    return {};
                }));
            for (const auto* row : rows) row->emit(test.app);
            return 0;
        },
        options);
}

// All six emitters run for each of the four modules, and the filter alone decides which lines
// remain: two each for the ws and trade fill modules, one each for the other two. An emitter
// logging under a wrong target is missing in its own module's run.
TEST(EmitterLog, OneInformationLineUnderTheModulesTargetNamingTheRecord) {
    std::vector<const EmitterRow*> all;
    for (const auto& row : emitter_rows()) all.push_back(&row);
    const std::vector<std::string> modules = {
        "ozmira_halvo::outbound_events::error_emit_manager",
        "ozmira_halvo::outbound_events::ws_emit_manager",
        "ozmira_halvo::outbound_events::trade_fill_emit_manager",
        "ozmira_halvo::outbound_events::market_data_dom_price_emit_manager"};
    for (const auto& module : modules) {
        SCOPED_TRACE(module);
        // Only this module's lines pass the filter: the line's target is the module's path.
        const auto child = run_emitters(module + "=info", false, all);
        // If the child failed, its lines mean nothing, so the test stops and prints both of its
        // streams.
        ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
        const auto lines = emitter_log_messages(child.out);
        std::size_t at = 0;
        for (const auto& row : emitter_rows()) {
            SCOPED_TRACE(row.emitter);
            if (row.target == module) {
                // Guards the indexing below when fewer lines came out than the module has rows.
                ASSERT_LT(at, lines.size()) << child.out;
                const std::string prefix = std::string("INFO ") + row.text;
                // rfind with position 0 can match only at the very start, so this asks whether the
                // line begins with the prefix.
                EXPECT_EQ(lines[at].rfind(prefix, 0), 0u) << lines[at];
                // The search starts right after the prefix and must succeed at that same place.
                // The record's name therefore has to follow the text directly, and finding it
                // further along the line is not enough.
                EXPECT_EQ(lines[at].find(std::string(row.record) + " {", prefix.size()),
                          prefix.size())
                    << "the record's debug rendering follows the text: " << lines[at];
                ++at;
            }
        }
        // Every line must have been matched to a row. An emitter that logs twice, or an extra line
        // under the module's target, leaves lines over and fails here.
        EXPECT_EQ(at, lines.size()) << child.out;
    }
}

TEST(EmitterLog, ARefusedPushKeepsTheLineAndTheBusWarnsAfterIt) {
    const EmitterRow* fill = &emitter_rows()[3];
    // The filter is a plain level and names no module, so the warning from the bus can pass as
    // well as the emitter's own line.
    const auto child = run_emitters("info", true, {fill});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const auto lines = emitter_log_messages(child.out);
    // At least two, since both are indexed below. Further lines are tolerated because the filter
    // is open to every module.
    ASSERT_GE(lines.size(), 2u) << child.out;
    EXPECT_EQ(lines[0].rfind("INFO [TradeFill] Received trade fill: TradeFillWithSeq {", 0), 0u)
        << lines[0];
    // The warning must be the second line. With the information line first, a refused push still
    // leaves a record of the fill it was meant to deliver.
    EXPECT_EQ(lines[1].rfind("WARN", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("TA0001"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace ozmira_halvo::outbound_events
