// What the program's record readers share beyond each record's members: the text that names a
// record met as the wrong JSON type, the member tables of the per-user file records (which skip a
// member of another name and which refuse it), the member order of the indented file writers, and
// the written form of an operation's action.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/persisted_broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/general_dm/settings_dm.hpp"
#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "domain/monitoring/monitor.hpp"
#include "infra/persistence/dtos/broker_connections_file.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/dtos/panels_state_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/accounts/account.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace {
namespace file_record_readers {

namespace codec = ozmira_shared::codec;
namespace files = ozmira_halvo::infra::persistence::dtos;
namespace orders = ozmira_shared::domain::orders;
using ozmira_halvo::domain::broker_connection_dm::PersistedBrokerConnection;
using ozmira_halvo::domain::config_dm::ManagedAdapterProfile;
using ozmira_halvo::domain::metadata_dm::HalvoContractsFile;

// The message of reading `text` as T from JSON text and from a parsed value; both must fail alike.
template <class T>
std::string refusal(const std::string& text) {
    // Text and an already parsed value go through two separate entry points, and a record has to
    // word its refusal the same way in both. The argument must be valid JSON, as the parse result
    // is dereferenced unchecked.
    auto from_text = codec::read_text<T>(text);
    auto from_value = codec::read_value<T>(*codec::parse_value(text));
    EXPECT_FALSE(from_text) << text;
    EXPECT_FALSE(from_value) << text;
    // A reader that succeeded has no error to ask for, so the function leaves here; the empty
    // string it returns then fails the caller's comparison as well.
    if (from_text || from_value) return {};
    EXPECT_EQ(from_text.error().message, from_value.error().message) << text;
    return from_value.error().message;
}

TEST(RecordReaderTexts, AValueOfTheWrongTypeNamesTheRecord) {
    struct Case {
        // The name the message must end with. It need not be the C++ type's name: TradeFillEvent
        // reports itself as struct WorkerEvent.
        const char* expected;
        // Each row stores the helper instantiated for its own record type, which lets one loop run
        // over types that have nothing else in common.
        std::function<std::string(const std::string&)> read;
    };
    const Case cases[] = {
        {"struct WorkspaceFile", refusal<files::WorkspaceFile>},
        {"struct WorkspaceMetaFile", refusal<files::WorkspaceMetaFile>},
        {"struct PanelsStateFile", refusal<files::PanelsStateFile>},
        {"struct PanelSnapshot", refusal<files::PanelSnapshot>},
        {"struct PanelStatePayload", refusal<files::PanelStatePayload>},
        {"struct PanelUiState", refusal<files::PanelUiState>},
        {"struct PanelDataState", refusal<files::PanelDataState>},
        {"struct LinkedWindowStateFile", refusal<files::LinkedWindowStateFile>},
        {"struct LinkedWindowGroupState", refusal<files::LinkedWindowGroupState>},
        {"struct LinkedWindowGroupMetadata", refusal<files::LinkedWindowGroupMetadata>},
        {"struct BrokerConnectionsFile", refusal<files::BrokerConnectionsFile>},
        {"struct PersistedBrokerConnection", refusal<PersistedBrokerConnection>},
        {"struct HalvoContractsFile", refusal<HalvoContractsFile>},
        {"struct ContractSourcesFile",
         refusal<ozmira_halvo::domain::metadata_dm::ContractSourcesFile>},
        {"struct NetworkSettings", refusal<ozmira_halvo::domain::general_dm::NetworkSettings>},
        {"struct EnvironmentNetworkSettings",
         refusal<ozmira_halvo::domain::general_dm::EnvironmentNetworkSettings>},
        {"struct OrderOperation", refusal<orders::OrderOperation>},
        {"struct OperationIdentity", refusal<orders::OperationIdentity>},
        {"struct OperationProgress", refusal<orders::OperationProgress>},
        {"struct OperationMilestones", refusal<orders::OperationMilestones>},
        {"struct DeliveryMilestones", refusal<orders::DeliveryMilestones>},
        {"struct ProviderOperationResult", refusal<orders::ProviderOperationResult>},
        {"struct WorkerConnectionStatus",
         refusal<ozmira_shared::nats::nats_payload::WorkerConnectionStatus>},
        {"struct WorkerEvent", refusal<ozmira_shared::nats::nats_payload::TradeFillEvent>},
        {"struct AccountRecord", refusal<ozmira_shared::domain::accounts::AccountRecord>},
        {"struct AccountValues", refusal<ozmira_shared::domain::accounts::AccountValues>},
        {"struct SettlementSession", refusal<ozmira_shared::dtos::accounts::SettlementSession>},
        {"struct SettlementDecision", refusal<ozmira_shared::dtos::accounts::SettlementDecision>},
    };
    for (const auto& c : cases) {
        for (const char* found : {"5", "\"x\"", "true", "null"}) {
            // The message quotes the value it met, in backquotes for a number or a boolean and in
            // double quotes for a string, while null stands bare. The comparisons go through
            // std::string because two character pointers would be compared by address.
            const std::string what = std::string(found) == "5"       ? "integer `5`"
                                     : std::string(found) == "\"x\"" ? "string \"x\""
                                     : std::string(found) == "true"  ? "boolean `true`"
                                                                     : "null";
            // For PanelSnapshot and the input 5 the whole message is "invalid type: integer `5`,
            // expected struct PanelSnapshot".
            EXPECT_EQ(c.read(found), "invalid type: " + what + ", expected " + c.expected);
        }
    }
}

// The member names of a record's written object, in order.
std::vector<std::string> member_names(const std::string& text) {
    // The names are taken in the order they stand in the text, which is what lets callers check
    // the writers' member order. Only the outermost object is listed, not the members of nested
    // ones.
    std::vector<std::string> names;
    auto content = codec::parse_content(text);
    EXPECT_TRUE(content) << text;
    if (content)
        for (const auto& member : content->as_object()) names.push_back(member.first);
    return names;
}

// `text` with the member `name` renamed to `to`.
std::string renamed(std::string text, const std::string& name, const std::string& to) {
    // The first match is the one renamed, so a member must stand ahead of any nested member of the
    // same name. The opening quote in the pattern keeps a search for contracts from matching
    // inside retired_contracts, and the colon right after the closing quote ties it to the compact
    // writer's form.
    const auto at = text.find("\"" + name + "\":");
    EXPECT_NE(at, std::string::npos) << name;
    return text.replace(at + 1, name.size(), to);
}

// Flips the first letter only, using the distance of 32 between the two cases in ASCII:
// windowLabel becomes WindowLabel. The name must not be empty and must start with an ASCII letter.
std::string other_case(std::string name) {
    name[0] = static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 32 : name[0] + 32);
    return name;
}

// A file record's member table: written in declaration order with exactly these names; a member
// of another name (also one of these in another letter case) is skipped, or the record refuses
// it, naming it and the accepted names.
template <class T>
void expect_member_table(const T& sample, const std::vector<std::string>& members, bool refuses) {
    // The steps build on each other: the exact names and order first, then a round trip that shows
    // the sample reads back equal, and only then the altered texts, whose results are judged
    // against that same sample. A failed assertion leaves this function but not the calling test,
    // so the remaining records are still checked.
    const std::string text = *codec::write_text(sample);
    ASSERT_EQ(member_names(text), members) << text;
    ASSERT_EQ(codec::read_text<T>(text).value(), sample);

    // Builds the list as the refusal words it: for broker_username and environment it gives
    // "`broker_username`, `environment`".
    std::string accepted;
    for (std::size_t i = 0; i < members.size(); ++i)
        accepted += (i == 0 ? "`" : "`, `") + members[i];
    accepted += "`";
    // The sample's opening brace is cut off and the unknown member put in front, so it is the
    // first thing a reader meets. Its value is an array with an object inside, so skipping it
    // means passing over the whole nested value and going on at the right place.
    const std::string extra = "{\"zz_note\":[1,{\"deep\":null}]," + text.substr(1);
    for (const std::string& member : members) {
        // Each member of the sample holds a value other than its default, so a member that goes
        // unrecognised either fails the read or changes the record.
        const std::string changed = renamed(text, member, other_case(member));
        auto read = codec::read_text<T>(changed);
        if (refuses) {
            ASSERT_FALSE(read) << changed;
            // Names are matched by exact letter case, so the changed spelling is reported as an
            // unknown field and not as a missing one.
            EXPECT_EQ(read.error().message,
                      "unknown field `" + other_case(member) + "`, expected one of " + accepted);
        } else {
            // Either outcome shows that the changed name was not recognised: a required member is
            // now missing and the read fails, or an optional one falls back to its default and the
            // record differs from the sample.
            EXPECT_TRUE(!read || !(*read == sample)) << changed;
        }
    }
    // The unknown member is tried through both entry points, since skipping while parsing text and
    // skipping in a parsed value are separate paths.
    auto with_extra = codec::read_text<T>(extra);
    auto with_extra_value = codec::read_value<T>(*codec::parse_value(extra));
    if (refuses) {
        ASSERT_FALSE(with_extra);
        EXPECT_EQ(with_extra.error().message,
                  "unknown field `zz_note`, expected one of " + accepted);
        EXPECT_FALSE(with_extra_value);
    } else {
        EXPECT_EQ(with_extra.value(), sample);
        EXPECT_EQ(with_extra_value.value(), sample);
    }
}

files::PanelSnapshot panel_snapshot() {
    files::PanelSnapshot p;
    p.window_label = "main";
    p.dockview_key = "layout-1";
    p.panel_id = "p1";
    p.component_name = "Watchlist";
    // The two empty optionals and the unset rest of the panel state are left out when written, so
    // the indented form shows "type" as the only member below "ui".
    p.panel_state.ui = files::PanelUiState{"grid", std::nullopt, std::nullopt};
    return p;
}

// The instrument's text holds single backslashes, which JSON has to escape, so the round trip of
// this record also covers writing and reading escapes.
files::LinkedWindowGroupState linked_group_state() {
    return files::LinkedWindowGroupState{"group-a", 3, "SHFE\\ag\\202501", "ACC", "orders-1"};
}

files::LinkedWindowStateFile linked_window_state() {
    files::LinkedWindowStateFile f;
    f.schema_version = 2;
    f.workspace_id = "ws-1";
    f.link_groups = {{"group-custom-4", "Four", "var(--link-4)"}};
    f.next_custom_group_seq = 5;
    f.groups["group-a"] = linked_group_state();
    // One second after the epoch, so that the timestamps differ from untouched ones and losing the
    // member shows up in the comparison.
    f.timestamps.create_time.utc_seconds = std::chrono::sys_seconds{std::chrono::seconds{1}};
    return f;
}

// The last argument sets the two kinds apart. The four window and connection records skip a member
// they do not know, so a file with additional members can still be read; the contracts file and
// the adapter profile refuse it.
TEST(PersistedMemberTables, SixFileRecordsKnowExactlyTheirMembers) {
    expect_member_table(panel_snapshot(),
                        {"windowLabel", "dockviewKey", "panelId", "componentName", "panelState"},
                        false);
    expect_member_table(linked_window_state(),
                        {"schemaVersion", "workspaceId", "linkGroups", "nextCustomGroupSeq",
                         "groups", "timestamps"},
                        false);
    expect_member_table(
        linked_group_state(),
        {"groupId", "version", "selectedInstrument", "selectedAccount", "updatedByWindowLabel"},
        false);
    // Initialised by position, so the values stand in the struct's declaration order, the same
    // order in which the names are expected below.
    PersistedBrokerConnection connection{
        "c1",
        ozmira_halvo::domain::broker_connection_dm::TessaroKind::cqg,
        "CQG demo",
        "trader",
        ozmira_shared::nats::nats_payload::NetworkEndpoint{"10.0.0.1", 443},
        ozmira_halvo::domain::general_dm::AppEnvironment::demo,
        true};
    expect_member_table(connection,
                        {"connection_id", "adapter_kind", "display_name", "broker_username",
                         "api_endpoint", "environment", "credentials_ready"},
                        false);
    // May stay at its defaults: this record refuses unknown names, so a renamed member is noticed
    // by the error and not by a changed value.
    HalvoContractsFile catalogue;
    expect_member_table(catalogue,
                        {"contracts", "products", "display_formats", "retired_contracts"}, true);
    expect_member_table(
        ManagedAdapterProfile{"trader", ozmira_halvo::domain::general_dm::AppEnvironment::demo,
                              true, 4},
        {"broker_username", "environment", "credentials_ready", "credential_revision"}, true);
}

// Each member of an indented file record: its name, a colon and one blank, then the value in the
// indented form, in declaration order.
TEST(IndentedFileWriters, MembersInDeclarationOrder) {
    // Compared as a whole, so two blanks of indentation for each level, the missing final newline
    // and the omission of unset members are all fixed here.
    EXPECT_EQ(*ozmira_halvo::infra::persistence::pretty_json(panel_snapshot()), R"({
  "windowLabel": "main",
  "dockviewKey": "layout-1",
  "panelId": "p1",
  "componentName": "Watchlist",
  "panelState": {
    "ui": {
      "type": "grid"
    }
  }
})");
    const std::string linked =
        *ozmira_halvo::infra::persistence::pretty_json(linked_window_state());
    EXPECT_EQ(member_names(linked),
              (std::vector<std::string>{"schemaVersion", "workspaceId", "linkGroups",
                                        "nextCustomGroupSeq", "groups", "timestamps"}));
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the text begins with these lines without fixing the rest.
    EXPECT_EQ(linked.rfind("{\n  \"schemaVersion\": 2,\n  \"workspaceId\": \"ws-1\",\n", 0), 0U)
        << linked;

    // Written first without an amendment: the unset member is absent altogether, whereas
    // account_references, which nothing fills here, is still written.
    orders::OrderOperation operation;
    operation.identity.action = orders::OperationAction::cancel;
    operation.account_results["ACC"] = orders::ProviderStage::accepted;
    const std::string plain = *ozmira_halvo::infra::persistence::pretty_json(operation);
    EXPECT_EQ(member_names(plain),
              (std::vector<std::string>{"identity", "progress", "account_results",
                                        "account_references"}));
    orders::Amendment amendment;
    amendment.chain_id = "chain";
    // Once set, the amendment appears between progress and account_results, at its declared place
    // and not at the end.
    operation.amendment = amendment;
    EXPECT_EQ(member_names(*ozmira_halvo::infra::persistence::pretty_json(operation)),
              (std::vector<std::string>{"identity", "progress", "amendment", "account_results",
                                        "account_references"}));
}

// Both writers must give the action as its lower-case name and not as a number, since the text
// searched for includes the quotes around the name.
TEST(IndentedFileWriters, AnOperationsActionIsWrittenByNameInBothWriters) {
    const std::pair<orders::OperationAction, const char*> actions[] = {
        {orders::OperationAction::submit, "submit"}, {orders::OperationAction::cancel, "cancel"},
        {orders::OperationAction::amend, "amend"},   {orders::OperationAction::pause, "pause"},
        {orders::OperationAction::resume, "resume"},
    };
    for (const auto& [action, name] : actions) {
        orders::OperationIdentity identity;
        identity.action = action;
        EXPECT_NE(codec::write_text(identity)->find(std::string(R"("action":")") + name + "\""),
                  std::string::npos)
            << name;
        // The two searches differ only in the blank after the colon, which the indented form has
        // and the compact form does not.
        EXPECT_NE(codec::write_pretty(identity)->find(std::string(R"("action": ")") + name + "\""),
                  std::string::npos)
            << name;
    }
}

// A monitoring operand's `kind` stands among the operand's own members, so it is read from
// buffered members: a name, or the position of the variant; anything else is of the wrong type.
TEST(BufferedVariantTags, ANameOrAPosition) {
    using ozmira_halvo::domain::monitoring::MonitorConstantOperand;
    using ozmira_halvo::domain::monitoring::MonitorMarketDataOperand;
    using ozmira_halvo::domain::monitoring::MonitorOperand;
    struct Case {
        // Raw JSON that is pasted into the operand's text, so a name brings its own quotes and a
        // position has none.
        std::string kind;
        // Position 0 is the market-data operand and 1 the constant one, the same numbering as the
        // C++ variant's index.
        int want;  // the variant read, or -1
        std::string error;
    };
    // With two variants the accepted positions are 0 and 1, so 2 is the first one out of range. A
    // negative number is refused by type before any range check, 1.0 is not taken for 1, and names
    // must match in letter case.
    const Case cases[] = {
        {R"("constant")", 1, ""},
        {"1", 1, ""},
        {"0", 0, ""},
        {"2", -1, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"3", -1, "invalid value: integer `3`, expected variant index 0 <= i < 2"},
        {R"("Constant")", -1, "unknown variant `Constant`, expected `market_data` or `constant`"},
        {"-1", -1, "invalid type: integer `-1`, expected variant identifier"},
        {"1.0", -1, "invalid type: floating point `1.0`, expected variant identifier"},
        {"true", -1, "invalid type: boolean `true`, expected variant identifier"},
        {"null", -1, "invalid type: null, expected variant identifier"},
        {R"({"constant":null})", -1, "invalid type: map, expected variant identifier"},
    };
    for (const auto& c : cases) {
        // Both variants' members, so either reads once its tag is known.
        const std::string text = R"({"value":1.5,"kind":)" + c.kind +
                                 R"(,"contract_id":"SHFE\\ag\\202501","field":"last_price"})";
        // The tag stands second in the text, after "value", so a reader has to keep that member
        // until it knows which variant it belongs to. Both entry points must manage this and give
        // the same error.
        for (bool from_text : {true, false}) {
            auto read = from_text ? codec::read_text<MonitorOperand>(text)
                                  : codec::read_value<MonitorOperand>(*codec::parse_value(text));
            if (c.want >= 0) {
                ASSERT_TRUE(read) << text << ": " << read.error().text();
                // The index shows that the tag alone chose the variant, as the text is the same in
                // every case but for the tag.
                EXPECT_EQ(static_cast<int>(read->index()), c.want) << text;
            } else {
                ASSERT_FALSE(read) << text;
                EXPECT_EQ(read.error().message, c.error) << text;
            }
        }
    }
}

}  // namespace file_record_readers
}  // namespace
