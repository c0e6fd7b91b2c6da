// The adapter card in Main's real page in headless Chromium, over the whole back end in this
// process with the real worker and the VKM simulator, and a Secret Service of the test's own: a
// VKM adapter added in the card is connected without a restart, the Connect button that is off
// says why, and the market-data choice is the user's file; once the simulator comes back with
// another certificate, Connect is refused and says why. Without a keyring the save says what
// is missing and what to start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"
#include "test_app.hpp"

namespace ozmira_milestone_test {
namespace {

std::string card_file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AdapterCardPage, AnAddedVkmAdapterConnectsAndTakesTheMarketDataChoiceWithoutARestart) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    // The simulator program, so that it can be started again later as a person restarts it; with
    // no strategy contracts, as a back end without any answers.
    const std::string broker =
        R"("users": {"trader": {"password": "s3cret", "trader_accs": ["A1"]}}, "scripts": )"
        R"({"/user/strategy/contract_list": {"body": )"
        R"("{\"response_code\":0,\"result\":{\"STGroup\":\"G1\",\"StrategyContracts\":[]}}"}})";
    SimProcess sim(OZMIRA_VKM_SIM_PROGRAM);
    ASSERT_EQ(sim.start_with("{" + broker + "}"), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
    const auto port = std::to_string(sim.port());
    // An id of this run's own: a VKM worker runs once per connection on the machine, and another
    // program here (a trader's, another run of this test) may hold one for "vkm1".
    const std::string first = ozmira_halvo::test_support::unique_id("card");
    const std::string first_is = "const first = " + page_json_text(first) + "\n";

    // Added and saved: the dialog closes, and Connect, off while nothing is selected, says why.
    auto added = run.in_window("main", adapter_card_script(first_is + R"(
        await openCard()
        const reason = (await found('[data-test="connect-reason"]')).getAttribute('title')
        const placeholders = await addVkm(first, 'Simulator', )" +
                                                           page_json_text(port) + R"()
        for (let i = 0; i < 600 && document.querySelector('[data-test="create-dialog"] form'); i++)
            await sleep(50)
        if (document.querySelector('[data-test="create-dialog"] form'))
            throw new Error('the dialog stayed open: ' + notices())
        return { reason, id: placeholders.id, name: placeholders.name }
    )"));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->at("reason"), "Select one adapter to connect it.");
    EXPECT_EQ(added->at("id"), "vkm2");
    EXPECT_EQ(added->at("name"), "VKM Moscow Desk");

    // Selected, it can be connected at once: its row comes to "Loaded" and "Connected".
    auto connected = run.in_window("main", adapter_card_script(first_is + R"(
        ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === first)).click()
        const connect = await found('[data-test="connect"]', enabled)
        const reason = document.querySelector('[data-test="connect-reason"]').getAttribute('title')
        connect.click()
        for (let i = 0; i < 1200; i++) {
            const status = row(first)?.querySelector('[data-test="cell-status"]')?.textContent ?? ''
            if (status.includes('Loaded') && status.includes('Connected'))
                return { status, reason: String(reason) }
            await sleep(50)
        }
        throw new Error('never connected: ' + notices() + ' ' +
            row(first)?.querySelector('[data-test="cell-status"]')?.textContent)
    )"),
                                   120s);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected->at("reason"), "null");

    // A second VKM adapter; its market-data box takes the choice from the first.
    const auto providers = run.data_folder().parent_path().parent_path() / "config" /
                           "com.ozmira.halvo" / "trader one" / "adapter_market_data.json";
    EXPECT_NE(card_file_text(providers).find("\"vkm\": \"" + first + "\""), std::string::npos)
        << card_file_text(providers);
    auto chosen = run.in_window("main", adapter_card_script(first_is + R"(
        await addVkm('vkm2', 'Second', )" + page_json_text(port) +
                                                            R"()
        const box = await found('[data-test="market-data"]', (b) =>
            enabled(b) && b.closest('.el-table__row') === row('vkm2'))
        box.click()
        for (let i = 0; i < 600; i++) {
            const ticked = (id) => row(id)?.querySelector('[data-test="market-data"]')
                ?.classList.contains('is-checked')
            if (ticked('vkm2') && !ticked(first)) return { notices: notices() }
            await sleep(50)
        }
        throw new Error('the choice never showed: ' + notices())
    )"));
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] { return card_file_text(providers).find(R"("vkm": "vkm2")") != std::string::npos; },
        10s))
        << card_file_text(providers);

    // The simulator stopped and started again on its address, as a person restarts it, with a
    // certificate it made anew: the connection is lost, and Connect is refused before anything is
    // sent, the trader reading why and what to do rather than a bare "Failed".
    ASSERT_TRUE(run.in_window("main", expect_error_notice_script("^Broker connection lost: ")));
    ASSERT_TRUE(sim.kill());
    auto lost = run.in_window("main", card_row_script(first, ""), 45s);
    ASSERT_TRUE(lost) << lost.error();
    ASSERT_EQ(sim.start_with(R"({"port": )" + port + ", " + broker + "}"), "");
    ASSERT_TRUE(
        run.in_window("main", expect_error_notice_script("^VKM server certificate changed: ")));
    auto refused = run.in_window("main", adapter_card_script(first_is + R"(
        ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === first)).click()
        ;(await found('[data-test="connect"]', enabled)).click()
        for (let i = 0; i < 1200; i++) {
            const lines = [...(row(first)?.querySelector('[data-test="cell-status"]')?.children ?? [])]
                .map((line) => line.textContent.trim())
            if (lines[0] === 'Load/unload failed' && lines[1] === 'Failed')
                return { status: lines.join(' ') }
            await sleep(50)
        }
        throw new Error('the connect never ended: ' + notices())
    )"),
                                 120s);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->at("status"), "Load/unload failed Failed");
    auto told =
        run.in_window("main", take_error_notice_script("^VKM server certificate changed: "));
    ASSERT_TRUE(told) << told.error();
    const std::string notice = told->at("notice");
    EXPECT_NE(notice.find("The VKM server at https://127.0.0.1:" + port +
                          " presented a different certificate"),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("no login and no orders went out"), std::string::npos) << notice;
}

TEST(AdapterCardPage, WithoutAKeyringTheSaveNamesWhatToStart) {
    std::string why;
    auto bus = ozmira_secret_service_test::PrivateSecretService::start(false, why);
    ASSERT_TRUE(bus) << why;
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader two"), "");
    // The refusal is this road's point: its notice is expected.
    ASSERT_TRUE(run.in_window("main", expect_error_notice_script("KQ0015")));
    auto refused = run.in_window("main", adapter_card_script(R"(
        await openCard()
        await addVkm('vkm1', 'Simulator', )" + page_json_text(std::to_string(vkm.sim.port())) +
                                                             R"()
        for (let i = 0; i < 600; i++) {
            if (notices() !== '') return { notices: notices() }
            await sleep(50)
        }
        throw new Error('no notice')
    )"));
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_NE(refused->at("notices").find("no Secret Service"), std::string::npos)
        << refused->at("notices");
    EXPECT_NE(refused->at("notices").find("GNOME Keyring or KWallet"), std::string::npos)
        << refused->at("notices");
}

}  // namespace
}  // namespace ozmira_milestone_test
