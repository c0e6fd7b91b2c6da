// The shared component's exported types: what registering them stores, what each export entry
// builds and leaves in the collection, and the member lines the front end's definitions show.
#include "ozmira_shared/types/shared_exported_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/domain/orders/order_capabilities.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace types = ozmira_shared::types;
namespace payload = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;
namespace accounts = ozmira_shared::dtos::accounts;
using ozmira_shared::error::ApiError;

// The names of the types a collection holds, sorted; every slot must be complete.
std::set<std::string> names_in(const codec::TypeCollection& collection) {
    // Names merge in a set, so two identities sharing a name would count once here; the
    // registration test checks separately that names are unique. An empty slot is reported without
    // stopping, because a fatal assertion cannot be used in a function that returns a value.
    std::set<std::string> names;
    for (const auto& [identity, slot] : collection.definitions) {
        EXPECT_TRUE(slot.has_value()) << identity.name << " left as a placeholder";
        names.emplace(identity.name);
    }
    return names;
}

// Describes T into an empty collection and drops the description itself. What remains are the
// types T refers to, directly or through others; T's own name is not among them, as with ApiError,
// which leaves just "ApiErrorField".
template <class T>
std::set<std::string> collected_by() {
    codec::TypeCollection collection;
    (void)codec::named_description<T>(collection);
    return names_in(collection);
}

// One member's line as the front end's definition shows it (without a doc block).
template <class T>
std::string member_line(std::string_view member) {
    // Needed by the call, then thrown away: referred types are collected here, but the line shows
    // them by name.
    codec::TypeCollection collection;
    // The inline form exposes the member list, which the search below walks.
    const codec::TypeDescription d = codec::inline_description<T>(collection);
    for (const auto& [name, m] : d.members) {
        if (name != member) continue;
        // The marker comes from the member and the rest from its type, which is why they can vary
        // separately. For errorKey, optional gives "?: " and the shape gives "string | null",
        // together "errorKey?: string | null".
        return std::string(name) + (m.optional ? "?: " : ": ") +
               codec::typescript_shape(m.inner.front());
    }
    // No expected line looks like this, so a renamed or removed member fails its row with the name
    // in the output.
    return "no member " + std::string(member);
}

// Runs every registered entry once, then rebuilds the registry in another order and registers
// everything a second time. The result must depend neither on the order nor on the number of
// registrations.
TEST(SharedExportedTypes, RegisteringStoresEveryTypeUnderItsOwnIdentity) {
    types::ExportedTypeRegistry registry;
    types::register_shared_exported_types(registry);
    std::set<std::string> names;
    for (const auto& [identity, entry] : registry.entries()) {
        // A fresh collection for each entry, so the count below cannot be influenced by a type
        // that an earlier entry put in.
        codec::TypeCollection collection;
        const codec::NamedTypeDescription d = entry(collection);
        // The key under which an entry is stored must match what the entry builds, otherwise a
        // lookup by identity would hand back another type's description.
        EXPECT_EQ(d.identity, identity) << d.name;
        EXPECT_EQ(d.name, identity.name);
        EXPECT_FALSE(d.deprecation);
        EXPECT_FALSE(d.location.empty());
        // An entry hands its own description to the caller and puts into the collection just what
        // it refers to. A caller that wants both has to add the returned one itself.
        EXPECT_EQ(collection.definitions.count(identity), 0U)
            << d.name << ": an entry returns its own description";
        names.emplace(d.name);
    }
    // Each loop pass adds one name, so equal sizes prove that no two types share one. In the front
    // end's definitions a shared name would clash.
    EXPECT_EQ(names.size(), registry.size()) << "each name once";
    // A fixed count, so adding or removing a registered type means changing this number as well.
    EXPECT_EQ(registry.size(), 72U)
        << "every record and enumeration of the shared component that the front end mirrors";

    // In any order, the same content.
    std::vector<std::pair<codec::TypeIdentity, types::ExportEntry>> entries = registry.entries();
    // The constant seed gives the same order on every run with the same library, so a failure can
    // be repeated.
    std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
    types::ExportedTypeRegistry shuffled;
    // Fills the second registry from the copied pairs; it holds the full content before the
    // regular registration runs over it.
    for (const auto& [identity, entry] : entries) shuffled.register_type(identity, entry);
    // Registering an identity that is already present must leave the size alone, which the next
    // assertion checks.
    types::register_shared_exported_types(shuffled);  // again: replaced, not added
    ASSERT_EQ(shuffled.size(), registry.size());
    // Equal sizes alone would not show that each identity still leads to its own entry, so every
    // one is looked up.
    for (const auto& [identity, entry] : registry.entries())
        EXPECT_EQ(shuffled.find(identity), entry);
}

// Compares whole sets, so both a type that is not collected and one that is collected without need
// fail. References are followed through: a receipt refers to ApiError, and ApiErrorField comes
// along with it.
TEST(SharedExportedTypes, EntriesCollectExactlyTheTypesTheyReferTo) {
    using S = std::set<std::string>;
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments. Sets with a single name do without them.
    EXPECT_EQ(collected_by<payload::OutrightOrderRequest>(),
              (S{"AmendmentGuard", "OutrightOrderAction", "NewOutrightOrder", "CancelOutrightOrder",
                 "AmendOutrightOrder", "OrderType", "TimeInForce", "CanonicalOrderSide",
                 "CanonicalOpenClose", "CanonicalHedgeFlag", "TwapOrderParams", "PovOrderParams"}));
    // Shares the order enumerations with the outright request, but neither the amendment guard nor
    // the TWAP and POV parameters may turn up here.
    EXPECT_EQ(collected_by<payload::StrategyOrderRequest>(),
              (S{"StrategyOrderAction", "NewStrategyOrder", "ControlStrategyOrder",
                 "AmendStrategyOrder", "StrategyControlAction", "OrderType", "TimeInForce",
                 "CanonicalOrderSide", "CanonicalOpenClose", "CanonicalHedgeFlag"}));
    EXPECT_EQ(collected_by<orders::OrderOperationReceipt>(),
              (S{"OperationProgress", "OperationMilestones", "DeliveryMilestones", "WorkerStage",
                 "ProviderStage", "ApiError", "ApiErrorField"}));
    EXPECT_EQ(collected_by<payload::Order>(),
              (S{"ApiError", "ApiErrorField", "CanonicalOrderSide", "OrderType", "TimeInForce",
                 "CanonicalOpenClose", "CanonicalHedgeFlag", "CanonicalOrderStatus",
                 "PipelineTimestamps"}));
    EXPECT_EQ(collected_by<payload::TradeFill>(), (S{"CanonicalOrderSide", "CanonicalOpenClose",
                                                     "CanonicalHedgeFlag", "PipelineTimestamps"}));
    // This one-element set is the part that ApiError contributes to the larger sets of the receipt
    // and the order above.
    EXPECT_EQ(collected_by<ApiError>(), S{"ApiErrorField"});
    EXPECT_EQ(collected_by<orders::OrderCapabilities>(),
              (S{"OrderType", "TimeInForce", "CanonicalOpenClose", "CanonicalHedgeFlag"}));
    // The positions packet brings its own references along: the two names expected for it alone in
    // the next check are part of this set too.
    EXPECT_EQ(collected_by<accounts::SettlementSession>(),
              (S{"TradingReadiness", "TraderAccountPositionsPacket", "TraderAccountPosition",
                 "CanonicalHedgeFlag"}));
    EXPECT_EQ(collected_by<payload::TraderAccountPositionsPacket>(),
              (S{"TraderAccountPosition", "CanonicalHedgeFlag"}));
    EXPECT_EQ(collected_by<payload::MarketDataPriceEnvelope>(),
              (S{"MarketDataPrice", "PipelineTimestamps"}));
    EXPECT_EQ(collected_by<payload::MarketDataDomPrice>(),
              (S{"PipelineTimestamps", "MarketDataDomLevel"}));
    EXPECT_EQ(collected_by<payload::ConnectionStatusEvent>(),
              (S{"ConnectionStatus", "ConnectionReasonCode"}));
    EXPECT_EQ(collected_by<payload::ProductBatchEvent>(), (S{"Product", "OptionStyle"}));
    EXPECT_EQ(collected_by<payload::ContractsByProduct>(), (S{"Contract", "OptionKind"}));
    // The list, the create request and the update request must all lead to the same two types, so
    // a single expected set serves the three.
    for (const auto& names : {collected_by<payload::StrategyContractList>(),
                              collected_by<payload::StrategyContractCreateRequest>(),
                              collected_by<payload::StrategyContractUpdateRequest>()}) {
        EXPECT_EQ(names, (S{"StrategyContract", "StrategyLegContract"}));
    }
    EXPECT_EQ(collected_by<payload::BrokerEndpointsUpdate>(), S{"NetworkEndpoint"});
    // Types that refer to nothing leave the collection as it was.
    for (const auto& names :
         {collected_by<payload::OrderKind>(), collected_by<payload::EnumMappings>(),
          collected_by<accounts::SettlementDecision>(),
          collected_by<payload::WsPingStatsEvent>()}) {
        // A member may still have a composite shape without naming another type: the order_status
        // of EnumMappings is a map from string to string, which adds nothing to the collection.
        EXPECT_TRUE(names.empty());
    }
}

TEST(SharedExportedTypes, AnEntryBuildsTheSameDescriptionEveryTime) {
    types::ExportedTypeRegistry registry;
    types::register_shared_exported_types(registry);
    // Computed from the C++ type, not taken from the registry, so the lookup also shows that
    // registration used the same identity.
    const auto identity = codec::type_identity<accounts::AccountSummarySnapshot>();
    const auto entry = registry.find(identity);
    // The entry is dereferenced below, so the test has to stop here if the lookup found nothing.
    ASSERT_TRUE(entry);
    // Two separate collections, so the second build cannot draw on anything the first one left
    // behind.
    codec::TypeCollection first, second;
    const auto a = (*entry)(first);
    const auto b = (*entry)(second);
    EXPECT_EQ(a.identity, identity);
    EXPECT_TRUE(a.doc.empty());
    // Compares up to the colon and leaves the rest open, so moving the type within its header does
    // not break the test.
    EXPECT_TRUE(a.location.starts_with("ozmira_shared/dtos/accounts/account_snapshot_dto.hpp:"))
        << a.location;
    // The referred row type appears by name and is not expanded, hence the need to collect its
    // definition separately.
    EXPECT_EQ(codec::typescript_export(a),
              "export type AccountSummarySnapshot = { revision: number; rows: AccountRow[] }");
    EXPECT_EQ(codec::typescript_export(b), codec::typescript_export(a));
    EXPECT_EQ(a.location, b.location);
    // The export line names just AccountRow; the other three are reached through it. Together they
    // are what a reader of that one line needs to resolve it completely.
    EXPECT_EQ(names_in(first), (std::set<std::string>{"AccountRow", "AccountRecord",
                                                      "AccountValues", "AccountDataStatus"}));
}

// Covers the case where the types an order refers to are already collected when it is described
// again, as happens when several exported types share one collection.
TEST(SharedExportedTypes, DescribingTwiceIntoOneCollectionChangesNothing) {
    codec::TypeCollection collection;
    const auto first =
        codec::typescript_export(codec::named_description<payload::Order>(collection));
    // Taken after the first description, when the collection already holds everything an order
    // refers to. The second pass must give the same text and add no slot.
    const auto size = collection.definitions.size();
    EXPECT_EQ(codec::typescript_export(codec::named_description<payload::Order>(collection)),
              first);
    EXPECT_EQ(collection.definitions.size(), size);
}

// The question mark says that the key may be absent, "| null" that its value may be null. All four
// combinations occur among the rows: errorKey has both, errorFields just the first, errorAction
// just the second, and the qty of a fill neither.
TEST(SharedExportedTypes, MemberLinesShowOptionalAndNullApart) {
    struct Case {
        std::string line, expected;
    };
    // Each line is computed while the array is built. The same member name can differ between
    // types: hedge_flag is an enumeration in a position but a number in a strategy leg, and
    // open_close is a list for a strategy order but a single value for an outright one. The
    // parentheses in "(CanonicalOpenClose | null)[]" matter, because without them the brackets
    // would apply to null alone.
    const Case cases[] = {
        // The optional marker and `| null` are independent.
        {member_line<ApiError>("errorKey"), "errorKey?: string | null"},
        {member_line<ApiError>("errorAction"), "errorAction: string | null"},
        {member_line<ApiError>("errorFields"), "errorFields?: ApiErrorField[]"},
        {member_line<orders::OperationProgress>("milestones"), "milestones?: OperationMilestones"},
        {member_line<orders::OperationProgress>("error"), "error: ApiError | null"},
        // 64-bit integers are plain numbers, as JSON gives them to the page.
        {member_line<payload::PipelineTimestamps>("vkm_received_ms"),
         "vkm_received_ms?: number | null"},
        {member_line<payload::PipelineTimestamps>("chart_timestamp_ms"),
         "chart_timestamp_ms?: number"},
        // Lists: of nullable elements, and nullable lists.
        {member_line<payload::Order>("leg_open_close"),
         "leg_open_close?: (CanonicalOpenClose | null)[] | null"},
        {member_line<payload::NewStrategyOrder>("lots_multiplier"),
         "lots_multiplier?: number[] | null"},
        {member_line<payload::NewStrategyOrder>("open_close"), "open_close: CanonicalOpenClose[]"},
        {member_line<payload::NewOutrightOrder>("open_close"), "open_close: CanonicalOpenClose"},
        {member_line<payload::EnumMappings>("order_status"),
         "order_status: Partial<{ [key in string]: string }>"},
        {member_line<payload::ContractsByProduct>("contracts_by_product"),
         "contracts_by_product: Partial<{ [key in string]: Contract[] }>"},
        // Numbers kept wider than the front end's kind.
        {member_line<payload::TradeFill>("qty"), "qty: number"},
        {member_line<payload::Order>("qty"), "qty?: number"},
        {member_line<payload::Order>("exchange_update_time"), "exchange_update_time?: string"},
        {member_line<payload::MarketDataPrice>("instrument_status_value"),
         "instrument_status_value?: number | null"},
        {member_line<payload::MarketDataPrice>("instrument_status"),
         "instrument_status: boolean | null"},
        {member_line<payload::MarketDataPrice>("open_interest"), "open_interest: number"},
        {member_line<payload::TraderAccountPosition>("hedge_flag"),
         "hedge_flag?: CanonicalHedgeFlag | null"},
        {member_line<payload::StrategyLegContract>("hedge_flag"), "hedge_flag: number"},
        {member_line<payload::TraderAccountPosition>("last_price"), "last_price?: string | null"},
        {member_line<payload::Contract>("c_p"), "c_p: OptionKind | null"},
        {member_line<payload::NetworkEndpoint>("port"), "port: number"},
        {member_line<payload::StrategyContractList>("revision"), "revision?: number"},
        {member_line<accounts::SettlementSession>("statement_day"),
         "statement_day?: string | null"},
        {member_line<accounts::SettlementSession>("statement_id"), "statement_id: string | null"},
        {member_line<orders::OrderCapabilities>("guidance_key"), "guidance_key: string | null"},
    };
    // Not fatal, so one run reports every row that differs.
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

TEST(SharedExportedTypes, DocBlocksKeepLinesAndDropLeadingBlanks) {
    codec::TypeCollection collection;
    const auto tif = codec::named_description<payload::TimeInForce>(collection);
    // Each line of the text keeps its leading blank, and the empty line between the paragraphs
    // stays empty.
    EXPECT_EQ(tif.doc,
              " Canonical time-in-force for orders.\n\n This is a reduced TIF view used alongside "
              "`OrderType` in new payloads.");
    // The blank kept in the text supplies the space after the star: " *" and " Canonical" join to
    // " * Canonical". The empty line therefore becomes " *" with nothing behind it.
    EXPECT_EQ(codec::typescript_export(tif),
              "/**\n * Canonical time-in-force for orders.\n *\n * This is a reduced TIF view used "
              "alongside `OrderType` in new payloads.\n"
              " */\nexport type TimeInForce = \"day\" | \"gtc\" | \"gtd\"");
    // A record without documented members is one line; a documented first member opens a line.
    const auto capabilities =
        codec::typescript_export(codec::named_description<orders::OrderCapabilities>(collection));
    // Searches from "export type" on, because a doc block in front would contain line breaks of
    // its own. If that text were absent, substr would throw instead of letting the check pass.
    EXPECT_EQ(capabilities.substr(capabilities.find("export type")).find('\n'), std::string::npos);
    const auto price =
        codec::typescript_export(codec::named_description<payload::MarketDataPrice>(collection));
    // The member's block must open directly after the brace and a line break. Just its beginning
    // is compared, so the remaining wording and the later members are free to change.
    EXPECT_NE(price.find("export type MarketDataPrice = {\n/**\n * Canonical contract identifier "
                         "for the price update"),
              std::string::npos);
}

}  // namespace
