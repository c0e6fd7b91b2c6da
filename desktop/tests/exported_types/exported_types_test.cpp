// The desktop program's exported types: the registration the program runs at start-up (and
// tools/typegen runs to write the front end's definitions), and the command reply wrapper.
#include "bootstrap/exported_types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/marketdata_dm/marketdata_dm.hpp"
#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "dtos/api_result.hpp"
#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "dtos/events_dtos/trade_events_dto.hpp"
#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "dtos/orders_dtos/order_dto.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_options_engine_math/exported_types.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_source.hpp"
#include "ozmira_shared/types/shared_exported_types.hpp"
#include "platform/shell/page_messages.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace types = ozmira_shared::types;
using ozmira_halvo::dtos::ApiResult;
using ozmira_shared::error::ApiError;

TEST(ApiResultForm, ResultIsAlwaysWritten) {
    EXPECT_EQ(*codec::write_text(ApiResult<codec::Unit>{}), R"({"result":null})");
    EXPECT_EQ(*codec::write_text(ApiResult<std::optional<std::string>>{}), R"({"result":null})");
    EXPECT_EQ(*codec::write_text(ApiResult<std::vector<int>>{{1, 2}}), R"({"result":[1,2]})");
    EXPECT_EQ(
        *codec::write_text(ApiResult<ApiError>{
            ApiError{"OR0001", "Operation invalid", std::nullopt, std::nullopt, {}}}),
        R"({"result":{"errorCode":"OR0001","errorMsg":"Operation invalid","errorAction":null,"errorFields":[]}})");
}

TEST(ApiResultForm, IsDescribedWithItsTypeParameter) {
    codec::TypeCollection collection;
    const auto d = codec::named_description<ApiResult<std::vector<int>>>(collection);
    EXPECT_EQ(codec::typescript_export(d), "export type ApiResult<T> = { result: T }");
    EXPECT_TRUE(d.doc.empty());
    EXPECT_TRUE(collection.definitions.empty());
    // A reply's own type refers to it with its argument.
    EXPECT_EQ(codec::typescript_shape(codec::type_reference<ApiResult<ApiError>>(collection)),
              "ApiResult<ApiError>");
}

TEST(ExportedTypes, TheProgramRegisters242TypesUnderDistinctIdentities) {
    types::ExportedTypeRegistry all, shared, pricing, shell;
    ozmira_halvo::bootstrap::register_exported_types(all);
    types::register_shared_exported_types(shared);
    ozmira_options_engine_math::register_exported_types(pricing);
    ozmira_halvo::platform::shell::register_shell_exported_types(shell);
    EXPECT_EQ(all.size(), 242u);
    EXPECT_EQ(shared.size(), 72u);
    EXPECT_EQ(pricing.size(), 13u);
    // The shell's records a page receives: every message from the shell, and the page side's
    // settings.
    EXPECT_EQ(shell.size(), 2u);
    for (const auto& identity :
         {codec::type_identity<ozmira_halvo::platform::shell::ShellMessage>(),
          codec::type_identity<ozmira_halvo::platform::shell::BridgeConfig>()})
        EXPECT_TRUE(all.find(identity)) << identity.name;
    // Their entries build the records as a page reads them: a message's payload is any value.
    codec::TypeCollection collection;
    const auto message = (*all.find(
        codec::type_identity<ozmira_halvo::platform::shell::ShellMessage>()))(collection);
    const auto settings = (*all.find(
        codec::type_identity<ozmira_halvo::platform::shell::BridgeConfig>()))(collection);
    const auto ends_with = [](const std::string& text, std::string_view end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_PRED2(ends_with, codec::typescript_export(message),
                 "ok?: boolean;\n/**\n * An event's name.\n */\nevent?: string; payload: any }");
    EXPECT_PRED2(ends_with, codec::typescript_export(settings),
                 "transport: string;\n/**\n * The headless shell's address for the page's "
                 "websocket.\n */\nsocket?: string }");
    // No identity of one group is taken by another: the program's own records (ApiResult,
    // WindowFile, the four audit records, the eight of the order alerts, the order and fill views
    // and the order snapshot, the three topic types, the ping telemetry, the three event unions,
    // the strategy contract rename, the three linked-window records with the six linked-window
    // requests and their patch, the price metadata, the five
    // of the Greeks and the surface, the fifteen of the monitoring snapshot, edits and history
    // pages, the market-data source kind with the six argument records and the three chart types,
    // the statistics, the trading account snapshot, the nine login records, the domain session and
    // broker session key, the four broker connection records, the six adapter-management payloads
    // and the environment and two instance configuration records they refer to, the runtime
    // configuration with its brand and feature records, the open-window request and reply, the
    // window label request, the bootstrap context, the key system windows, the shell snapshot and
    // its update request, the shell window and its bounds, the panel definition, the three dock
    // layout records, the seven panel state records, the five records of a panel's move between
    // windows, the four workspace command records, the product metadata snapshot and request, the
    // contract search request and hit, the own catalogue's five identity records, product kind, two
    // display format types, product edit and mutation, the catalogue view, the provider edit and
    // its change notice, the contract selection, the fill and position snapshots, and the
    // application settings' seven vocabulary records, their commit and three update requests) come
    // on top.
    EXPECT_EQ(all.size(), shared.size() + pricing.size() + shell.size() + 155);
    EXPECT_TRUE(all.find(codec::type_identity<ApiResult<codec::Unit>>()));
    EXPECT_TRUE(
        all.find(codec::type_identity<ozmira_halvo::infra::persistence::dtos::WindowFile>()));
    // Two types named OptionKind, the shared one and the pricing component's.
    int option_kinds = 0;
    for (const auto& [identity, entry] : all.entries())
        option_kinds += identity.name == "OptionKind";
    EXPECT_EQ(option_kinds, 2);
    // Two named MarketDataSourceType: the workers' side of the shared component, and the
    // program's own, which the front end mirrors.
    EXPECT_TRUE(
        all.find(codec::type_identity<ozmira_shared::nats::nats_payload::MarketDataSourceType>()));
    EXPECT_TRUE(all.find(
        codec::type_identity<ozmira_halvo::domain::marketdata_dm::MarketDataSourceType>()));
}

// The market-data argument and chart records as the generated definitions show them, doc comments
// word for word: tokens as strings, the two optional members of a source, prices and volume
// always present but nullable.
TEST(ExportedTypes, MarketDataArgumentAndChartRecords) {
    namespace md = ozmira_halvo::dtos::marketdata_dtos;
    codec::TypeCollection collection;
    const std::pair<codec::NamedTypeDescription, const char*> cases[] = {
        {codec::named_description<md::MarketDataSourceType>(collection),
         "/**\n * Logical kind of market data source (window, task, etc.).\n */\n"
         R"(export type MarketDataSourceType = "window" | "task")"},
        {codec::named_description<md::MarketDataSourceIdDto>(collection),
         "/**\n * DTO representation of a logical market data source identifier.\n *\n"
         " * This mirrors the domain `MarketDataSourceId` so that it can be exposed to the\n"
         " * front end's generated type definitions without leaking domain types.\n */\n"
         "export type MarketDataSourceIdDto = { kind: MarketDataSourceType; source: string; "
         "primaryId?: string | null; subId?: string | null }"},
        {codec::named_description<md::MarketDataSubRequestDto>(collection),
         "/**\n * DTO used by market data subscription APIs (subscribe / unsubscribe).\n */\n"
         "export type MarketDataSubRequestDto = { source: MarketDataSourceIdDto; symbols: "
         "string[] }"},
        {codec::named_description<md::MarketDataSourceReconcileDto>(collection),
         "export type MarketDataSourceReconcileDto = { source: MarketDataSourceIdDto; "
         "generation: string; revision: string; symbols: string[] }"},
        {codec::named_description<md::MarketDataSourceReleaseDto>(collection),
         "export type MarketDataSourceReleaseDto = { source: MarketDataSourceIdDto; generation: "
         "string; revision: string }"},
        {codec::named_description<md::MarketDataSurfaceSubItemDto>(collection),
         "/**\n * Surface subscription item (exchange/product/kind).\n */\n"
         "export type MarketDataSurfaceSubItemDto = { exchange: string; product: string; "
         "optionKind: OptionKind }"},
        {codec::named_description<md::MarketDataSurfaceSubRequestDto>(collection),
         "/**\n * DTO used by IV surface subscription APIs (subscribe / unsubscribe).\n */\n"
         "export type MarketDataSurfaceSubRequestDto = { source: MarketDataSourceIdDto; items: "
         "MarketDataSurfaceSubItemDto[] }"},
        {codec::named_description<md::MarketDataChartBarIntervalDto>(collection),
         "/**\n * Supported runtime OHLC intervals exposed to the chart boundary.\n */\n"
         R"(export type MarketDataChartBarIntervalDto = "1s" | "1m" | "5m" | "10m" | "15m" | "30m")"},
        {codec::named_description<md::MarketDataChartBarDto>(collection),
         "/**\n * Renderer-neutral Last-trade OHLC bar returned from the shared runtime cache.\n "
         "*/\nexport type MarketDataChartBarDto = { interval: MarketDataChartBarIntervalDto; "
         "startTimestamp: number; lastUpdateTimestamp: number; open: number; high: number; "
         "low: number; close: number; volume: number | null; closed: boolean }"},
        {codec::named_description<md::MarketDataChartHistoryPointDto>(collection),
         "/**\n * Shared chart point returned from the backend cache with its raw event "
         "timestamp.\n */\nexport type MarketDataChartHistoryPointDto = { timestamp: number; "
         "sequence: number; lastPrice: number | null; bidPrice: number | null; offerPrice: "
         "number | null }"},
    };
    for (const auto& [description, shown] : cases)
        EXPECT_EQ(codec::typescript_export(description), shown) << description.name;
}

// One export of the program's registry, as typegen writes it.
std::string program_export(std::string_view name) {
    types::ExportedTypeRegistry all;
    ozmira_halvo::bootstrap::register_exported_types(all);
    for (const auto& [identity, entry] : all.entries()) {
        if (identity.name != name) continue;
        codec::TypeCollection collection;
        return codec::typescript_export(entry(collection));
    }
    return "no export " + std::string(name);
}

// What the front end's definitions say of the records it reads pushes and replies into: every
// 64-bit integer a plain number (JSON.parse gives no other), the optional and nullable members as
// the records write them, the topics as unions of their texts.
TEST(ExportedTypes, TheFrontEndSeesPlainNumbersAndTheMembersAsWritten) {
    const struct {
        const char* type;
        const char* fragment;
    } cases[] = {
        {"OrderAlert", "deadlineMs: number;"},
        {"OrderAlert", "triggeredAtMs: number | null;"},
        {"PipelineTimestamps", "backend_emitted_ms?: number | null;"},
        {"MarketDataGreeks", "asof_epoch_ms: number;"},
        {"SurfacePointDto", "expiry_epoch_ms: number;"},
        {"SurfacePointDto", "bid_ask_width: number | null;"},
        {"MarketDataIvSurfaceBatch", "latency?: PipelineTimestamps }"},
        {"MarketDataGreeks", "warning_labels?: string[];"},
        {"OrderWithSeq",
         "/**\n * Order with a backend-assigned monotonic sequence.\n */\nexport type OrderWithSeq "
         "= "
         "{ seq: number; order: Order; amendment?: Amendment | null }"},
        {"OrderSnapshot",
         "/**\n * Snapshot response for trade orders.\n */\nexport type OrderSnapshot = { lastSeq: "
         "number; orders: OrderWithSeq[];\n/**\n * Optional metadata for future "
         "filters/pagination.\n */\nmeta?: any | null }"},
        {"TradeFillWithSeq", "{ seq: number; fill: TradeFill }"},
        {"TradeWsPingTelemetry",
         "{ rtt_ms: number; consecutive_missed_pongs: number; total_missed_pongs: number }"},
        {"FrontendEvent", "rename: StrategyContractRename | null }"},
        {"FrontendEvent", "{ kind: \"layout-update\"; layout_json: any }"},
        {"WsEvent",
         "seq: number; positions: TraderAccountPosition[]; removed_positions: "
         "TraderAccountPosition[] }"},
        {"WsEvent",
         "/**\n * Trade adapter order update.\n */\n{ kind: \"trade-order-update\"; "
         "order: OrderWithSeq }"},
        {"ErrorTopic",
         "/**\n * Error / system topics.\n */\nexport type ErrorTopic =\n/**\n * General system "
         "error topic used for all ApiError emissions.\n */\n\"sys:error\""},
        {"FrontendTopic",
         "/**\n * General frontend topics (non-WS).\n */\nexport type FrontendTopic = "
         "\"frontend:window:close-requested\" | \"frontend:monitoring\" | "
         "\"frontend:persistence:request\" | \"frontend:layout:update\" | "
         "\"frontend:auth:login-startup\" | \"frontend:orders:audit\" | "
         "\"frontend:linked-window-state\" | \"frontend:strategy-contracts\""},
        // The last topic stands without a doc comment.
        {"WsTopic", " */\n\"trade:positions\" | \"trade:accounts\""},
    };
    for (const auto& c : cases) {
        const auto text = program_export(c.type);
        EXPECT_NE(text.find(c.fragment), std::string::npos) << c.type << ":\n" << text;
        EXPECT_EQ(text.find("bigint"), std::string::npos) << text;
    }
    // A union of its eleven topics, each with its doc comment but "trade:accounts".
    const auto ws_topics = program_export("WsTopic");
    std::size_t literals = 0, docs = 0;
    for (auto at = ws_topics.find("\"trade:"); at != std::string::npos;
         at = ws_topics.find("\"trade:", at + 1))
        ++literals;
    for (auto at = ws_topics.find("/**"); at != std::string::npos;
         at = ws_topics.find("/**", at + 1))
        ++docs;
    EXPECT_EQ(literals, 11u) << ws_topics;
    EXPECT_EQ(docs, 1u + 10u) << ws_topics;
}

// The product metadata and contract search records: the snapshot's absent members optional, the
// revision and the limit plain numbers, the metadata request's three members always sent, every
// member of a search hit present.
TEST(ExportedTypes, MetadataSnapshotAndContractSearchRecords) {
    const struct {
        const char* type;
        const char* shown;
    } cases[] = {
        {"MetadataSnapshot",
         "/**\n * Centralized broker metadata snapshot used by VKM and other adapters.\n */\n"
         "export type MetadataSnapshot = { adapter_type?: string | null; connection_id?: string | "
         "null; products: Product[]; revision: number; loading_complete: boolean; enum_mappings?: "
         "EnumMappings | null }"},
        {"ProductMetadataRequest",
         "export type ProductMetadataRequest = { connection_id: string | null; cached_only: "
         "boolean; force: boolean }"},
        {"ContractSearchRequest",
         "export type ContractSearchRequest = { query: string; product_code?: string | null; "
         "limit?: number | null }"},
        {"ContractSearchItemDto",
         "export type ContractSearchItemDto = { contract_id: string; product_code: string; "
         "contract_date: string; contract_term: string | null; c_p: OptionKind | null; "
         "strike_price: number | null; expiry_date: string | null }"},
    };
    for (const auto& c : cases) EXPECT_EQ(program_export(c.type), c.shown) << c.type;
}

// The kinds the descriptions declare where the record holds a wider number than the page needs.
TEST(ExportedTypes, SequenceNumbersAndCountersAreDescribedNarrowerThanTheyAreHeld) {
    namespace events = ozmira_halvo::dtos::events_dtos;
    using K = codec::PrimitiveKind;
    auto kind_in = [](const codec::TypeDescription& d, std::string_view member) -> int {
        for (const auto& [name, m] : d.members)
            if (name == member) {
                const codec::TypeDescription* t = &m.inner.front();
                while (t->kind == codec::TypeDescription::Kind::nullable) t = &t->inner.front();
                return t->kind == codec::TypeDescription::Kind::primitive
                           ? static_cast<int>(t->primitive)
                           : -1;
            }
        return -2;
    };
    codec::TypeCollection c;
    const auto batch = [&] {
        const auto ws = codec::inline_description<events::WsEvent>(c);
        codec::TypeDescription record;
        for (const auto& [name, v] : ws.variants)
            if (name == "trade-position-batch-update") record.members = v.named;
        return record;
    }();
    const struct {
        const char* what;
        int described;
        K expected;
    } cases[] = {
        {"order seq",
         kind_in(codec::inline_description<ozmira_halvo::dtos::orders_dtos::OrderWithSeq>(c),
                 "seq"),
         K::u32},
        {"snapshot lastSeq",
         kind_in(codec::inline_description<ozmira_halvo::dtos::orders_dtos::OrderSnapshot>(c),
                 "lastSeq"),
         K::u32},
        {"fill seq",
         kind_in(codec::inline_description<ozmira_halvo::domain::tessaro_dm::TradeFillWithSeq>(c),
                 "seq"),
         K::u32},
        {"batch seq", kind_in(batch, "seq"), K::u32},
        {"round trip",
         kind_in(codec::inline_description<events::TradeWsPingTelemetry>(c), "rtt_ms"), K::u32},
        {"missed in a row",
         kind_in(codec::inline_description<events::TradeWsPingTelemetry>(c),
                 "consecutive_missed_pongs"),
         K::u32},
        {"missed in all",
         kind_in(codec::inline_description<events::TradeWsPingTelemetry>(c), "total_missed_pongs"),
         K::u32},
        {"price decimals",
         kind_in(codec::inline_description<events::MarketDataPriceMetadata>(c), "price_decimals"),
         K::u8},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.described, static_cast<int>(row.expected)) << row.what;
}

}  // namespace
