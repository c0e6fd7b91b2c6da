// The order alert sound in Main's real page in headless Chromium, over the back end in this process
// with the real worker and the VKM simulator, the settings set in the Order Alerts card as a trader
// sets them: an order the broker rejects sounds the rejection tone once; so does one the broker
// refuses in its answer to the command (a contract it does not list), whose alert is closed as not
// sent and never times out, and no second time when the broker reports that order rejected later;
// an order the broker only queues outlives the alert time-out, and its alert's tone sounds once and
// then every repeat interval until the broker's update that it works ends the alert; with the sound
// switched off, neither a rejection, a refusal nor a timeout sounds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_roads.hpp"
#include "services/window_services/window_manager.hpp"
#include "sim_order_book.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace vkm_sim = ozmira_sim::vkm;

// The page keeps the kind of every tone it starts (a started tone, whether or not the machine
// has a sound device to hear it on), every alert change and every order update it is pushed.
const char* const kHear = R"(async () => {
    window.__tones = []
    const play = HTMLMediaElement.prototype.play
    HTMLMediaElement.prototype.play = function () {
        window.__tones.push(this.dataset.tradeActivitySound ?? '?')
        return play.call(this)
    }
    window.__alerts = []
    window.__OZMIRA_SHELL__.listen('trade:order-alerts', (event) => window.__alerts.push(event.payload.alert.alert))
    window.__orders = []
    window.__OZMIRA_SHELL__.listen('trade:orders', (event) => window.__orders.push(event.payload.order.order))
    return {}
})";

// The Order Alerts card of Main's Settings: the time-out (seconds), the sound switched to `sound`
// and the repeat interval (seconds, shown while the sound is on), each as a trader enters it.
std::string alert_settings_script(const std::string& timeout, bool sound,
                                  const std::string& interval) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const found = async (selector, test = () => true) => {
            for (let i = 0; i < 600; i++) {
                const hit = [...document.querySelectorAll(selector)].find(test)
                if (hit) return hit
                await sleep(50)
            }
            throw new Error('never there: ' + selector)
        }
        ;(await found('.el-menu-item', (item) => item.textContent.trim() === 'Settings')).click()
        const card = await found('[data-test="settings-order-alerts-card"]')
        const typeInto = async (test, value) => {
            for (let i = 0; i < 100; i++) {
                const input = (await found(`[data-test="${test}"]`)).querySelector('input')
                if (Number(input.value) === Number(value)) return
                input.focus()
                input.value = String(value)
                input.dispatchEvent(new Event('input', { bubbles: true }))
                input.dispatchEvent(new Event('change', { bubbles: true }))
                input.blur()
                await sleep(100)
            }
            throw new Error(test + ' never took ' + value)
        }
        await typeInto('settings-alert-timeout', )" +
           timeout + R"()
        const sound = card.querySelector('[data-test="settings-alert-sound"]')
        if (sound.classList.contains('is-checked') !== )" +
           (sound ? "true" : "false") + R"() sound.click()
        for (let i = 0; i < 100 && sound.classList.contains('is-checked') !== )" +
           (sound ? "true" : "false") + R"(; i++) await sleep(50)
        if ()" +
           (sound ? "true" : "false") + R"() await typeInto('settings-alert-interval', )" +
           interval + R"()
        return {}
    })";
}

// The page's outright limit buy of SHFE\ag\202501 for account A1, sent without waiting for its
// answer (the broker may take its time).
std::string send_order_script(const std::string& client_order_id) {
    return R"(async () => {
        void window.__OZMIRA_SHELL__.invoke('outright_order_ops', { orderRequest: { action: {
            action_type: 'add',
            payload: { trader_account: 'A1', exchange_name: 'SHFE', contract_name: 'ag',
                contract_date: '202501', order_type: 'limit', time_in_force: 'day',
                order_side: 'buy', lots: 1, price1: 6.5, open_close: 'open',
                hedge_flag: 'speculate', client_order_id: ')" +
           client_order_id + R"(', is_fixed_price: false } } } }).catch(() => undefined)
        return {}
    })";
}

// Waits in the page until `condition` (an expression over the kept `tones`, `alerts` and
// `orders`) holds, then `settle_ms` more; answers the tones heard, comma-separated.
std::string tones_when_script(const std::string& condition, int settle_ms = 0) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const holds = () => {
            const tones = window.__tones, alerts = window.__alerts, orders = window.__orders
            return )" +
           condition + R"(
        }
        for (let tries = 0; tries < 1200 && !holds(); tries++) await sleep(50)
        if (!holds()) throw new Error('never held; tones ' + window.__tones.join(','))
        await sleep()" +
           std::to_string(settle_ms) + R"()
        return { tones: window.__tones.join(',') }
    })";
}

// The last alert change of order `id` the page was pushed, as a page expression.
std::string last_alert(const std::string& id) {
    return "alerts.filter((a) => a.clientOrderId === '" + id + "').at(-1)";
}

// The last alert change of order `id` the page was pushed has `status`.
std::string alert_is(const std::string& id, const std::string& status) {
    return last_alert(id) + "?.status === '" + status + "'";
}

// How many tones of `kind` there are, as a page expression.
std::string tones_of(const std::string& kind) {
    return "tones.filter((t) => t === '" + kind + "').length";
}

// Waits until the back end holds the alert time-out `ms` the page saved.
bool saved_timeout(MilestoneRun& run, std::uint64_t ms) {
    return ozmira_desktop_test::eventually(
        [&] {
            return run.app()
                       .state<ozmira_halvo::state::settings_state::SettingsState>()
                       ->order_alert_timeout_ms() == ms;
        },
        30s);
}

TEST(OrderAlertSoundPage, RejectionsAndTimeoutsSoundOnceATimeoutRepeatsUntilItEndsAndNoneWhileOff) {
    SimulatedVkm vkm;
    // REJ- orders are rejected at once; UNL- orders refused by the trading book, which lists no
    // contract, with its "error" answer alone; TMO- orders only queued, their alerts left to time
    // out.
    const auto rejecting = vkm_sim::sim_order_responder({-1, 1});
    const auto refusing =
        vkm_sim::sim_trading_responder({}, [] { return vkm_sim::sim_enum_mappings_json(); }, {});
    const auto queueing = vkm_sim::sim_order_responder({5, 1});
    vkm.sim.set_ws_responder([=](const std::string& text) -> std::vector<std::string> {
        if (text.find("\"REJ-") != std::string::npos) return rejecting(text);
        if (text.find("\"UNL-") != std::string::npos) return refusing(text);
        if (text.find("\"TMO-") != std::string::npos) return queueing(text);
        return {};
    });
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_TRUE(ozmira_halvo::services::window_services::open_app_window(
        run.app(), std::nullopt, "main", "/main", std::nullopt));
    const auto main_url = run.attach_url("main");
    ASSERT_NE(main_url, "");
    (void)run.in_page(
        "async () => { location.assign(" + page_json_text(main_url) + "); return {} }", 10s);
    auto hearing = in_window_eventually(run, "main", kHear, 10s, 120s);
    ASSERT_TRUE(hearing) << hearing.error();

    // A rejection, with a time-out no answer outlasts: its tone once.
    auto set = run.in_window("main", alert_settings_script("60", true, "1"), 60s);
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(saved_timeout(run, 60'000));
    ASSERT_TRUE(run.in_window("main", send_order_script("REJ-1")));
    auto tones = run.in_window("main", tones_when_script(alert_is("REJ-1", "resolved"), 1500), 60s);
    ASSERT_TRUE(tones) << tones.error();
    EXPECT_EQ(tones->at("tones"), "rejected");

    // A refusal in the broker's answer, "unknown contract", with a time-out the refusal comes well
    // within: the rejection tone once, the alert closed as not sent, and no tone once its time-out
    // has passed, though the repeat comes every second.
    set = run.in_window("main", alert_settings_script("10", true, "1"), 60s);
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(saved_timeout(run, 10'000));
    ASSERT_TRUE(run.in_window("main", send_order_script("UNL-1")));
    ASSERT_TRUE(vkm.frame("user:trade_order:outright:add", "UNL-1"));
    tones = run.in_window("main",
                          tones_when_script("(" + alert_is("UNL-1", "resolved") + " || " +
                                            alert_is("UNL-1", "active") + ") && Date.now() > " +
                                            last_alert("UNL-1") + ".deadlineMs + 3000"),
                          60s);
    ASSERT_TRUE(tones) << tones.error();
    EXPECT_EQ(tones->at("tones"), "rejected,rejected");
    auto refused = run.in_window("main", R"(async () => {
        const alert = window.__alerts.filter((a) => a.clientOrderId === 'UNL-1').at(-1)
        return { status: alert.status, reason: String(alert.resolveReason) }
    })");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->at("status"), "resolved");
    EXPECT_EQ(refused->at("reason"), "send_failed");

    // The broker then reports that order rejected, seconds after its refusal closed the alert:
    // one refusal, so no second tone.
    const auto refused_add = vkm.frame("user:trade_order:outright:add", "UNL-1");
    ASSERT_TRUE(refused_add);
    for (const auto& answer : rejecting(refused_add->text)) {
        auto update = nlohmann::json::parse(answer);
        update["result"].erase("request_guid");
        vkm.sim.ws_push(update.dump());
    }
    tones = run.in_window("main",
                          tones_when_script("orders.some((o) => o.client_order_id === 'UNL-1' && "
                                            "o.status === 'rejected')",
                                            1500),
                          60s);
    ASSERT_TRUE(tones) << tones.error();
    EXPECT_EQ(tones->at("tones"), "rejected,rejected");

    // A timeout: the order only queued past half a second; its tone once, then every second ...
    set = run.in_window("main", alert_settings_script("0.5", true, "1"), 60s);
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(saved_timeout(run, 500));
    ASSERT_TRUE(run.in_window("main", send_order_script("TMO-1")));
    tones = run.in_window("main", tones_when_script(tones_of("timeout") + " >= 3"), 60s);
    ASSERT_TRUE(tones) << tones.error();
    EXPECT_TRUE(tones->at("tones").starts_with("rejected,rejected,timeout,timeout,timeout"))
        << tones->at("tones");
    // ... until the broker's update that the order works ends the alert.
    const auto queued = vkm.frame("user:trade_order:outright:add", "TMO-1");
    ASSERT_TRUE(queued);
    for (const auto& update : vkm_sim::sim_order_responder({0, 1})(queued->text))
        vkm.sim.ws_push(update);
    tones = run.in_window("main", tones_when_script(alert_is("TMO-1", "resolved")), 60s);
    ASSERT_TRUE(tones) << tones.error();
    const std::string when_ended = tones->at("tones");
    std::this_thread::sleep_for(3s);
    tones = run.in_window("main", tones_when_script("true"), 30s);
    ASSERT_TRUE(tones) << tones.error();
    EXPECT_EQ(tones->at("tones"), when_ended) << "the tone went on after its alert ended";

    // The sound off: a rejection, a refusal and a timeout, and no tone for any.
    set = run.in_window("main", alert_settings_script("0.5", false, "1"), 60s);
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return !run.app()
                        .state<ozmira_halvo::state::settings_state::SettingsState>()
                        ->order_alert_sound_enabled();
        },
        30s));
    ASSERT_TRUE(run.in_window("main", send_order_script("REJ-2")));
    ASSERT_TRUE(run.in_window("main", send_order_script("UNL-2")));
    ASSERT_TRUE(run.in_window("main", send_order_script("TMO-2")));
    tones = run.in_window(
        "main",
        tones_when_script("orders.some((o) => o.client_order_id === 'REJ-2' && "
                          "o.status === 'rejected') && " +
                              alert_is("UNL-2", "resolved") + " && " + alert_is("TMO-2", "active"),
                          3000),
        60s);
    ASSERT_TRUE(tones) << tones.error();
    EXPECT_EQ(tones->at("tones"), when_ended);
}

}  // namespace
}  // namespace ozmira_milestone_test
