// The own catalogue as Main's real page reaches it, in headless Chromium, over the whole back end
// in this process: the signed-in user's catalogue read (the defaults, nothing written), a change of
// the display formats written to the user's "halvo_contracts.json" and announced to the page as a
// provider change for that user, the same change again refused as stale with the file as it was;
// with the real worker and the VKM simulator as the native source: a mapping created in the card's
// editor and seen after the page reloads, and a save made stale by a change of the file behind the
// page's back, which shows its refusal and blocks until the saved record is read again; and an
// order typed in the ticket with a catalogue contract's id, which reaches the broker as the
// contract the catalogue maps it to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"
#include "services/metadata_services/product_service.hpp"

namespace ozmira_milestone_test {
namespace {

std::string catalogue_page_file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the page: the provider notices it hears, and each call's reply (or "refused: " and why).
constexpr const char* kCatalogueCalls = R"(async () => {
    const shell = window.__OZMIRA_SHELL__
    const notices = []
    shell.listen('halvo-market-data-providers-changed', (event) => notices.push(event.payload))
    const call = async (command, args) => {
        try {
            return JSON.stringify(await shell.invoke(command, args))
        } catch (e) {
            return 'refused: ' + (typeof e === 'string' ? e : JSON.stringify(e))
        }
    }
    const change = { mutation: { kind: 'set_display_formats',
        expected: { future: 'yymm', forward: 'ddmmyy' },
        formats: { future: 'mmyy', forward: 'ddmmyy' } } }
    const read = await call('get_halvo_contract_catalog', {})
    const changed = await call('mutate_halvo_product', change)
    for (let i = 0; i < 600 && notices.length === 0; i++)
        await new Promise((r) => setTimeout(r, 50))
    const again = await call('mutate_halvo_product', change)
    return { read, changed, again, notices: JSON.stringify(notices) }
})";

TEST(OwnCataloguePage, MainsPageReadsAndChangesTheUsersCatalogue) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader four"), "");
    const auto file = run.data_folder().parent_path().parent_path() / "config" /
                      "com.ozmira.halvo" / "trader four" / "halvo_contracts.json";

    auto seen = run.in_window("main", kCatalogueCalls);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_NE(seen->at("read").find(R"("display_formats":{"future":"yymm","forward":"ddmmyy"})"),
              std::string::npos)
        << seen->at("read");
    EXPECT_NE(seen->at("changed").find(R"("display_formats":{"future":"mmyy","forward":"ddmmyy"})"),
              std::string::npos)
        << seen->at("changed");
    EXPECT_NE(seen->at("notices").find(R"("username":"trader four")"), std::string::npos)
        << seen->at("notices");
    EXPECT_EQ(seen->at("again").rfind("refused: ", 0), 0U) << seen->at("again");
    EXPECT_NE(seen->at("again").find("PC0001.staleEdit"), std::string::npos) << seen->at("again");
    EXPECT_NE(catalogue_page_file_text(file).find("mmyy"), std::string::npos)
        << catalogue_page_file_text(file);
}

// The card in Main's page, used as a user does: its entry in the sidebar, the shown futures format
// chosen again (no change announced), then the other one (written, announced once, shown, and
// read back after a refresh).
constexpr const char* kFormatChoices = R"(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const found = async (selector, test = () => true) => {
        for (let i = 0; i < 600; i++) {
            const hit = [...document.querySelectorAll(selector)].find(test)
            if (hit) return hit
            await sleep(50)
        }
        throw new Error('never there: ' + selector)
    }
    // The bridge is frozen, so the page's calls are seen by what they cause: every applied change
    // is announced to the page as a provider change for the user.
    const notices = []
    window.__OZMIRA_SHELL__.listen('halvo-market-data-providers-changed',
        (event) => notices.push(event.payload))
    ;(await found('.el-menu-item',
        (e) => e.textContent.trim() === 'Product mappings and market data')).click()
    const select = await found('[data-test="display-format-future"]')
    const shown = () => (select.closest('.el-select') ?? select).textContent.trim()
    const choose = async (label) => {
        await found('[data-test="display-format-future"]', (e) =>
            !(e.closest('.el-select') ?? e).classList.contains('is-disabled') &&
            !(e.closest('.el-select__wrapper') ?? e).classList.contains('is-disabled'))
        const box = select.closest('.el-select') ?? select
        ;(box.querySelector('.el-select__wrapper') ?? box).click()
        ;(await found('.el-select-dropdown__item',
            (o) => o.textContent.trim() === label && o.offsetParent !== null)).click()
    }
    // A read behind what came before: any notice of that has arrived by then.
    const settled = async () =>
        JSON.stringify(await window.__OZMIRA_SHELL__.invoke('get_halvo_contract_catalog', {}))
    await found('[data-test="display-format-future"]', () => shown() === 'YYMM')
    await settled()
    const before = notices.length
    await choose('YYMM')
    await settled()
    const afterCurrent = notices.length - before
    await choose('MMYY')
    await found('[data-test="display-format-future"]',
        () => shown() === 'MMYY' && notices.length > before + afterCurrent)
    ;(await found('[data-test="catalog-refresh"]')).click()
    await sleep(0)
    await found('[data-test="catalog-refresh"]', (e) => !e.classList.contains('is-loading'))
    const read = await settled()
    return { afterCurrent: String(afterCurrent), afterOther: String(notices.length - before),
        read, shown: shown() }
})";

TEST(OwnCataloguePage, TheCardChangesAFormatChosenFromItsSelector) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader four"), "");
    const auto file = run.data_folder().parent_path().parent_path() / "config" /
                      "com.ozmira.halvo" / "trader four" / "halvo_contracts.json";

    auto seen = run.in_window("main", kFormatChoices);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(seen->at("afterCurrent"), "0");
    EXPECT_EQ(seen->at("afterOther"), "1");
    EXPECT_NE(seen->at("read").find(R"("display_formats":{"future":"mmyy","forward":"ddmmyy"})"),
              std::string::npos)
        << seen->at("read");
    EXPECT_EQ(seen->at("shown"), "MMYY");
    EXPECT_NE(catalogue_page_file_text(file).find("mmyy"), std::string::npos)
        << catalogue_page_file_text(file);
}

// Two native products of the simulator, each with one contract.
constexpr const char* kEditorProducts = R"([
  {"contract_multiplier": 10, "exchange_name": "DCE", "gtc_enabled": true,
   "product_name": "m", "product_type": 1, "tick_size": 1, "underlying_product_name": ""},
  {"contract_multiplier": 15, "exchange_name": "SHFE", "gtc_enabled": false,
   "product_name": "ag", "product_type": 1, "tick_size": 1, "underlying_product_name": ""}])";
constexpr const char* kEditorContracts = R"({
  "DCE\\m": [{"contract_date": "203509", "tick_size": 1}],
  "SHFE\\ag": [{"contract_date": "203512", "tick_size": 1}]})";

// The editor's helpers in Main's page: waiting for an element, the card opened from the sidebar,
// a tree node by its label, a checkbox ticked as a user clicks it.
constexpr const char* kEditorHelpers = R"(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const found = async (selector, test = () => true) => {
        for (let i = 0; i < 600; i++) {
            const hit = [...document.querySelectorAll(selector)].find(test)
            if (hit) return hit
            await sleep(50)
        }
        throw new Error('never there: ' + selector)
    }
    const openCard = async () => {
        for (let i = 0; i < 400 && !window.__OZMIRA_SHELL__; i++) await sleep(25)
        ;(await found('.el-menu-item',
            (e) => e.textContent.trim() === 'Product mappings and market data')).click()
        return found('[data-test="catalog-tree"]')
    }
    // A node by its label, the groups above it opened as a user opens them.
    const node = async (label) => {
        for (let i = 0; i < 600; i++) {
            const hit = [...document.querySelectorAll(
                '[data-test="catalog-tree"] .el-tree-node__content')].find(
                (e) => e.textContent.trim() === label && e.offsetParent !== null)
            if (hit) return hit
            for (const icon of document.querySelectorAll('[data-test="catalog-tree"] ' +
                '.el-tree-node__expand-icon:not(.expanded):not(.is-leaf)'))
                if (icon.offsetParent !== null) icon.click()
            await sleep(50)
        }
        throw new Error('no tree node ' + label)
    }
    const dialog = () => document.querySelector('.product-mapping')
    const tick = async (selector, test = () => true) => {
        const box = await found(selector, test)
        ;(box.querySelector('input') ?? box).click()
        await found(selector, (e) => test(e) && e.classList.contains('is-checked'))
    }
    const saveButton = () => dialog().querySelector('[data-test="save"]')
)";

std::string editor_script(const std::string& body) {
    return std::string("async () => {") + kEditorHelpers + body + "\n}";
}

std::string editor_json_text(const std::string& text) {
    return ozmira_shared::codec::write_text(text).value_or("\"\"");
}

// The card opened and refreshed, its unmapped native product "m" chosen to start the new
// product's draft, saved as "DCE\MEAL" mapped to the simulator's "DCE" "m" (a discovered source).
// Answers whether Save was ready before the confirmation.
constexpr const char* kMapMeal = R"(
        await openCard()
        ;(await found('[data-test="catalog-refresh"]')).click()
        await sleep(0)
        await found('[data-test="catalog-refresh"]', (e) => !e.classList.contains('is-loading'))
        ;(await node('m')).click()
        const field = await found('.product-mapping [data-test="product-id"]')
        const id = field.tagName === 'INPUT' ? field : field.querySelector('input')
        id.value = 'DCE\\MEAL'
        id.dispatchEvent(new Event('input', { bubbles: true }))
        const readyBefore = String(!saveButton().disabled)
        await tick('.product-mapping [data-test="confirm"]')
        await found('.product-mapping [data-test="save"]', (b) => !b.disabled)
        saveButton().click()
        for (let i = 0; i < 600 && dialog(); i++) await sleep(50)
        if (dialog()) throw new Error('the dialog stayed open: ' + dialog().textContent)
        return { readyBefore }
)";

// The contract lists, loaded as the product store loads them, make both products discovered
// sources; then "m" is mapped as `kMapMeal` maps it.
std::string create_meal_script(const std::string& connection_id) {
    return editor_script(R"(
        await window.__OZMIRA_SHELL__.invoke('get_contract_list',
            { products: ['DCE\\m', 'SHFE\\ag'], connectionId: )" +
                         editor_json_text(connection_id) + " })" + kMapMeal);
}

TEST(OwnCataloguePage, AMappingCreatedInTheEditorIsSeenAfterReloadAndAStaleSaveBlocks) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(vkm.sim.set_instruments(kEditorProducts, kEditorContracts));
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    ASSERT_EQ(open_main_page(run), "");
    const auto file = run.data_folder().parent_path().parent_path() / "config" /
                      "com.ozmira.halvo" / "alice" / "halvo_contracts.json";

    // The product created in the editor, written to the user's file.
    auto created = run.in_window("main", create_meal_script(run.connection_id), 120s);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->at("readyBefore"), "false");
    const auto written = catalogue_page_file_text(file);
    EXPECT_NE(written.find("DCE\\\\MEAL"), std::string::npos) << written;

    // After a reload of the page the product is read back, its own node in place of the native one.
    (void)run.in_window("main", "async () => { location.reload(); return {} }", 5s);
    auto reloaded = in_window_eventually(run, "main", editor_script(R"(
        await openCard()
        await node('DCE\\MEAL')
        await node('ag')
        const labels = [...document.querySelectorAll(
            '[data-test="catalog-tree"] .el-tree-node__content')].map((e) => e.textContent.trim())
        return { labels: labels.join(','), nativeMeal: String(labels.includes('m')) }
    )"),
                                         60s, 120s);
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_NE(reloaded->at("labels").find("DCE\\MEAL"), std::string::npos)
        << reloaded->at("labels");
    EXPECT_EQ(reloaded->at("nativeMeal"), "false") << reloaded->at("labels");
    EXPECT_NE(reloaded->at("labels").find("ag"), std::string::npos) << reloaded->at("labels");

    // The product opened in the editor; then, behind the page's back, the file's product becomes
    // a forward (another program, a restored backup), which the page never hears of.
    auto opened = run.in_window("main", editor_script(R"(
        ;(await node('DCE\\MEAL')).click()
        await found('.product-mapping [data-test="product-id"]')
        return {}
    )"));
    ASSERT_TRUE(opened) << opened.error();
    auto changed = catalogue_page_file_text(file);
    const auto kind = changed.find("\"future\"");
    ASSERT_NE(kind, std::string::npos) << changed;
    changed.replace(kind, 8, "\"forward\"");
    {
        std::ofstream out(file, std::ios::trunc);
        out << changed;
    }

    // The save that maps silver in place of meal is refused as stale: its text, the block, no save
    // even with the box ticked again; the reload brings the saved record, and the block is gone.
    auto stale = run.in_window("main", editor_script(R"(
        const sourceBox = (exchange, product) => (e) => e.getAttribute('data-test') ===
            'source-' + JSON.stringify(['product-source', 'vkm', exchange, product])
        const meal = sourceBox('DCE', 'm')
        const silver = sourceBox('SHFE', 'ag')
        const mealBox = await found('.product-mapping .el-checkbox', meal)
        mealBox.querySelector('input').click()
        await found('.product-mapping .el-checkbox', (e) => meal(e) && !e.classList.contains('is-checked'))
        await tick('.product-mapping .el-checkbox', silver)
        await tick('.product-mapping [data-test="confirm"]')
        await found('.product-mapping [data-test="save"]', (b) => !b.disabled)
        saveButton().click()
        const failure = (await found('.product-mapping [data-test="failure"]')).textContent.trim()
        const blocked = (await found('.product-mapping [data-test="blocked"]')).textContent.trim()
        const confirm = dialog().querySelector('[data-test="confirm"]')
        if (confirm.classList.contains('is-checked')) {
            confirm.querySelector('input').click()
            await found('.product-mapping [data-test="confirm"]',
                (e) => !e.classList.contains('is-checked'))
        }
        await tick('.product-mapping [data-test="confirm"]')
        const saveWhileBlocked = String(!saveButton().disabled)
        ;(await found('.product-mapping [data-test="reload"]')).click()
        for (let i = 0; i < 600 && dialog().querySelector('[data-test="blocked"]'); i++)
            await sleep(50)
        const kind = dialog().querySelector('[data-test="product-kind"]')
        return { failure, blocked, saveWhileBlocked,
            stillBlocked: String(dialog().querySelector('[data-test="blocked"]') !== null),
            kind: (kind.closest('.el-select') ?? kind).textContent.trim(),
            ticked: [...dialog().querySelectorAll('.el-checkbox.is-checked')]
                .map((e) => e.textContent.trim()).join(',') }
    )"));
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_NE(stale->at("failure").find("changed after you loaded them"), std::string::npos)
        << stale->at("failure");
    EXPECT_EQ(stale->at("blocked"),
              "The edit was not confirmed. Reload the saved record and review it before submitting "
              "again.");
    EXPECT_EQ(stale->at("saveWhileBlocked"), "false");
    EXPECT_EQ(stale->at("stillBlocked"), "false");
    EXPECT_EQ(stale->at("kind"), "forward");
    EXPECT_EQ(stale->at("ticked"), "VKM / DCE / m");
    const auto after = catalogue_page_file_text(file);
    EXPECT_NE(after.find("\"forward\""), std::string::npos) << after;
    EXPECT_EQ(after.find("\"ag\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"m\""), std::string::npos) << after;
}

// The id of a contract of the user's catalogue typed in the Order Entry ticket: the order goes to
// the broker as the contract the catalogue maps it to, the broker's own exchange, product and term.
TEST(OwnCataloguePage, ACatalogueContractIdTypedInTheTicketReachesTheBrokerAsItsContract) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(vkm.sim.set_instruments(kEditorProducts, kEditorContracts));
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    ASSERT_EQ(open_main_page(run), "");
    auto created = run.in_window("main", create_meal_script(run.connection_id), 120s);
    ASSERT_TRUE(created) << created.error();

    // The catalogue's contract of the meal product, as the catalogue view names it.
    auto contract = run.in_window("main", R"(async () => {
        const view = (await window.__OZMIRA_SHELL__.invoke('get_halvo_contract_catalog', {})).result
        const meal = view.contracts.find((c) => c.id.startsWith('DCE\\MEAL\\'))
        if (!meal) throw new Error('no meal contract: ' + JSON.stringify(view.contracts))
        return { id: meal.id }
    })");
    ASSERT_TRUE(contract) << contract.error();
    const std::string id = contract->at("id");

    auto ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    auto sent = run.in_window("main",
                              order_ticket_script(R"(
        await choose('order-account', 'A1')
        type('order-instrument', )" + page_json_text(id) +
                                                  R"()
        type('order-price', '3000')
        const submit = panel.querySelector('[data-test="order-submit"]')
        await until('the send button', () => !submit.disabled)
        submit.click()
        ;(await until('the confirmation', () =>
            document.querySelector('.el-message-box__btns .el-button--primary'))).click()
        return {}
    )"),
                              120s);
    ASSERT_TRUE(sent) << sent.error();

    // The broker receives the catalogue contract's own instrument, not the typed id's parts.
    const auto frame = vkm.frame("user:trade_order:outright:add", R"("trader_account":"A1")", 60s);
    ASSERT_TRUE(frame) << id;
    EXPECT_NE(frame->text.find(R"("exchange_name":"DCE")"), std::string::npos) << frame->text;
    EXPECT_NE(frame->text.find(R"("contract_name":"m")"), std::string::npos) << frame->text;
    EXPECT_NE(frame->text.find(R"("contract_date":"203509")"), std::string::npos) << frame->text;
}

// The single editor opened from a connection's loaded product in the card's tree, as a user opens
// it: "ag" of the simulator, before any of its contracts is looked up (the draft holds it, and its
// check says it has not been discovered) and after the Watchlist looked them up, with no refresh
// pressed (the editor reads the catalogue again, and the product is mapped and saved).
constexpr const char* kOpenSilver = R"(
        await openCard()
        ;(await node('ag')).click()
        const silver = (e) => e.getAttribute('data-test') ===
            'source-' + JSON.stringify(['product-source', 'vkm', 'SHFE', 'ag'])
        const box = await found('.product-mapping .el-checkbox', silver)
        const ticked = String(box.classList.contains('is-checked'))
        const field = await found('.product-mapping [data-test="product-id"]')
        const id = field.tagName === 'INPUT' ? field : field.querySelector('input')
        id.value = 'SHFE\\SILVER'
        id.dispatchEvent(new Event('input', { bubbles: true }))
)";

TEST(OwnCataloguePage, AConnectionsLoadedProductOpensTheEditorAsANewDraftHoldingIt) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(vkm.sim.set_instruments(kEditorProducts, kEditorContracts));
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    const auto file = run.data_folder().parent_path().parent_path() / "config" /
                      "com.ozmira.halvo" / "alice" / "halvo_contracts.json";
    // Its products loaded as the sign-in's start-up loads them, before Main opens.
    ozmira_halvo::domain::metadata_dm::ProductMetadataRequest request;
    request.connection_id = run.connection_id;
    request.force = true;
    auto loaded = run.app().runtime().block_on(
        ozmira_halvo::services::metadata_services::preload_adapter_products(run.app(), request,
                                                                            {}));
    ASSERT_TRUE(loaded && *loaded);
    ASSERT_EQ(open_main_page(run), "");

    auto undiscovered = run.in_window("main", editor_script(std::string(kOpenSilver) + R"(
        await tick('.product-mapping [data-test="confirm"]')
        const issue = (await found('.product-mapping [data-test="draft-issue"]')).textContent.trim()
        const saveReady = String(!saveButton().disabled)
        document.querySelector('.el-dialog__headerbtn').click()
        for (let i = 0; i < 600 && dialog(); i++) await sleep(50)
        return { ticked, issue, saveReady }
    )"),
                                      120s);
    ASSERT_TRUE(undiscovered) << undiscovered.error();
    EXPECT_EQ(undiscovered->at("ticked"), "true");
    EXPECT_EQ(undiscovered->at("issue"),
              "This adapter product has not been discovered. Open its native instrument branch, "
              "refresh the catalog, and try again.");
    EXPECT_EQ(undiscovered->at("saveReady"), "false");

    // Its contracts looked up as the Watchlist's picker looks them up: the back end discovers it,
    // and the card is not told.
    auto looked_up = run.in_window("main", R"(async () => {
        await window.__OZMIRA_SHELL__.invoke('get_contract_list',
            { products: ['SHFE\\ag'], connectionId: )" +
                                               editor_json_text(run.connection_id) +
                                               R"( })
        return {}
    })");
    ASSERT_TRUE(looked_up) << looked_up.error();

    auto saved = run.in_window("main", editor_script(std::string(kOpenSilver) + R"(
        await tick('.product-mapping [data-test="confirm"]')
        await found('.product-mapping [data-test="save"]', (b) => !b.disabled)
        saveButton().click()
        for (let i = 0; i < 600 && dialog(); i++) await sleep(50)
        if (dialog()) throw new Error('the dialog stayed open: ' + dialog().textContent)
        return { ticked }
    )"),
                               120s);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->at("ticked"), "true");
    const auto written = catalogue_page_file_text(file);
    EXPECT_NE(written.find("SHFE\\\\SILVER"), std::string::npos) << written;
    EXPECT_NE(written.find("\"ag\""), std::string::npos) << written;
}

// A connection added after the sign-in as the README adds one, its products loaded in the card:
// the catalogue shows its native products without a refresh; the products a trader looks up in the
// Watchlist are discovered on it, one is mapped in the single editor and the other by a bulk
// import, whose reference adapter list offers the connection's adapter.
TEST(OwnCataloguePage, AConnectionAddedAfterTheSignInIsMappedInTheEditorAndByABulkImport) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(vkm.sim.set_instruments(kEditorProducts, kEditorContracts));
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader six"), "");
    const std::string connection =
        "const id = " + page_json_text(run.connection_id) +
        "\nconst port = " + page_json_text(std::to_string(vkm.sim.port())) + "\n";

    auto loaded = run.in_window("main", adapter_card_script(connection + R"(
        await openCard()
        await addVkm(id, 'VKM simulator', port)
        for (let i = 0; i < 600 && document.querySelector('[data-test="create-dialog"] form'); i++)
            await sleep(50)
        await connectRow(id)
        return { products: await loadProducts(id) }
    )"),
                                180s);
    ASSERT_TRUE(loaded) << loaded.error();

    // The card lists the connection's native products as they loaded: no refresh pressed.
    auto native = run.in_window("main", editor_script(R"(
        await openCard()
        await node('m')
        await node('ag')
        return {}
    )"),
                                120s);
    ASSERT_TRUE(native) << native.error();

    // Typed into the Watchlist's picker, each product's contracts are offered from the connection.
    auto looked_up = run.in_window("main", watchlist_script(R"(
        const picker = () => panel.querySelector('[data-test="watchlist-picker"]')
        const input = await until('the picker', () => {
            const field = picker()?.querySelector('input')
            return field && !field.disabled && field
        })
        for (const [product, contract] of [['DCE\\m', 'DCE\\m\\203509'], ['SHFE\\ag', 'SHFE\\ag\\203512']]) {
            ;(picker().querySelector('.el-select__wrapper') ?? picker()).click()
            input.focus()
            input.value = product
            input.dispatchEvent(new Event('input', { bubbles: true }))
            await until(contract + ' offered', () => [...document.querySelectorAll('.el-select-dropdown__item')]
                .find((item) => item.textContent.trim() === contract && item.offsetParent !== null))
        }
        input.value = ''
        input.dispatchEvent(new Event('input', { bubbles: true }))
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
        return {}
    )"),
                                   120s);
    ASSERT_TRUE(looked_up) << looked_up.error();

    // The single editor maps "m".
    auto mapped = run.in_window("main", editor_script(kMapMeal), 120s);
    ASSERT_TRUE(mapped) << mapped.error();

    // The bulk editor offers the connection's adapter for reference, and a file's row maps "ag".
    auto imported = run.in_window("main", editor_script(R"(
        await openCard()
        ;(await found('[data-test="catalog-bulk"]', (b) => !b.disabled)).click()
        const reference = await found('[data-test="bulk-reference"]')
        ;(reference.querySelector('.el-select__wrapper') ?? reference).click()
        await found('.el-select-dropdown__item', (o) => o.offsetParent !== null)
        const adapters = [...document.querySelectorAll('.el-select-dropdown__item')]
            .filter((o) => o.offsetParent !== null).map((o) => o.textContent.trim()).join(',')
        ;(reference.querySelector('.el-select__wrapper') ?? reference).click()
        const file = await found('[data-test="bulk-import"]')
        const picked = new DataTransfer()
        picked.items.add(new File(['halvo_product_id,product_kind,adapter_type,adapter_exchange_name,' +
            'product_name\r\nSHFE\\SILVER,future,vkm,SHFE,ag\r\n'], 'silver.csv', { type: 'text/csv' }))
        file.files = picked.files
        file.dispatchEvent(new Event('change', { bubbles: true }))
        ;(await found('[data-test="bulk-stage"]')).click()
        await tick('[data-test="bulk-confirm"]')
        const save = await found('[data-test="bulk-save"]', (b) => !b.disabled ||
            document.querySelector('[data-test="bulk-resolve"]'))
        const issues = [...document.querySelectorAll('[data-test^="row-issues-"]')]
            .map((cell) => cell.textContent.trim()).filter(Boolean).join(' | ')
        if (save.disabled) throw new Error('the batch is refused: ' + issues)
        save.click()
        for (let i = 0; i < 600 && document.querySelector('[data-test="bulk-save"]'); i++) await sleep(50)
        const failed = document.querySelector('[data-test="bulk-failure"]')?.textContent.trim()
        if (failed) throw new Error(failed)
        return { adapters }
    )"),
                                  120s);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->at("adapters"), "VKM");

    // Both products are the user's, each mapped to the simulator's product.
    auto catalogue = run.in_window("main", R"(async () => {
        const view = (await window.__OZMIRA_SHELL__.invoke('get_halvo_contract_catalog', {})).result
        const mapped = (id) => JSON.stringify(view.products.find((p) => p.id === id)?.mappings ?? null)
        return { meal: mapped('DCE\\MEAL'), silver: mapped('SHFE\\SILVER') }
    })");
    ASSERT_TRUE(catalogue) << catalogue.error();
    EXPECT_EQ(catalogue->at("meal"),
              R"([{"adapter_type":"vkm","adapter_exchange_name":"DCE","product_name":"m"}])");
    EXPECT_EQ(catalogue->at("silver"),
              R"([{"adapter_type":"vkm","adapter_exchange_name":"SHFE","product_name":"ag"}])");

    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
