// The front end's transfer service moving a panel between two pages of the real front end in
// headless Chromium, through the real back end's command frame (paged_windows.hpp): each page
// holds a bare dock view with the page's savers and its service (page_transfer_entry.ts). The
// target receives the source's ticket; the panel leaves the source, arrives under the id and write
// revision the back end gave it with the state the source's reader held, and a later layout save
// of the source that still holds the panel is refused as a stale write.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "paged_windows.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// A page function that loads the bundle, puts up a dock view with `panel` and starts its service;
// its state, layout and reader go to the back end before the body runs with `view` in scope.
std::string with_view(const std::string& bundle, const std::string& panel,
                      const std::string& body) {
    return "async (shell, transfer, invoke) => {\n" + bundle + R"(
        const T = window.__transfer
        const label = shell.metadata.currentWindow.label
        let view = window.__view
        if (view === undefined) {
            const element = document.createElement('div')
            element.style.width = '800px'
            element.style.height = '600px'
            document.body.append(element)
            const api = T.createDockview(element, {
                createComponent: () => ({ element: document.createElement('div'), init() {} }),
            })
            const workspaceId = async () => 'Classic'
            const store = new T.PanelStateStore({ workspaceId, bootstrapMap: async () => null })
            const saveQueue = new T.LayoutSaveQueue({ workspaceId })
            const service = new T.DockviewTransferService({
                api, windowLabel: label, workspaceId: 'Classic', layoutKey: 'dock',
                store, saveQueue, hasComponent: () => true,
            })
            api.addPanel({ id: ')" +
           panel + R"(', component: 'plain', title: 'Orders' })
            const address = { panelId: ')" +
           panel + R"(', dockviewKey: 'dock', componentName: 'plain' }
            await store.writeUi(address, { type: 'orders', view: { columns: 3 } }, { strict: true })
            store.registerReader({ ...address, part: 'ui',
                read: () => ({ type: 'orders', view: { columns: 4 } }) })
            await service.start()
            await saveQueue.saveStrict('dock', api.toJSON())
            view = window.__view = { api, store, saveQueue, service }
        }
        return await (async () => {)" +
           body + R"(})()
    })";
}

PagedWindows::Options transfer_state() {
    PagedWindows::Options options;
    options.manage = [](sh::AppHandle& app) {
        app.manage(std::make_shared<ozmira_halvo::state::general_state::DockviewState>());
        app.manage(std::make_shared<ozmira_halvo::state::general_state::PanelStateCache>());
    };
    return options;
}

}  // namespace

TEST(PanelTransferServicePages, ATicketDroppedInAnotherPageMovesThePanelWithItsState) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    auto bundle = bundle_page_script(
        std::string(OZMIRA_DESKTOP_TESTS_DIR) + "/program/page_transfer_entry.ts",
        OZMIRA_FRONT_END_SOURCE_DIR);
    ASSERT_TRUE(bundle) << bundle.error();
    PagedWindows pages({"A", "B"}, transfer_state());
    ASSERT_EQ(pages.failure(), "");

    auto issued = pages.in_page("A", with_view(*bundle, "orders", R"(
        return { ticket: JSON.stringify(view.service.issue('orders')) })"));
    ASSERT_TRUE(issued) << issued.error();
    const auto ticket = issued->at("ticket");
    ASSERT_NE(ticket, "null");

    auto received = pages.in_page("B", with_view(*bundle, "fills", R"(
        const id = await view.service.receive()" + ticket + R"(, { position: 'right' })
        const panel = view.api.getPanel(id)
        const map = await invoke('get_current_window_panel_state', { req: { windowLabel: 'B' } })
        const snapshot = map['B:dock:' + id]
        return {
            moved: String(id.startsWith('panel_')),
            panels: view.api.panels.length + '',
            revision: String(panel.params.panelTransferRevision === snapshot.writeRevision),
            columns: String(snapshot.panelState.ui.view.columns),
        })"));
    ASSERT_TRUE(received) << received.error();
    EXPECT_EQ(*received,
              (std::map<std::string, std::string>{
                  {"moved", "true"}, {"panels", "2"}, {"revision", "true"}, {"columns", "4"}}));

    auto source = pages.in_page("A", with_view(*bundle, "orders", R"(
        const map = await invoke('get_current_window_panel_state', { req: { windowLabel: 'A' } })
        const token = await invoke('begin_dockview_layout_save', {})
        const stale = await invoke('update_dockview_layout', { saveToken: token, layoutDto: {
                label: 'A', workspaceId: 'Classic',
                dockviewLayouts: { dock: { grid: {}, panels: { orders: { id: 'orders' } } } } } })
            .then(() => 'saved', (error) => error.errorKey)
        return {
            panels: String(view.api.panels.length),
            state: String(map?.['A:dock:orders'] ?? 'cleared'),
            stale,
        })"));
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(
        *source,
        (std::map<std::string, std::string>{
            {"panels", "0"}, {"state", "cleared"}, {"stale", "WN0001.panelTransferStaleWrite"}}));
}
