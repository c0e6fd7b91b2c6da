// The order commands as the real front end calls them, in headless Chromium through the headless
// program's attach address: the order snapshot of a fresh program (an empty book), and outright
// order operations that the service refuses (no adapter connected): each refusal reaches the page
// as the service's error, never "success", and each call the command layer admitted writes exactly
// one information line before the service runs; a call it refused (an undecodable request, an
// instrument naming two identities) writes none.
#include <gtest/gtest.h>

#include "devtools_page.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "program_runner.hpp"

using namespace ozmira_desktop_test;

TEST(OrderCommandsPage, TheSnapshotAndTheOutrightOperationsAnswerThePage) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);

    ProgramRun run;
    ASSERT_TRUE(run.start({{"OZMIRA_TEST_WINDOW_READY_FALLBACK_MS", "600000"}}));
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto url = run.attach_url("login");
    ASSERT_TRUE(url) << run.process->out();

    TempDir profile;
    auto chromium = CapturedProcess::start(
        *browser,
        {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
         "--no-first-run", "--no-default-browser-check", "--disable-extensions",
         "--remote-debugging-port=0", "--user-data-dir=" + profile.path().string(), *url},
        {{"HOME", profile.path().string()}});
    ASSERT_NE(chromium, nullptr);
    ASSERT_TRUE(run.process->wait_for_out("[shell] page attached to window 'login'", 90s))
        << run.process->out() << "\n--- chromium ---\n"
        << chromium->err();
    ASSERT_TRUE(eventually([&] { return devtools_port(chromium->err()).has_value(); }, 60s))
        << chromium->err();
    const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));

    // Each answer as the page received it: "resolved " or "rejected " and its JSON; for a
    // refusal, only its code and key (the message is the catalogue's business).
    const std::string script = R"((async () => {
        const shell = window.__OZMIRA_SHELL__
        const answer = (call) => call.then(
            (value) => 'resolved ' + JSON.stringify(value),
            (value) => 'rejected ' + (typeof value === 'object' && value !== null
                ? value.errorCode + ' ' + value.errorKey : JSON.stringify(value)))
        const add = { action: { action_type: 'add', payload: { trader_account: 'A1',
            exchange_name: 'SHFE', contract_name: 'ag', contract_date: '202606',
            order_type: 'limit', time_in_force: 'day', order_side: 'buy', lots: 1, price1: 6.93,
            open_close: 'open', hedge_flag: 'speculate', client_order_id: 'P-1',
            is_fixed_price: false } } }
        const cancel = { connection_id: 'vkm-1',
            action: { action_type: 'cancel', payload: { client_order_id: 'P-1' } } }
        return {
            snapshot: await answer(shell.invoke('order_snapshot', {})),
            add: await answer(shell.invoke('outright_order_ops', { orderRequest: add })),
            cancel: await answer(shell.invoke('outright_order_ops',
                { orderRequest: cancel, instrument: null })),
            undecodable: await answer(shell.invoke('outright_order_ops', { orderRequest: 5 })),
            // A catalogue id beside a native identity: which one would trade is not the user's
            // choice, so the call is refused before any order goes out.
            twoIdentities: await answer(shell.invoke('outright_order_ops', { orderRequest: add,
                instrument: { kind: 'halvo', halvo_contract_id: 'SHFE\\ag\\2026M',
                    source: ['vkm', 'SHFE', 'ag', '202606', 'ag2606'] } })),
        }
    })())";
    auto report = evaluate_in_page(*devtools_port(chromium->err()), origin + "/", script, 90s);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->at("snapshot"), R"(resolved {"result":{"lastSeq":0,"orders":[]}})");
    // No connected adapter serves account A1, and the cancel names no order the book holds: the
    // service's routing refusal, code and key as it made them.
    for (const char* call : {"add", "cancel"})
        EXPECT_EQ(report->at(call), "rejected IN0001 IN0001.runtimeAdapterUnavailable") << call;
    EXPECT_TRUE(report->at("undecodable").starts_with("rejected \"invalid args `orderRequest`"))
        << report->at("undecodable");
    const auto& refused = report->at("twoIdentities");
    EXPECT_TRUE(refused.starts_with("rejected \"invalid args `instrument`")) << refused;
    EXPECT_NE(refused.find("outright_order_ops"), std::string::npos) << refused;
    EXPECT_NE(refused.find("source"), std::string::npos) << refused;

    // Two admitted calls, two lines (the request's diagnostic form); the undecodable one and the
    // one with two identities never reached the body.
    const std::string line = "Received outright order ops request: OutrightOrderRequest { ";
    EXPECT_TRUE(eventually(
        [&] { return count_of(run.process->out() + run.process->err(), line) >= 2; }, 30s))
        << run.process->out() << run.process->err();
    EXPECT_EQ(count_of(run.process->out() + run.process->err(), line), 2U)
        << run.process->out() << run.process->err();
}
