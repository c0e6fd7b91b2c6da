// What an outgoing order's alert says, how an alert is closed when nothing was sent, how a panel's
// instrument becomes the native contract of the routing account's adapter, and the front end's
// own audit events.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "api/register/invoke_handler.hpp"
#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "platform/shell/app_handle.hpp"
#include "push_topics.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_audit_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace {

namespace svc = ozmira_halvo::services::orders_services;
namespace dm = ozmira_halvo::domain::tessaro_dm;
namespace md = ozmira_halvo::domain::metadata_dm;
namespace np = ozmira_shared::nats::nats_payload;
namespace async = ozmira_shared::async;
namespace orders = ozmira_shared::domain::orders;
using ozmira_halvo::state::orders_state::OrderAlertState;
using ozmira_halvo::state::orders_state::OrderState;

// Wall time at which an `ArmingApp` starts unless a test passes another. The wall clock does not
// move by itself, so creation times, deadlines, resolve times and the time inside an alert id can
// be compared exactly with this number instead of with a range.
constexpr std::uint64_t kArmedAt = 1'700'000'000'000;

// An application whose wall clock stands still; the alerts' deadline tasks never run.
struct ArmingApp {
    // `clock` is declared before `wall`, and members are initialised in declaration order, so
    // `clock` already exists when the wall clock is built from it here. Moving `clock` below
    // `wall` would hand over an uninitialised pointer.
    explicit ArmingApp(std::uint64_t wall_start_ms = kArmedAt)
        : wall(std::make_shared<async::VirtualWallClock>(clock, wall_start_ms)) {
        // The core gets the address of a member, so `runtime` must stay alive and in place while
        // services work through `app`. The destructor shuts it down first for that reason.
        core->runtime = &runtime;
        app.manage(alerts);
        app.manage(orders);
        app.manage(settings);
        // The bus callback turns each push into one line, the topic, a space, then the JSON. The
        // tests match on that form, and the destructor splits it at the first space. The callback
        // captures `this`, so it must not run once this object's members are gone.
        app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) {
                std::lock_guard lock(mutex);
                shown.push_back(std::string(event) + " " + std::string(json));
            }));
    }
    // Whatever a test made the services show stood on its kind's table topic.
    ~ArmingApp() {
        // The order matters. Shutting the runtime down comes first, so no task can push while the
        // states are cleared. Clearing comes before the members go, because `shown` and `mutex`
        // are declared last and so destroyed before `core`, while the bus callback still points at
        // them.
        runtime.shutdown();
        core->states.clear();
        for (const auto& line : shown) {
            // A topic holds no space, so the first one ends it. For `trade:order-alerts {...}` the
            // space is at index 18: characters 0 to 17 are the topic and the JSON starts at 19.
            const auto topic_end = line.find(' ');
            // The helper answers an empty string for a push that belongs on its topic. A non-fatal
            // expectation is used so that the remaining lines are still checked, and any test that
            // pushes something gets this check without asking for it.
            EXPECT_EQ(ozmira_halvo::test_support::push_off_its_topic(
                          std::string_view(line).substr(0, topic_end),
                          std::string_view(line).substr(topic_end + 1)),
                      "");
        }
    }
    // Changes the setting that arming reads. Alerts armed earlier keep the deadline they were
    // given.
    void timeout(std::uint64_t ms) { settings->set_order_alert_timeout_ms(ms); }
    // Looks the alert up in a fresh snapshot and returns a copy, so the result does not follow
    // later changes: call it again after resolving an alert. An unknown id records a failure and
    // yields a default alert, which lets the test run on to its other expectations.
    dm::OrderAlert alert(const std::string& id) const {
        for (const auto& entry : alerts->snapshot().alerts)
            if (entry.alert.alert_id == id) return entry.alert;
        ADD_FAILURE() << "no alert " << id;
        return {};
    }

    // The order of the next three members is part of the set-up: the wall clock is built from
    // `clock`, and the runtime's options copy both pointers.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    std::shared_ptr<async::VirtualWallClock> wall;
    // With no worker threads, a spawned task makes progress only while some thread drives the
    // runtime, as `block_on` does in the audit test. Arming and resolving are plain calls, so
    // their effects can be checked as soon as they return.
    async::Runtime runtime{
        {.worker_threads = 0, .blocking_threads = 1, .clock = clock, .wall_clock = wall}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    // The test keeps its own pointer to each state it also hands to `app`. It can therefore fill
    // the order cache or read the alerts directly, while the services reach the same objects
    // through the handle.
    std::shared_ptr<OrderAlertState> alerts = std::make_shared<OrderAlertState>();
    std::shared_ptr<OrderState> orders = std::make_shared<OrderState>();
    std::shared_ptr<ozmira_halvo::state::settings_state::SettingsState> settings =
        std::make_shared<ozmira_halvo::state::settings_state::SettingsState>();
    std::mutex mutex;
    std::vector<std::string> shown;
};

// The account and the exchange carry spaces on purpose: the alert must show `ACC` and
// `CME\ES\202703`. No connection is set, so a test that needs one adds it to the returned request.
np::OutrightOrderRequest outright_add(std::string id) {
    np::NewOutrightOrder add;
    add.client_order_id = std::move(id);
    add.trader_account = " ACC ";
    add.exchange_name = " CME ";
    add.contract_name = "ES";
    add.contract_date = "202703";
    add.order_side = np::CanonicalOrderSide::sell;
    add.order_type = np::OrderType::stop_limit;
    np::OutrightOrderRequest request;
    request.action = add;
    return request;
}

// Without `type` the request says nothing but the order's id, so whatever else the alert shows has
// to come from the cached order.
np::OutrightOrderRequest outright_cancel(std::string id, std::optional<np::OrderType> type = {}) {
    np::OutrightOrderRequest request;
    request.action = np::CancelOutrightOrder{std::move(id), type};
    return request;
}

// The account is a parameter because a blank one must give way to the cached order's account,
// while a filled one is used after trimming.
np::OutrightOrderRequest outright_amend(std::string id, std::string account) {
    np::AmendOutrightOrder amend;
    amend.client_order_id = std::move(id);
    amend.trader_account = std::move(account);
    amend.price1 = 1;
    np::OutrightOrderRequest request;
    request.action = amend;
    return request;
}

// Arms one alert per row in a single application, so the sequence numbers run on from row to row.
// The cached orders come first because arming reads the cache at the moment of the call to fill in
// what a request leaves out.
TEST(OrderAlertArming, AnOutgoingOrderIsWatchedAsItWasAsked) {
    ArmingApp test;
    np::Order cached;
    cached.client_order_id = " K-1 ";
    // The padded ids are cached as they are, yet the rows below find this order as `K-1` and
    // expect its original id as `O-1`.
    cached.original_order_id = "  O-1 ";
    cached.connection_id = "c1";
    cached.trader_account = " T1 ";
    cached.contract_id = "CME\\ES\\202703";
    cached.side = np::CanonicalOrderSide::buy;
    cached.order_type = np::OrderType::limit;
    (void)test.orders->apply_incoming_order(cached, false);
    np::Order blank_original = cached;
    blank_original.client_order_id = "K-3";
    // An original id of spaces counts as none. The amend of `K-3` must then be keyed by the client
    // order id, not by an empty original id.
    blank_original.original_order_id = " ";
    (void)test.orders->apply_incoming_order(blank_original, false);
    np::Order twin = cached;  // the same client order id on another connection
    twin.client_order_id = "K-2";
    twin.original_order_id.reset();
    (void)test.orders->apply_incoming_order(twin, false);
    // The second copy differs in its connection alone. `K-2` now names two orders, and a request
    // has to say which connection it means before either may be used.
    twin.connection_id = "c2";
    (void)test.orders->apply_incoming_order(twin, false);

    struct Row {
        const char* what;
        np::OutrightOrderRequest request;
        // The full id is this prefix, the creation time, a colon and a closing number, for example
        // `submit:client_order_id:A-1:1700000000000:1`.
        std::string id_prefix;  // the alert id up to its creation time
        std::function<void(const dm::OrderAlert&)> check;
    };
    // Takes the request by value and returns the changed copy, so a row can be written as one
    // expression.
    auto with_connection = [](np::OutrightOrderRequest request, std::string id) {
        request.connection_id = std::move(id);
        return request;
    };
    const std::vector<Row> rows = {
        {"an add", with_connection(outright_add("  A-1 "), " c1 "), "submit:client_order_id:A-1:",
         [](const dm::OrderAlert& a) {
             // Ids, account and symbol parts are trimmed on the way into the alert.
             EXPECT_EQ(a.client_order_id, "A-1");
             EXPECT_EQ(a.account, "ACC");
             EXPECT_EQ(a.symbol, "CME\\ES\\202703");
             EXPECT_EQ(a.side, "sell");
             EXPECT_EQ(a.order_type, "stoplimit");
             EXPECT_EQ(a.connection_id, " c1 ");  // copied as it came
             EXPECT_FALSE(a.original_order_id);
         }},
        {"a cancel of an order not cached", outright_cancel("N-1", np::OrderType::market),
         "cancel:client_order_id:N-1:",
         [](const dm::OrderAlert& a) {
             // No cached order exists for `N-1`, so the type comes from the request itself and the
             // fields a cancel does not carry stay empty.
             EXPECT_EQ(a.order_type, "market");
             EXPECT_FALSE(a.original_order_id);
             EXPECT_FALSE(a.account);
             EXPECT_FALSE(a.symbol);
             EXPECT_FALSE(a.side);
         }},
        {"an add on no exchange",
         [] {
             // A symbol needs its exchange: with a blank one the alert has no symbol at all,
             // although the contract name and date are there.
             auto request = outright_add("A-2");
             std::get<np::NewOutrightOrder>(request.action).exchange_name = " ";
             return request;
         }(),
         "submit:client_order_id:A-2:",
         [](const dm::OrderAlert& a) {
             EXPECT_FALSE(a.symbol);
             EXPECT_FALSE(a.connection_id);
         }},
        {"a cancel of a cached order", outright_cancel("K-1"), "cancel:client_order_id:K-1:",
         [](const dm::OrderAlert& a) {
             // The cancel gave nothing but `K-1`; these five values are the cached order's,
             // trimmed.
             EXPECT_EQ(a.original_order_id, "O-1");
             EXPECT_EQ(a.account, "T1");
             EXPECT_EQ(a.symbol, "CME\\ES\\202703");
             EXPECT_EQ(a.side, "buy");
             EXPECT_EQ(a.order_type, "limit");
         }},
        {"a cancel of an id two connections share", outright_cancel("K-2"),
         "cancel:client_order_id:K-2:",
         [](const dm::OrderAlert& a) {
             // Both copies hold the same account and contract, but the alert still takes neither:
             // a match that is not unique fills in nothing.
             EXPECT_FALSE(a.account);
             EXPECT_FALSE(a.symbol);
         }},
        {"a cancel of a shared id on the connection named",
         with_connection(outright_cancel("K-2"), "c2"), "cancel:client_order_id:K-2:",
         [](const dm::OrderAlert& a) {
             // Naming `c2` leaves one candidate, so its details may be used again.
             EXPECT_EQ(a.account, "T1");
             EXPECT_EQ(a.symbol, "CME\\ES\\202703");
             EXPECT_EQ(a.connection_id, "c2");
         }},
        {"a cancel of a shared id in an account neither holds",
         [] {
             auto request = outright_cancel("K-2");
             // The routing account narrows the search as well. Both copies belong to `T1`, so `T9`
             // leaves no candidate, and the alert must not borrow details from an order of another
             // account.
             request.routing_account = "T9";
             return request;
         }(),
         "cancel:client_order_id:K-2:",
         [](const dm::OrderAlert& a) {
             EXPECT_FALSE(a.account);
             EXPECT_FALSE(a.symbol);
         }},
        {"an amend keyed by the original id", outright_amend("K-1", " "),
         "amend:original_order_id:O-1:",
         [](const dm::OrderAlert& a) {
             // The id is keyed by `O-1`, but the alert keeps the client order id too, so it can be
             // matched by either.
             EXPECT_EQ(a.client_order_id, "K-1");
             EXPECT_EQ(a.original_order_id, "O-1");
             EXPECT_EQ(a.account, "T1");  // the amend's own account is blank
         }},
        {"an amend of a cached order with a blank original id", outright_amend(" K-3 ", ""),
         "amend:client_order_id:K-3:",
         [](const dm::OrderAlert& a) {
             EXPECT_FALSE(a.original_order_id);
             EXPECT_EQ(a.account, "T1");
             EXPECT_EQ(a.order_type, "limit");
         }},
        {"an amend of an order without an original id", outright_amend("N-2", " T9 "),
         "amend:client_order_id:N-2:",
         [](const dm::OrderAlert& a) {
             // `N-2` is not cached, so there is no original id to key by and the account is the
             // request's own ` T9 `, trimmed.
             EXPECT_FALSE(a.original_order_id);
             EXPECT_EQ(a.account, "T9");
         }},
    };
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        auto id = svc::arm_order_alert(test.app, row.request);
        // Stops the test here, since the next lines dereference the id.
        ASSERT_TRUE(id) << row.what;
        ids.push_back(*id);
        EXPECT_TRUE(id->starts_with(row.id_prefix + std::to_string(kArmedAt) + ":")) << *id;
        const auto alert = test.alert(*id);
        EXPECT_EQ(alert.status, dm::OrderAlertStatus::watching) << row.what;
        EXPECT_EQ(alert.created_at_ms, kArmedAt) << row.what;
        // No row sets a time-out, so the settings' default of 3,000 ms applies: 1700000000000
        // becomes 1700000003000.
        EXPECT_EQ(alert.deadline_ms, kArmedAt + 3'000) << row.what;
        // The checks inside a row's function do not name the row; the trace adds its description
        // to their failures.
        SCOPED_TRACE(row.what);
        row.check(alert);
    }
    // Each arming was shown and numbered in turn, the first with 1.
    EXPECT_TRUE(ids.front().ends_with(":1")) << ids.front();
    // Ten rows give ten armings and a last number of 10. A row that armed twice or not at all
    // would shift it.
    EXPECT_EQ(test.alerts->snapshot().last_seq, rows.size());
    // The guard is declared after `test` and so releases the mutex before the application is
    // destroyed.
    std::lock_guard lock(test.mutex);
    ASSERT_EQ(test.shown.size(), rows.size());
    // The bus writes members in key order: the alert and its number, then the kind.
    EXPECT_TRUE(test.shown[0].starts_with(R"(trade:order-alerts {"alert":{"alert":{)"))
        << test.shown[0];
    EXPECT_TRUE(test.shown[0].ends_with(R"(},"seq":1},"kind":"trade-order-alert-update"})"))
        << test.shown[0];
}

// A request arms nothing when it has no client order id to watch by or is a control action. The
// service then returns no id, and neither the store nor the bus may have seen anything.
TEST(OrderAlertArming, NothingToWatchArmsNothing) {
    ArmingApp test;
    np::StrategyOrderRequest control;
    control.action = np::ControlStrategyOrder{np::StrategyControlAction::pause, "S-1"};
    np::StrategyOrderRequest blank;
    np::NewStrategyOrder add;
    // A space and a tab: whitespace of either kind counts as blank.
    add.client_order_id = " \t";
    blank.action = add;
    EXPECT_FALSE(svc::arm_order_alert(test.app, outright_add("   ")));
    EXPECT_FALSE(svc::arm_order_alert(test.app, outright_cancel("")));
    EXPECT_FALSE(svc::arm_strategy_order_alert(test.app, control));
    np::StrategyOrderRequest amend;
    np::AmendStrategyOrder amend_payload;
    // This amend names its strategy by `order_id` alone, which is not enough to arm an alert.
    amend_payload.order_id = "S-1";
    amend.action = amend_payload;
    EXPECT_FALSE(svc::arm_strategy_order_alert(test.app, amend));
    EXPECT_FALSE(svc::arm_strategy_order_alert(test.app, blank));
    EXPECT_TRUE(test.alerts->snapshot().alerts.empty());
    EXPECT_TRUE(test.shown.empty());
}

// A strategy order can name several accounts. The alert holds them twice, as one line of text to
// show and as the list that came with the request.
TEST(OrderAlertArming, AStrategyAddNamesItsAccounts) {
    ArmingApp test;
    np::NewStrategyOrder add;
    add.client_order_id = " S-1 ";
    add.contract_name = " SPREAD ";
    add.contract_date = "202703";
    add.trader_accounts = {"A1", "  ", " A2 "};
    add.order_type = np::OrderType::twap;
    np::StrategyOrderRequest request;
    request.connection_id = "c1";
    request.action = add;
    auto id = svc::arm_strategy_order_alert(test.app, request);
    ASSERT_TRUE(id);
    auto alert = test.alert(*id);
    // The text is trimmed and skips the blank entry, so three entries give `A1, A2`.
    EXPECT_EQ(alert.account, "A1, A2");
    // The list is kept untouched, with its blank entry and its spaces.
    EXPECT_EQ(alert.accounts, add.trader_accounts);
    // A strategy has no exchange of its own here, so `STRATEGY` stands in the symbol's first
    // place.
    EXPECT_EQ(alert.symbol, "STRATEGY\\SPREAD\\202703");
    EXPECT_EQ(alert.order_type, "twap");
    EXPECT_EQ(alert.connection_id, "c1");

    add.trader_accounts.clear();
    add.client_order_id = "S-2";
    // `request.action` holds a copy of `add`, so the changes above reach the request only through
    // this assignment.
    request.action = add;
    alert = test.alert(*svc::arm_strategy_order_alert(test.app, request));
    // Without accounts the text is absent, not an empty string, while the list is present and
    // empty.
    EXPECT_FALSE(alert.account);
    EXPECT_EQ(alert.accounts, std::vector<std::string>{});
}

// The setting is held between 1 and 60,000 ms at arming, and the sum with the creation time stops
// at the largest 64-bit value.
TEST(OrderAlertArming, TheTimeOutIsKeptWithinItsRange) {
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        std::uint64_t created_at;
        std::uint64_t setting;
        std::uint64_t deadline;
    };
    // A setting of 0 becomes 1 and 90,000 becomes 60,000. In the last row a plain sum of `kLast -
    // 10` and 3,000 would wrap round to 2,989, a deadline far in the past.
    const Row rows[] = {{kArmedAt, 0, kArmedAt + 1},
                        {kArmedAt, 1, kArmedAt + 1},
                        {kArmedAt, 60'000, kArmedAt + 60'000},
                        {kArmedAt, 90'000, kArmedAt + 60'000},
                        {kLast - 10, 3'000, kLast}};  // held at the largest time, not wrapped
    for (const auto& row : rows) {
        // The start time is fixed when the application is built, so each row needs its own.
        ArmingApp test(row.created_at);
        test.timeout(row.setting);
        auto id = svc::arm_order_alert(test.app, outright_add("A-1"));
        ASSERT_TRUE(id);
        EXPECT_EQ(test.alert(*id).created_at_ms, row.created_at) << row.setting;
        EXPECT_EQ(test.alert(*id).deadline_ms, row.deadline) << row.setting;
        // A settings commit applies to the very next arming.
        test.timeout(60'000);
        auto next = svc::arm_order_alert(test.app, outright_add("A-2"));
        ASSERT_TRUE(next);
        // The test subtracts from `kLast` rather than adding to the creation time, so that the
        // expected value cannot itself wrap.
        EXPECT_EQ(test.alert(*next).deadline_ms,
                  row.created_at > kLast - 60'000 ? kLast : row.created_at + 60'000);
    }
}

// Resolving takes the alert's id and acts on a watching alert. Repeating it is harmless, so a
// caller need not know whether the alert is still open.
TEST(OrderAlertArming, ANotSentOrderClosesItsAlertOnce) {
    ArmingApp test;
    auto id = svc::arm_order_alert(test.app, outright_add("A-1"));
    ASSERT_TRUE(id);
    svc::resolve_alert_send_failed(test.app, *id);
    auto alert = test.alert(*id);
    EXPECT_EQ(alert.status, dm::OrderAlertStatus::resolved);
    EXPECT_EQ(alert.resolve_reason, dm::OrderAlertResolveReason::send_failed);
    // The wall clock has not moved since arming, so both times are equal.
    EXPECT_EQ(alert.resolved_at_ms, kArmedAt);
    // Arming took number 1 and resolving took number 2: a change of status is numbered and shown
    // like a new alert.
    EXPECT_EQ(test.alerts->snapshot().last_seq, 2U);

    // Already resolved, or never armed: nothing changes and nothing is shown.
    svc::resolve_alert_send_failed(test.app, *id);
    svc::resolve_alert_send_failed(test.app, "submit:client_order_id:zz:1:9");
    EXPECT_EQ(test.alerts->snapshot().last_seq, 2U);
    std::lock_guard lock(test.mutex);
    EXPECT_EQ(test.shown.size(), 2U);
}

// An operation on connection c1 as the journal holds it once the worker handed it to the broker,
// with the broker's results of `verdicts` (account, accepted, inferred) folded in.
struct Verdict {
    // Both flags default to false, so `{"T1"}` reads as a refusal by the broker itself for account
    // `T1`. `{"A2", true}` is an acceptance, and `{" ACC ", false, true}` a rejection that was
    // inferred.
    std::string account;
    bool accepted = false;
    bool inferred = false;
};
// Builds the record through the operation's own transitions instead of setting its state directly:
// first every account is marked as received, then the verdicts are applied in turn. An empty
// `verdicts` leaves the operation handed over but undecided.
orders::OrderOperation handed_over(orders::OperationAction action,
                                   std::vector<std::string> accounts, std::string order_id,
                                   const std::vector<Verdict>& verdicts) {
    orders::OrderOperation operation;
    auto& identity = operation.identity;
    identity.operation_id = "9b2f4c1e-0000-4000-8000-000000000001";
    identity.target = {"vkm", "c1", 1};
    identity.accounts = std::move(accounts);
    identity.order_ids = {std::move(order_id)};
    identity.action = action;
    identity.created_ms = kArmedAt;
    identity.deadline_ms = orders::operation_deadline_ms(kArmedAt);
    for (const auto& account : identity.accounts)
        (void)operation.apply_provider_received(identity.target, identity.operation_id, account);
    for (const auto& verdict : verdicts) {
        std::optional<ozmira_shared::error::ApiError> error;
        // An error accompanies a refusal only; an accepted result carries none.
        if (!verdict.accepted) error = orders::order_error("operationRejected");
        (void)operation.apply_provider_result(
            identity.target,
            orders::ProviderOperationResult{identity.operation_id, verdict.account,
                                            verdict.accepted, verdict.inferred, error});
    }
    return operation;
}

// The broker's own refusal of an operation brings no order update: the alert of its request is
// closed as not sent, once, and every other operation leaves its alert to the order updates.
TEST(OrderAlertArming, AnOperationTheBrokerRefusedForEveryAccountClosesItsRequestsAlert) {
    using orders::OperationAction;
    struct Row {
        const char* name;
        orders::OrderOperation operation;
        bool closes;
    };
    // Refused just like the plain add, and differing by its amendment alone, so that it is the
    // amendment that keeps the alert open.
    auto amendment_record = handed_over(OperationAction::submit, {" ACC "}, "A-1", {{" ACC "}});
    amendment_record.amendment = orders::Amendment{};
    auto armed_later = handed_over(OperationAction::submit, {" ACC "}, "A-1", {{" ACC "}});
    // The operation was made one millisecond before the alert was armed, so it cannot be the one
    // this alert's request led to.
    armed_later.identity.created_ms = kArmedAt - 1;
    auto elsewhere = handed_over(OperationAction::submit, {" ACC "}, "A-1", {{" ACC "}});
    elsewhere.identity.target.connection_id = "c2";
    // An alert closes when the broker itself refused every account. One acceptance, a missing
    // verdict or an inferred rejection leaves it watching, since in those cases order updates can
    // still decide it.
    const Row rows[] = {
        {"an add refused", handed_over(OperationAction::submit, {" ACC "}, "A-1", {{" ACC "}}),
         true},
        {"a cancel refused", handed_over(OperationAction::cancel, {"T1"}, "K-1", {{"T1"}}), true},
        {"a strategy add refused for both accounts",
         handed_over(OperationAction::submit, {"A1", "A2"}, "S-1", {{"A1"}, {"A2"}}), true},
        {"a strategy add refused for one account only",
         handed_over(OperationAction::submit, {"A1", "A2"}, "S-1", {{"A1"}, {"A2", true}}), false},
        {"an add rejected as its order's status said",
         handed_over(OperationAction::submit, {" ACC "}, "A-1", {{" ACC ", false, true}}), false},
        {"an add accepted",
         handed_over(OperationAction::submit, {" ACC "}, "A-1", {{" ACC ", true}}), false},
        {"an add without a verdict yet", handed_over(OperationAction::submit, {" ACC "}, "A-1", {}),
         false},
        {"an add of another order",
         handed_over(OperationAction::submit, {" ACC "}, "A-9", {{" ACC "}}), false},
        {"an add on another connection", elsewhere, false},
        {"an add made before the alert was armed", armed_later, false},
        {"an amendment chain's record", amendment_record, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new application per row keeps the counts of alerts and shown lines independent of the
        // rows before.
        ArmingApp test;
        // The cancel request names no account, so this order supplies `T1`, the account of the
        // refused cancel operation.
        np::Order cached;
        cached.client_order_id = "K-1";
        cached.connection_id = "c1";
        cached.trader_account = "T1";
        (void)test.orders->apply_incoming_order(cached, false);
        // The requests' alerts, each on connection c1: an add of A-1, a cancel of K-1 (and an add
        // of K-1, which a refused cancel leaves alone), a strategy add of S-1.
        auto add = outright_add("A-1");
        add.connection_id = "c1";
        auto cancel = outright_cancel("K-1");
        cancel.connection_id = "c1";
        auto add_k1 = outright_add("K-1");
        add_k1.connection_id = "c1";
        // With the same id, connection and account as the cancel, this add differs by action only.
        // It would be closed too if the service matched without looking at the action.
        std::get<np::NewOutrightOrder>(add_k1.action).trader_account = "T1";
        np::NewStrategyOrder spread;
        spread.client_order_id = "S-1";
        spread.contract_name = "SPREAD";
        spread.contract_date = "202703";
        spread.trader_accounts = {"A1", "A2"};
        np::StrategyOrderRequest strategy;
        strategy.connection_id = "c1";
        strategy.action = spread;
        const std::vector<std::string> ids = {*svc::arm_order_alert(test.app, add),
                                              *svc::arm_order_alert(test.app, cancel),
                                              *svc::arm_order_alert(test.app, add_k1),
                                              *svc::arm_strategy_order_alert(test.app, strategy)};
        // The operation and the alert have separate action types. The rows use submit and cancel
        // alone, so two cases are enough.
        const auto action = row.operation.identity.action == OperationAction::cancel
                                ? dm::OrderAlertAction::cancel
                                : dm::OrderAlertAction::submit;
        const auto& watched = row.operation.identity.order_ids.front();

        // Called twice on purpose: the second call meets a resolved alert and must neither change
        // it nor show it again.
        svc::resolve_alerts_of_refused_operation(test.app, row.operation);
        svc::resolve_alerts_of_refused_operation(test.app, row.operation);
        std::size_t closed = 0;
        for (const auto& id : ids) {
            const auto alert = test.alert(id);
            // The expectation is worked out for all four alerts, so a row also proves that the
            // other requests' alerts stay open.
            const bool its_own =
                row.closes && alert.action == action && alert.client_order_id == watched;
            EXPECT_EQ(alert.status,
                      its_own ? dm::OrderAlertStatus::resolved : dm::OrderAlertStatus::watching)
                << id;
            if (!its_own) continue;
            ++closed;
            EXPECT_EQ(alert.resolve_reason, dm::OrderAlertResolveReason::send_failed) << id;
            // No order update arrived, so the alert must not claim a status for the order.
            EXPECT_FALSE(alert.latest_status) << id;
        }
        EXPECT_EQ(closed, row.closes ? 1U : 0U);
        // Each arming shown, and the one closing once.
        std::lock_guard lock(test.mutex);
        // Four armings, plus one closing in the rows that close: 5 lines or 4.
        EXPECT_EQ(test.shown.size(), ids.size() + closed);
    }
}

// Exchange and date are the same for every mapping here, so two sources differ by adapter, product
// or code.
md::ContractSourceMapping source(std::string adapter, std::string code,
                                 std::string product = "ES") {
    return {std::move(adapter), "CME", std::move(product), "202703", std::move(code)};
}

// A catalogue contract is resolved through the mappings stored with it, a native one through the
// list of sources. Either way exactly one native code for the wanted adapter must result;
// otherwise the answer is an error whose key says why.
TEST(ContractSelection, APanelsInstrumentBecomesTheAdaptersNativeContract) {
    ozmira_halvo::dtos::metadata_dtos::HalvoContractCatalog catalog;
    // `ES` has one code per adapter, while `NQ` has two for `cqg`, which makes any choice of it
    // for that adapter ambiguous.
    catalog.contracts = {
        {"CME\\ES\\202703", {source("cqg", "EP"), source("ctp", "es2703")}},
        {"CME\\NQ\\202703", {source("cqg", "NQ1", "NQ"), source("cqg", "NQ2", "NQ")}}};
    // The `ctp` mapping of `ES` is left out of this list, so its row shows that a stored mapping
    // is enough without a discovered source.
    catalog.sources = {{source("cqg", "EP"), "CME\\ES\\202703"},
                       {source("cqg", "EP"), std::nullopt},  // the same code counts once
                       {source("cqg", "NQ1", "NQ"), std::nullopt},
                       {source("cqg", "NQ2", "NQ"), std::nullopt},
                       {source("vkm", "V1", "CL"), std::nullopt}};
    struct Row {
        const char* what;
        md::ContractSelection selection;
        const char* adapter;
        // The alternative held tells the loop which outcome to expect: a mapping means success, a
        // string means failure with that key.
        std::variant<md::ContractSourceMapping, std::string> expected;  // mapping or error key
    };
    // The adapter is compared before a native source is accepted, and codes are compared with
    // their case: `ep` is unknown although `EP` exists. Picking `NQ1` directly does not help
    // either, because its contract still has two codes.
    const std::vector<Row> rows = {
        {"catalogue contract for cqg", md::HalvoContractSelection{"CME\\ES\\202703"}, "cqg",
         source("cqg", "EP")},
        {"catalogue contract for ctp, never discovered",
         md::HalvoContractSelection{"CME\\ES\\202703"}, "ctp", source("ctp", "es2703")},
        {"catalogue contract not mapped for vkm", md::HalvoContractSelection{"CME\\ES\\202703"},
         "vkm", "PC0001.unmappedAdapter"},
        {"catalogue contract deleted", md::HalvoContractSelection{"CME\\GC\\202703"}, "cqg",
         "PC0001.staleEdit"},
        {"two native codes for one contract", md::HalvoContractSelection{"CME\\NQ\\202703"}, "cqg",
         "PC0001.ambiguousSource"},
        {"native source", md::NativeContractSelection{source("vkm", "V1", "CL")}, "vkm",
         source("vkm", "V1", "CL")},
        {"native source of another adapter", md::NativeContractSelection{source("ctp", "x")}, "cqg",
         "PC0001.adapterMismatch"},
        {"native source differing in case", md::NativeContractSelection{source("cqg", "ep")}, "cqg",
         "PC0001.unknownSource"},
        {"native source of an ambiguous contract",
         md::NativeContractSelection{source("cqg", "NQ1", "NQ")}, "cqg", "PC0001.ambiguousSource"},
    };
    for (const auto& row : rows) {
        auto resolved = md::resolve_contract_selection(catalog.contracts, catalog.sources,
                                                       row.selection, row.adapter);
        if (const auto* mapping = std::get_if<md::ContractSourceMapping>(&row.expected)) {
            ASSERT_TRUE(resolved) << row.what << ": " << resolved.error().error_key.value_or("");
            EXPECT_EQ(*resolved, *mapping) << row.what;
        } else {
            // The code is the same for each failure, so the key is what tells the cases apart.
            ASSERT_FALSE(resolved) << row.what;
            EXPECT_EQ(resolved.error().error_code, "PC0001") << row.what;
            EXPECT_EQ(resolved.error().error_key, std::get<std::string>(row.expected)) << row.what;
        }
    }
    // The command's argument, tagged by "kind".
    auto read = ozmira_shared::codec::read_text<md::ContractSelection>(
        R"({"kind":"halvo","halvo_contract_id":"CME\\ES\\202703"})");
    ASSERT_TRUE(read) << read.error().text();
    // The doubled backslashes in the raw text are JSON escapes and read back as single ones,
    // giving the same id as the C++ literal.
    EXPECT_EQ(std::get<md::HalvoContractSelection>(*read).halvo_contract_id, "CME\\ES\\202703");
    // An unknown `kind` fails to read instead of falling back to one of the two selections.
    EXPECT_FALSE(ozmira_shared::codec::read_text<md::ContractSelection>(R"({"kind":"other"})"));
}

// Sends the command through the application's real handler, so reading the arguments, numbering,
// the check for a repeated id and the push are tested together.
TEST(OrderAuditCommand, TheFrontEndsEventIsNumberedOnceAndShown) {
    ArmingApp test;
    auto trail = std::make_shared<ozmira_halvo::state::orders_state::OrderAuditState>();
    test.app.manage(trail);
    // The persistence shares the trail managed above and takes its time from a fixed function.
    test.app.manage(std::make_shared<svc::OrderAuditPersistence>(trail, [] { return kArmedAt; }));
    // Runs one command to its end and returns whether it succeeded, with its JSON reply.
    const auto invoke = [&](const std::string& args) {
        ozmira_halvo::platform::shell::InvokeRequest request;
        request.command = "append_order_audit_event";
        request.args = *ozmira_shared::codec::parse_value(args);
        // The command runs in a task of its own, which this runtime runs while it is waited on.
        using Reply = std::pair<bool, std::string>;
        // The one-shot channel carries the reply from the responder's callback to the waiting
        // coroutine. The sender sits behind a shared pointer, so copies of the callback still
        // answer through the same one.
        auto [tx, rx] = async::oneshot<Reply>();
        ozmira_halvo::platform::shell::Responder responder(
            [tx = std::make_shared<async::OneshotSender<Reply>>(std::move(tx))](bool ok,
                                                                                std::string json) {
                (void)tx->send({ok, std::move(json)});
            },
            "\"dropped\"");
        ozmira_halvo::api::register_::invoke_handler(test.app, std::move(request), responder);
        // This call drives the runtime, which has no workers, until the reply is there. The
        // receiver is passed as a parameter and so lives in the coroutine's own frame.
        auto reply = test.runtime.block_on(
            [](async::OneshotReceiver<Reply> answer) -> boost::asio::awaitable<Reply> {
                auto got = co_await answer.recv();
                // A channel closed without a value becomes a failed reply, so the expectations
                // below fail with a readable text.
                co_return got ? std::move(*got) : Reply{false, "unanswered"};
            }(std::move(rx)));
        return reply ? std::move(*reply) : Reply{false, "unanswered"};
    };
    // The id is padded here and must come back as `ui:1`.
    const std::string event =
        R"({"event":{"auditId":" ui:1 ","timestampMs":5,"action":"submit","status":"pending",)"
        R"("source":"frontend","clientOrderId":"A-1"}})";
    auto first = invoke(event);
    EXPECT_TRUE(first.first);
    EXPECT_TRUE(first.second.starts_with(R"({"result":{"seq":1,)")) << first.second;
    EXPECT_NE(first.second.find(R"("auditId":"ui:1")"), std::string::npos) << first.second;
    // The same id again is not appended.
    EXPECT_EQ(invoke(event), (std::pair<bool, std::string>{true, R"({"result":null})"}));
    // An event without its required members is refused before anything is appended.
    auto refused = invoke(R"({"event":{"auditId":"ui:2"}})");
    // A missing member fails while the arguments are read, and the error text names both the
    // argument and the command.
    EXPECT_FALSE(refused.first);
    EXPECT_TRUE(refused.second.starts_with(
        R"("invalid args `event` for command `append_order_audit_event`: missing field)"))
        << refused.second;
    // Three calls leave one event: the second repeated an id and the third was refused.
    EXPECT_EQ(trail->events().size(), 1U);
    std::lock_guard lock(test.mutex);
    // The number of pushes must match as well; the repeated and the refused event are not shown.
    ASSERT_EQ(test.shown.size(), 1U);
    EXPECT_TRUE(test.shown[0].starts_with("frontend:orders:audit ")) << test.shown[0];
}

}  // namespace
