// The real front end, loaded by headless Chromium through the headless shell's attach address:
// the page starts, connects back with the run's token and shows its own window by command; then,
// in the same page, the subscription engine's WebAssembly module loads from the built assets and
// works as the page API promises, and commands the page invokes are answered by the command frame
// as the page receives them; the shell's global object carries the plug-ins' page interfaces; an
// order audit entry the page's builder made comes back numbered, as the command's reply and as a
// push to every page; the workspace commands create, rename and delete a workspace's folder and
// files; two panels' state written is read back. The window's address opened in a second tab: that
// tab's page holds the window for a minute and more, attached once, while the first says the window
// is open in another tab and attaches no more.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "devtools_page.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "program_runner.hpp"
#include "subscriptions_page.hpp"

using namespace ozmira_desktop_test;

// One program run and one browser serve the blocks below, so their order matters: the audit block
// expects a fresh count, the rename needs the workspace created just before it, and the second-tab
// block comes last because it makes the first tab refuse its commands. ASSERT guards what later
// lines dereference or build on, while EXPECT lets the remaining checks still report.
TEST(ChromiumAttach,
     TheFrontEndShowsItsWindowThroughTheAttachAddressRunsTheSubscriptionModuleAndIsAnswered) {
    // The macro's argument is the name under which the browser's path is dereferenced when
    // Chromium is started.
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    // The pages come from the files compiled into the program, none from beside it.
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(OZMIRA_HALVO_PROGRAM).parent_path() /
                                         "dist"));

    ProgramRun run;
    // The fallback would show the window without the page; it must not come first.
    ASSERT_TRUE(run.start({{"OZMIRA_TEST_WINDOW_READY_FALLBACK_MS", "600000"}}));
    // The attach address is read from the run after this, so readiness comes first; on failure
    // both output streams are printed.
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    // This is the address the browser opens. Later blocks cut it up: what stands before its first
    // path slash is the origin, and what follows '#' is carried over unchanged to the second tab.
    const auto url = run.attach_url("login");
    ASSERT_TRUE(url) << run.process->out();

    // The subscription engine's module and its loader ship in the built assets.
    const auto assets = *built_front_end() / "assets";
    // The file names found here are used twice further down: the loader's name builds the address
    // the page imports, and the wasm name is part of the expected report.
    const auto module = built_subscriptions_module(assets);
    ASSERT_TRUE(module) << "the built front end must hold one subscriptions-*.js and one "
                           "ozmira_subscriptions_wasm_bg-*.wasm in "
                        << assets;

    // Locals are destroyed in reverse order, so when an ASSERT returns early the browser's handle
    // goes before the profile folder it works in, and both go before the program run.
    TempDir profile;
    // Port 0 lets Chromium pick a free debugging port, which it announces on standard error, where
    // devtools_port finds it. The temporary folder serves as both profile and HOME, so no existing
    // user profile takes part. --disable-dev-shm-usage keeps shared memory out of /dev/shm, which
    // is often small in containers.
    auto chromium = CapturedProcess::start(
        *browser,
        {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
         "--no-first-run", "--no-default-browser-check", "--disable-extensions",
         "--remote-debugging-port=0", "--user-data-dir=" + profile.path().string(), *url},
        {{"HOME", profile.path().string()}});
    // Each block below reads chromium->err(), so a browser that did not start has to end the test
    // here.
    ASSERT_NE(chromium, nullptr);

    // The program's own output is the witness here, not the browser's; Chromium's standard error
    // is added to the message because a page that never connects usually leaves its reason there.
    EXPECT_TRUE(run.process->wait_for_out("[shell] page attached to window 'login'", 90s))
        << run.process->out() << "\n--- chromium ---\n"
        << chromium->err();
    // The fallback was put at 600000 ms, ten minutes, far longer than this wait of 90 seconds, so
    // the line is expected from the page's own command.
    EXPECT_TRUE(run.process->wait_for_out("[shell] window 'login' shown", 90s))
        << run.process->out() << "\n--- chromium ---\n"
        << chromium->err();
    // These two look through the output gathered so far, which by now covers the attach and the
    // showing of the window: neither the fallback nor a refused attach may appear in it.
    EXPECT_EQ(run.process->out().find("frontend-ready fallback"), std::string::npos);
    EXPECT_EQ(run.process->out().find("refused a page attach"), std::string::npos);

    {
        SCOPED_TRACE("the subscription engine's module in the page");
        const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));
        // Chromium prints its DevTools address in its own time, so the text is polled for up to 60
        // seconds. Once this has passed, dereferencing the port below is valid.
        ASSERT_TRUE(eventually([&] { return devtools_port(chromium->err()).has_value(); }, 60s))
            << chromium->err();
        // Written as JSON, the address gets its quotes and escapes, so it can be pasted into the
        // script as a JavaScript string literal.
        const auto loader_url =
            ozmira_shared::codec::write_text(origin + "/assets/" + module->loader);
        ASSERT_TRUE(loader_url);
        auto report =
            evaluate_in_page(*devtools_port(chromium->err()), origin + "/",
                             "(" + subscriptions_page_script() + ")(" + *loader_url + ")", 90s);
        ASSERT_TRUE(report) << report.error();
        // The whole map is compared, so a missing or an additional entry fails as well as a wrong
        // value.
        EXPECT_EQ(*report, expected_subscriptions_page_report("/assets/" + module->wasm));
    }

    {
        SCOPED_TRACE("commands from the page, through the shell's bridge");
        const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));
        ASSERT_TRUE(eventually([&] { return devtools_port(chromium->err()).has_value(); }, 60s))
            << chromium->err();
        // Each call's answer as the page received it: "resolved " or "rejected " and its JSON.
        const std::string script = R"((async () => {
            const shell = window.__OZMIRA_SHELL__
            const answer = (call) => call.then(
                (value) => 'resolved ' + JSON.stringify(value),
                (value) => 'rejected ' + JSON.stringify(value))
            const config = await answer(shell.invoke('get_runtime_config', {}))
            return {
                unknown: await answer(shell.invoke('Login', {})),
                missing: await answer(shell.invoke('outright_order_ops', { request: {} })),
                good: config.startsWith('resolved {"result":{"runtime_id":') ? 'resolved' : config,
            }
        })())";
        // evaluate_in_page accepts an object of texts and nothing else, which is why the script
        // folds each outcome into one string. A rejection left uncaught in the page would come
        // back as an error in place of the map.
        auto report = evaluate_in_page(*devtools_port(chromium->err()), origin + "/", script, 90s);
        ASSERT_TRUE(report) << report.error();
        // The rejections are JSON texts, hence the quotes inside them. The configuration's content
        // is not pinned: the script compares only how the reply opens, and hands back the entire
        // reply when that differs, so a failure shows what came.
        EXPECT_EQ(*report,
                  (std::map<std::string, std::string>{
                      {"unknown", R"(rejected "Command Login not found")"},
                      {"missing",
                       "rejected \"invalid args `orderRequest` for command `outright_order_ops`: "
                       "command outright_order_ops missing required key orderRequest\""},
                      {"good", "resolved"},
                  }));
    }

    {
        SCOPED_TRACE("the shell's global object with the plug-ins' page interfaces");
        const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));
        // Each plug-in's interface reaches the shell under its own key: the opener's scope, no
        // store plug-in, an updater check that no grant allows; the shell's own members stay.
        const std::string script = R"((async () => {
            const shell = window.__OZMIRA_SHELL__
            const answer = (call) => call.then(
                (value) => 'resolved ' + JSON.stringify(value),
                (value) => 'rejected ' + JSON.stringify(value))
            const invoke = shell.invoke
            try { shell.invoke = null } catch {}
            return {
                members: Object.keys(shell).join(','),
                invoke: shell.invoke === invoke ? 'kept' : 'replaced',
                opener: await answer(shell.opener.openUrl('file:///etc/passwd')),
                store: await answer(shell.store.load('settings.json')),
                updater: await answer(shell.updater.check()),
                exit: typeof shell.process.exit,
            }
        })())";
        // The script keeps the original invoke, tries to overwrite it and then compares the two.
        // Assigning to a read-only property is ignored in sloppy mode and throws in strict mode;
        // the try block makes both count as kept.
        auto report = evaluate_in_page(*devtools_port(chromium->err()), origin + "/", script, 90s);
        ASSERT_TRUE(report) << report.error();
        // Object.keys gives string keys such as these in the order they were added, so the member
        // list pins the order too: the shell's own members, then the plug-ins'. The exit function
        // is looked up by type and not called, since the run is still needed.
        EXPECT_EQ(*report,
                  (std::map<std::string, std::string>{
                      {"members",
                       "metadata,invoke,listen,onConnection,Channel,__receive,opener,process,store,"
                       "updater"},
                      {"invoke", "kept"},
                      {"opener", R"(rejected "only mail, telephone and web addresses are opened")"},
                      {"store", R"(rejected "command plugin:store|load not found")"},
                      {"updater", R"(rejected "command plugin:updater|check not allowed")"},
                      {"exit", "function"},
                  }));
    }

    {
        SCOPED_TRACE("an order audit entry from the page");
        const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));
        // The first entry a fresh page's builder makes for an outright add (the front end's
        // tests check that the builder gives exactly this), its id padded with blanks.
        std::ifstream in(std::filesystem::path(OZMIRA_FRONT_END_SOURCE_DIR) /
                         "application/orders/fixtures/outright-add-entry.json");
        // Without the file the entry would be an empty text and the script below would fail as a
        // syntax error in the page, far from the cause.
        ASSERT_TRUE(in);
        const std::string entry((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // The entry's JSON is pasted in as an object literal. A promise's executor runs at once,
        // so the listener is registered before the first append; registered later, it could miss
        // the push. It stops itself after one message, and the same event is then appended a
        // second time to see how a repeated id is answered.
        const std::string script = R"((async () => {
            const shell = window.__OZMIRA_SHELL__
            const entry = )" + entry +
                                   R"(
            const event = { ...entry, auditId: '  ' + entry.auditId + ' ' }
            const pushed = new Promise((resolve) => {
                const stop = shell.listen('frontend:orders:audit', (message) => {
                    stop()
                    resolve(message.payload)
                })
            })
            const reply = await shell.invoke('append_order_audit_event', { event })
            const again = await shell.invoke('append_order_audit_event', { event })
            const push = await pushed
            return {
                replySeq: String(reply.result.seq),
                replyId: reply.result.auditId,
                again: JSON.stringify(again),
                kind: push.kind,
                seq: String(push.event.seq),
                auditId: push.event.auditId,
                clientOrderId: push.event.clientOrderId,
                qty: String(push.event.qty),
                nullsLeftOut: String(!('orderId' in push.event)),
            }
        })())";
        auto report = evaluate_in_page(*devtools_port(chromium->err()), origin + "/", script, 90s);
        ASSERT_TRUE(report) << report.error();
        // The padded id comes back without its blanks, in the reply and in the push alike. The
        // first append is numbered 1, as this run started with no entries, and the repeat is
        // answered with null rather than a second number. Numbers and booleans pass through
        // String() because the report holds texts.
        EXPECT_EQ(*report, (std::map<std::string, std::string>{
                               {"replySeq", "1"},
                               {"replyId", "outright:add:C1:1700000000000:1"},
                               {"again", R"({"result":null})"},
                               {"kind", "order-audit-event-appended"},
                               {"seq", "1"},
                               {"auditId", "outright:add:C1:1700000000000:1"},
                               {"clientOrderId", "C1"},
                               {"qty", "3"},
                               {"nullsLeftOut", "true"},
                           }));
    }

    {
        SCOPED_TRACE("the workspace commands from the page");
        const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));
        // Replies alone do not prove that files changed, so the checks below also look into this
        // folder inside the run's own home.
        const auto workspaces =
            run.home.path() / "config" / "com.ozmira.halvo" / "guest" / "workspaces";
        const std::string create = R"((async () => {
            const shell = window.__OZMIRA_SHELL__
            const answer = (call) => call.then(
                (value) => 'resolved ' + JSON.stringify(value),
                (value) => 'rejected ' + JSON.stringify(value))
            return {
                created: await answer(shell.invoke('create_workspace', { req: { workspaceId: ' Desk ' } })),
                escape: await answer(shell.invoke('create_workspace', { req: { workspaceId: '../x' } })),
                listed: await answer(shell.invoke('list_workspaces', {})),
            }
        })())";
        // The properties of an object literal are evaluated in order and each call is awaited, so
        // the list is asked for after both creations have been answered.
        auto created = evaluate_in_page(*devtools_port(chromium->err()), origin + "/", create, 90s);
        ASSERT_TRUE(created) << created.error();
        // The id was sent as ' Desk ' and is stored without blanks; creating a workspace does not
        // make it the active one.
        EXPECT_EQ(created->at("created"),
                  R"(resolved {"result":{"workspaceId":"Desk","isActive":false}})");
        // Just the telling part of the message is compared, so the wording around it may change.
        EXPECT_NE(created->at("escape").find("Workspace id must be a single folder name"),
                  std::string::npos)
            << created->at("escape");
        // Classic was there before and stays active. The refused '../x' must not be listed, which
        // the comparison of the full list covers.
        EXPECT_EQ(created->at("listed"),
                  R"(resolved {"result":[{"workspaceId":"Classic","isActive":true},)"
                  R"({"workspaceId":"Desk","isActive":false}]})");
        // The new folder holds these files straight after creation, before any page has saved a
        // layout into it.
        for (const char* name : {"workspace.json", "dockview.json", "window_shell.json"})
            EXPECT_TRUE(std::filesystem::exists(workspaces / "Desk" / name)) << name;

        const std::string rename_then_delete = R"((async () => {
            const shell = window.__OZMIRA_SHELL__
            const answer = (call) => call.then(
                (value) => 'resolved ' + JSON.stringify(value),
                (value) => 'rejected ' + JSON.stringify(value))
            return {
                renamed: await answer(shell.invoke('rename_workspace',
                    { req: { workspaceId: 'Desk', newWorkspaceId: 'Trading' } })),
                classic: await answer(shell.invoke('delete_workspace', { req: { workspaceId: 'Classic' } })),
                deleted: await answer(shell.invoke('delete_workspace', { req: { workspaceId: 'Trading' } })),
            }
        })())";
        // This script builds on the one before: it needs Desk to exist, renames it to Trading,
        // tries Classic in between, and then deletes Trading under its new name.
        auto changed = evaluate_in_page(*devtools_port(chromium->err()), origin + "/",
                                        rename_then_delete, 90s);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(changed->at("renamed"),
                  R"(resolved {"result":{"workspaceId":"Trading","isActive":false}})");
        // Classic is refused with an error code inside the rejection; the code is searched for,
        // not the complete text.
        EXPECT_NE(changed->at("classic").find("WN0001.workspaceProtected"), std::string::npos)
            << changed->at("classic");
        EXPECT_EQ(changed->at("deleted"), R"(resolved {"result":null})");
        // Desk must be gone through the rename and Trading through the delete; a rename that
        // copied the folder would leave Desk behind.
        EXPECT_FALSE(std::filesystem::exists(workspaces / "Desk"));
        EXPECT_FALSE(std::filesystem::exists(workspaces / "Trading"));
        // This is where '../x' would have ended up if the id had been joined to the folder as it
        // stood: next to the workspaces folder, not in it.
        EXPECT_FALSE(std::filesystem::exists(workspaces / ".." / "x"));
    }

    {
        SCOPED_TRACE("a window's panel state written and read back from the page");
        const std::string origin = url->substr(0, url->find('/', std::string("http://").size()));
        const std::string panels = R"((async () => {
            const shell = window.__OZMIRA_SHELL__
            const answer = (call) => call.then(
                (value) => 'resolved ' + JSON.stringify(value),
                (value) => 'rejected ' + JSON.stringify(value))
            const at = { label: 'login', workspaceId: 'Classic', dockviewKey: 'dock' }
            return {
                ui: await answer(shell.invoke('update_panel_ui_state', { dto: { ...at,
                    panelId: 'orders', componentName: 'Orders',
                    uiState: { type: 'panel', view: { sort: 'time' } } } })),
                data: await answer(shell.invoke('update_panel_data_state', { dto: { ...at,
                    panelId: 'fills', dataState: { rows: [{ id: 1 }, { id: 2 }] } } })),
                other: await answer(shell.invoke('get_current_window_panel_state',
                    { req: { windowLabel: 'main' } })),
                read: await answer(shell.invoke('get_current_window_panel_state',
                    { req: { windowLabel: 'login' } })),
            }
        })())";
        // Both writes are awaited before the reads, so the last read sees them. They share label,
        // workspace and dock key and differ in panel and kind of state.
        auto answered =
            evaluate_in_page(*devtools_port(chromium->err()), origin + "/", panels, 90s);
        ASSERT_TRUE(answered) << answered.error();
        EXPECT_EQ(answered->at("ui"), R"(resolved {"result":null})");
        EXPECT_EQ(answered->at("data"), R"(resolved {"result":null})");
        // Nothing was written for the label 'main', and the answer for such a window is null, not
        // an empty object.
        EXPECT_EQ(answered->at("other"), R"(resolved {"result":null})");
        // Each key is label, dock key and panel id joined by colons. The fills panel comes first
        // although it was written second, and since its update named no component its panel id
        // stands in for one. A panel shows just the kind of state it was given: data for fills, ui
        // for orders.
        EXPECT_EQ(answered->at("read"),
                  R"(resolved {"result":{"login:dock:fills":{"dockviewKey":"dock",)"
                  R"("panelId":"fills","componentName":"fills","panelState":{"data":{"rows":)"
                  R"([{"id":1},{"id":2}]}}},"login:dock:orders":{"dockviewKey":"dock",)"
                  R"("panelId":"orders","componentName":"Orders","panelState":{"ui":)"
                  R"({"type":"panel","view":{"sort":"time"}}}}}})");
    }

    {
        SCOPED_TRACE("the window's address in a second tab");
        // Counts how often the attach line occurs in the output so far. The count can only grow
        // during the run, so comparing it with an earlier one shows whether a page has attached in
        // between.
        const auto attaches = [&] {
            const std::string out = run.process->out();
            const std::string line = "[shell] page attached to window 'login'";
            std::size_t count = 0;
            for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
                ++count;
            return count;
        };
        // Taken before the second tab opens, so the checks below are about the increase and do not
        // depend on how often the first page attached.
        const std::size_t before = attaches();
        const auto hash = url->find('#');
        const std::string first_tab = url->substr(0, hash + 1);
        const std::string second_url = url->substr(0, hash) + "&tab=2" + url->substr(hash);
        const std::string second_tab = url->substr(0, hash) + "&tab=2";
        // An empty text means the window was opened; anything else is the reason it was not, which
        // the comparison prints.
        ASSERT_EQ(open_page_window(*devtools_port(chromium->err()), second_url, 60s), "");
        ASSERT_TRUE(eventually([&] { return attaches() == before + 1; }, 90s))
            << run.process->out();
        // Each turn, the first tab would attach again and take the window back, and the second
        // would do the same: for a minute, no page attaches again.
        const auto minute_end = std::chrono::steady_clock::now() + 60s;
        // The count is looked at about once a second, and the first surplus attach ends the test
        // with the output as it was then.
        while (std::chrono::steady_clock::now() < minute_end) {
            ASSERT_EQ(attaches(), before + 1) << run.process->out();
            std::this_thread::sleep_for(1s);
        }
        // One more look after the loop, because an attach during the last sleep would otherwise go
        // unnoticed.
        EXPECT_EQ(attaches(), before + 1) << run.process->out();

        // The first tab says why it no longer works, and refuses its commands at once; the second
        // is answered.
        const std::string elsewhere = R"((async () => {
            const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
            let notice
            for (let tries = 0; tries < 600 && !notice; tries++) {
                notice = document.querySelector('[data-test="window-elsewhere"]')?.innerText
                if (!notice) await sleep(50)
            }
            const answer = await window.__OZMIRA_SHELL__.invoke('get_runtime_config', {}).then(
                () => 'resolved', (failure) => 'rejected ' + failure.errorMsg)
            return { notice: (notice ?? 'none').replace(/\s+/g, ' ').trim(), answer }
        })())";
        // The script looks for the notice up to 600 times with 50 ms between, about 30 seconds,
        // which fits in the 90 given here. If it never shows, 'none' comes back and the comparison
        // fails with a readable value.
        auto first = evaluate_in_page(*devtools_port(chromium->err()), first_tab, elsewhere, 90s);
        ASSERT_TRUE(first) << first.error();
        // Runs of white space were folded into single blanks, so line breaks between heading and
        // text do not matter; that is why "another tab" runs straight into "The tab".
        EXPECT_EQ(first->at("notice"),
                  "This window is open in another tab The tab that opened it last shows it now, "
                  "and this one no longer works. Reload this tab to show the window here instead.");
        EXPECT_EQ(first->at("answer"), "rejected this window is open in another tab");
        // Both tabs have the same origin, so the origin used in the earlier blocks would not
        // choose between them; the added tab=2 does.
        auto second =
            evaluate_in_page(*devtools_port(chromium->err()), second_tab, R"((async () => {
            const answer = await window.__OZMIRA_SHELL__.invoke('get_runtime_config', {}).then(
                () => 'resolved', (failure) => 'rejected ' + JSON.stringify(failure))
            return { answer, notice: String(document.querySelector('[data-test="window-elsewhere"]') !== null) }
        })())",
                             90s);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->at("answer"), "resolved");
        EXPECT_EQ(second->at("notice"), "false");
        // Counted again because the first tab has just been asked for a command: its refusal must
        // not have led to another attach.
        EXPECT_EQ(attaches(), before + 1) << run.process->out();
    }

    // The browser is let go before the program is asked to stop, the reverse of the order in which
    // they were started.
    chromium.reset();
    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(60s);
    // The exit has to be seen within the 60 seconds before its status can be read; ending by
    // SIGTERM is expected to count as a success.
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string();
}
