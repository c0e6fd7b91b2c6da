// The bodies the desktop program writes for every kind of operation, handed to the worker's own
// admission: the payload hash the desktop computed must be the one the worker recomputes, for
// awkward numbers and texts as much as for plain ones, and a body changed after hashing is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/worker_identity.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "services/orders/operation_registry.hpp"
#include "services/orders/operation_service.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"
#include "services/orders_services/order_operation_service.hpp"

namespace {

namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;
namespace svc = ozmira_halvo::services::orders_services;
namespace admission = tessaro::services::orders;

// Pins both ends to one moment: the desktop side builds under a virtual clock started here, and
// admit() passes this value plus one as the worker's time, so the outcome does not hang on when
// the test runs.
constexpr std::uint64_t kAdmitNow = 1'700'000'000'000;
// The same three values stand in the worker identity inside admit(), and "vkm" and "c1" again in
// the subjects and connection ids below. Change them together.
const np::AuthDisconnectRequest kAdmitTarget{"vkm", "c1", 3};

// Only the price and the id differ between callers. The optional texts stay unset here, so a case
// that wants them present but empty has to assign "" itself.
np::NewOutrightOrder admit_new_order(double price, std::string id) {
    np::NewOutrightOrder order;
    order.trader_account = "ACC";
    order.exchange_name = "CME";
    order.contract_name = "ES";
    order.contract_date = "2027-03";
    order.lots = 1;
    order.price1 = price;
    order.client_order_id = std::move(id);
    return order;
}

// The action is a variant, so callers pass a new, cancel or amend order directly and it converts
// on the way in.
np::TargetedOutrightOrderRequest admit_outright(np::OutrightOrderAction action) {
    np::TargetedOutrightOrderRequest request;
    request.target = kAdmitTarget;
    request.request.connection_id = "c1";
    request.request.routing_account = "ACC";
    request.request.action = std::move(action);
    return request;
}

np::TargetedStrategyOrderRequest admit_strategy(np::StrategyOrderAction action) {
    np::TargetedStrategyOrderRequest request;
    request.target = kAdmitTarget;
    request.request.connection_id = "c1";
    request.request.routing_account = "ACC";
    request.request.action = std::move(action);
    return request;
}

// The three lists hold two entries each and name the same account twice, so repeated array values
// are part of what is hashed.
np::NewStrategyOrder admit_strategy_order(np::OrderType type, std::string id) {
    np::NewStrategyOrder order;
    order.contract_name = "ES-SPREAD";
    order.contract_date = "2027-03";
    order.order_type = type;
    order.lots = 2;
    order.client_order_id = std::move(id);
    order.trader_accounts = {"ACC", "ACC"};
    order.scheduled_time_utc = "";
    order.price1 = 0.25;
    order.open_close = {np::CanonicalOpenClose::open, np::CanonicalOpenClose::open};
    order.hedge_flag = {np::CanonicalHedgeFlag::speculate, np::CanonicalHedgeFlag::speculate};
    return order;
}

// Each call gets a registry of its own, so no case can be judged by an operation that an earlier
// case left behind.
ozmira_shared::Result<std::shared_ptr<admission::operation_registry::OperationRecord>> admit(
    const std::string& subject, std::string body) {
    admission::operation_registry::OperationRegistry registry(
        tessaro::WorkerRuntimeIdentity{"vkm", "c1", 3});
    const ozmira_shared::nats::nats_client::NatsMessage message{subject, "", std::move(body)};
    return admission::operation_service::build_operation_identity(message,
                                                                  {&registry, kAdmitNow + 1});
}

TEST(WorkerAdmission, EveryBodyTheDesktopWritesIsAdmittedAndAChangedOneIsNot) {
    ozmira_shared::async::VirtualWallClock clock(
        std::make_shared<ozmira_shared::async::VirtualClock>(), kAdmitNow);
    const std::string owner = *ozmira_shared::codec::sha256_hex("alice");

    // Mixes two- and three-byte UTF-8 characters with a control character, tab, quote, backslash
    // and slash. JSON allows more than one spelling for several of these, and both sides must
    // settle on the same bytes for the hashes to agree.
    auto odd_texts = admit_new_order(100.0, "ünï-\x01\t\"\\/-€");
    // The space after \x1f is needed: a hex escape swallows every hex digit that follows, so the
    // "e" of "end" would become part of it.
    odd_texts.remarks = std::string("line\nbreak \x1f end");
    auto empty_optionals = admit_new_order(0.1, "empty");
    // Present but empty is a different body from absent, which the plain orders cover.
    empty_optionals.remarks = "";
    empty_optionals.order_reference = "";
    np::AmendOutrightOrder amend;
    amend.client_order_id = "amend-me";
    amend.trader_account = "ACC";
    amend.price1 = 1.5e-7;
    amend.lots = 3;
    // The prices are numbers with several valid spellings, such as 100 or 100.0, and 1e16 or
    // 10000000000000000. Keep a new order in first place: the end of the test takes the front
    // entry and reads it with std::get<NewOutrightOrder>, which throws for another kind of action.
    const std::vector<std::pair<const char*, np::TargetedOutrightOrderRequest>> outright = {
        {"price 100.0", admit_outright(admit_new_order(100.0, "a1"))},
        {"price 0.1", admit_outright(admit_new_order(0.1, "a2"))},
        {"price 1e16", admit_outright(admit_new_order(1e16, "a3"))},
        {"price 1.5e-7", admit_outright(admit_new_order(1.5e-7, "a4"))},
        {"non-ASCII and control characters", admit_outright(odd_texts)},
        {"optional members empty", admit_outright(empty_optionals)},
        {"cancel", admit_outright(np::CancelOutrightOrder{"c9", std::nullopt})},
        {"amend", admit_outright(amend)},
    };
    for (const auto& [what, request] : outright) {
        auto built = svc::build_outright_operation(
            owner, request, orders::outright_operation_scope(request.request), kAdmitTarget, clock);
        ASSERT_TRUE(built) << what;
        auto body = svc::operation_body_text(*built);
        ASSERT_TRUE(body) << what;
        auto admitted = admit("broker.vkm.c1.outright-order.ops.req", *body);
        // A refusal is only an EXPECT, so the remaining cases still run. The streamed error() is
        // evaluated just on failure, when there is an error to read.
        EXPECT_TRUE(admitted) << what << ": " << admitted.error().error_msg << "\n" << *body;
    }

    np::AmendStrategyOrder strategy_amend;
    strategy_amend.order_id = "S1";
    strategy_amend.price1 = 1e16;
    const std::vector<std::pair<const char*, np::TargetedStrategyOrderRequest>> strategy = {
        {"TWAP", admit_strategy(admit_strategy_order(np::OrderType::twap, "s1"))},
        {"POV", admit_strategy(admit_strategy_order(np::OrderType::pov, "s2"))},
        {"pause", admit_strategy(np::ControlStrategyOrder{np::StrategyControlAction::pause, "S1"})},
        {"amend", admit_strategy(strategy_amend)},
    };
    for (const auto& [what, request] : strategy) {
        auto built = svc::build_strategy_operation(
            owner, request, orders::strategy_operation_scope(request.request), kAdmitTarget, clock);
        ASSERT_TRUE(built) << what;
        auto body = svc::operation_body_text(*built);
        ASSERT_TRUE(body) << what;
        auto admitted = admit("broker.vkm.c1.strategy-order.ops.req", *body);
        EXPECT_TRUE(admitted) << what << ": " << admitted.error().error_msg << "\n" << *body;
    }

    // The same request with its price changed after the identity was made.
    auto built = svc::build_outright_operation(
        owner, outright.front().second,
        orders::outright_operation_scope(outright.front().second.request), kAdmitTarget, clock);
    ASSERT_TRUE(built);
    // The copy keeps the identity made for price 100.0. Writing the body does not hash again, so
    // it carries the old hash next to the price 100.25.
    auto changed = *built;
    std::get<np::NewOutrightOrder>(changed.request.request.action).price1 = 100.25;
    auto refused =
        admit("broker.vkm.c1.outright-order.ops.req", *svc::operation_body_text(changed));
    // The untouched request was admitted as the first case of the table, which leaves the edited
    // price as the difference behind this refusal.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "OR0001.operationInvalid");
}

}  // namespace
