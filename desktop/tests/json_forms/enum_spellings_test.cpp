// The spelling of every enumeration the program writes: the text writer (request bodies, files,
// command replies) and the value tree (events, payload hashes) write each variant as the same
// string, the variants stand in their declared order, and the readers take the spelling back.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/general_dm/settings_dm.hpp"
#include "domain/metadata_dm/contract_maturity_dm.hpp"
#include "domain/monitoring/monitor.hpp"
#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"  // enumerations without a compiled codec of their own
#include "ozmira_shared/dtos/accounts/trading_readiness.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"
#include "ozmira_shared/nats/nats_payload/option_style.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"

namespace {
namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;
namespace alert = ozmira_halvo::domain::tessaro_dm;
namespace metadata = ozmira_halvo::domain::metadata_dm;
namespace pricing = ozmira_options_engine_math::engine::pricing_engine;

// Each variant, taken by its number in declaration order, is written as the spelling at that
// place, by both writers, and reads back as itself; the number after the last is no variant.
template <class E>
void expect_spellings(const char* name, const std::vector<std::string>& spellings) {
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        const auto variant = static_cast<E>(static_cast<std::underlying_type_t<E>>(i));
        const std::string quoted = "\"" + spellings[i] + "\"";
        auto text = codec::write_text(variant);
        ASSERT_TRUE(text) << name << " " << i;
        EXPECT_EQ(*text, quoted) << name << " " << i;
        auto tree = codec::to_value(variant);
        ASSERT_TRUE(tree) << name << " " << i;
        EXPECT_EQ(codec::value_text(*tree), quoted) << name << " " << i;
        auto back = codec::read_text<E>(quoted);
        ASSERT_TRUE(back) << name << " " << i << ": " << back.error().text();
        EXPECT_EQ(*back, variant) << name << " " << i;
    }
    const auto beyond = static_cast<E>(static_cast<std::underlying_type_t<E>>(spellings.size()));
    bool known = false;
    for (const auto& v : codec::Describe<E>::decl.values) known = known || v.value == beyond;
    EXPECT_FALSE(known) << name << " has more variants than listed";
}

TEST(EnumSpellings, BothWritersWriteEachVariantAsItsOneSpelling) {
    expect_spellings<payload::CanonicalHedgeFlag>("CanonicalHedgeFlag",
                                                  {"speculate", "hedge", "arbitrage", "all"});
    expect_spellings<payload::CanonicalOrderSide>("CanonicalOrderSide", {"buy", "sell"});
    expect_spellings<payload::TimeInForce>("TimeInForce", {"day", "gtc", "gtd"});
    expect_spellings<payload::OptionStyle>("OptionStyle", {"euro", "ame", "ber"});
    expect_spellings<payload::OptionKind>("OptionKind", {"call", "put"});
    expect_spellings<payload::StrategyControlAction>("StrategyControlAction",
                                                     {"cancel", "pause", "resume"});
    expect_spellings<ozmira_shared::dtos::accounts::TradingReadiness>(
        "TradingReadiness", {"authenticated", "action_required", "trading_ready", "unavailable"});
    expect_spellings<alert::OrderAlertAction>("OrderAlertAction", {"submit", "amend", "cancel"});
    expect_spellings<alert::OrderAlertStatus>("OrderAlertStatus",
                                              {"watching", "active", "acknowledged", "resolved"});
    expect_spellings<alert::OrderAlertMatchKey>("OrderAlertMatchKey",
                                                {"client_order_id", "original_order_id"});
    expect_spellings<alert::OrderAlertResolveReason>(
        "OrderAlertResolveReason",
        {"expected_status", "manual", "send_failed", "connection_retired"});
    expect_spellings<alert::OrderAlertActivityKind>("OrderAlertActivityKind",
                                                    {"timeout", "matched_active_order"});
    expect_spellings<ozmira_halvo::dtos::auth_dtos::ApplicationStartupProductsPhase>(
        "ApplicationStartupProductsPhase", {"loading", "ready", "failed"});
    expect_spellings<ozmira_halvo::domain::broker_connection_dm::TessaroKind>(
        "TessaroKind", {"vkm", "cqg", "ctp", "tt"});
    expect_spellings<metadata::HalvoProductKind>("HalvoProductKind", {"future", "forward"});
    expect_spellings<metadata::ContractDisplayFormat>("ContractDisplayFormat",
                                                      {"yymm", "mmyy", "ddmmyy", "yymmdd"});
    expect_spellings<ozmira_halvo::domain::monitoring::MonitorMatchMode>("MonitorMatchMode",
                                                                         {"all", "any"});
    expect_spellings<pricing::ThetaUnit>("ThetaUnit", {"PerYear", "PerDay252", "PerDay365"});
    expect_spellings<pricing::VegaUnit>("VegaUnit", {"Per1Vol", "Per1Pct"});
    expect_spellings<ozmira_halvo::domain::general_dm::AppEnvironment>("AppEnvironment",
                                                                       {"production", "demo"});
}

// The desktop program's own market-data subscriptions and the spreader's: the worker reads the
// same two words, so the reconcile request a worker receives must read back to the same owner.
TEST(EnumSpellings, SubscriptionOwnersReadBackAsTheyWereWritten) {
    using payload::SubscriptionOwner;
    for (const auto owner : {SubscriptionOwner::halvo, SubscriptionOwner::spreader}) {
        auto text = codec::write_text(owner);
        ASSERT_TRUE(text);
        EXPECT_EQ(codec::value_text(*codec::to_value(owner)), *text);
        auto back = codec::read_text<SubscriptionOwner>(*text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, owner);
    }
    EXPECT_EQ(*codec::write_text(SubscriptionOwner::spreader), "\"spreader\"");
}

}  // namespace
