// The application and window events the program pushes on the "frontend:" topics: the value tree
// the event bus sends (members in key order) and the text the shell's emitter sends (`kind`
// first, members in declaration order).
#include <gtest/gtest.h>

#include <string>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;
namespace monitoring = ozmira_halvo::domain::monitoring;
using namespace ozmira_halvo::dtos::events_dtos;

// Shared by the commit without a rename and the invalidated event. Only the name and the revision
// are set, because those rows check no further than the opening of the contract list.
payload::StrategyContractList one_contract_list() {
    payload::StrategyContractList list;
    // The contract is created in place with its defaults and then named through back(), so the
    // list must not be empty at that point.
    list.contracts.emplace_back();
    list.contracts.back().contract_name = "SPR";
    list.revision = 7;
    return list;
}

// Last price of a silver contract at or above a constant.
monitoring::MonitorRule silver_rule() {
    monitoring::MonitorRule rule;
    rule.id = "r1";
    rule.name = "Silver";
    rule.enabled = true;
    // The operand's type decides the `kind` written for it: this one gives "market_data", and the
    // constant on the right gives "constant". The operand itself holds no tag to set.
    rule.left = monitoring::MonitorMarketDataOperand{"SHFE\\ag\\2501",
                                                     monitoring::MonitorField::last_price};
    rule.comparison = monitoring::MonitorComparison::gte;
    // 5200.5 is exact in binary, so it is written and read back without rounding and the
    // comparison of whole events can be strict.
    rule.right = monitoring::MonitorConstantOperand{5200.5};
    rule.stale_after_seconds = 60;
    return rule;
}

TEST(FrontendEvents, EveryKindWritesItsKindAndAllItsMembersInBothForms) {
    // Only the id and the version are set. The selected instrument, the account and the updating
    // window stay empty, and each must appear as null in both forms.
    ozmira_halvo::dtos::window_dtos::LinkedWindowStateSnapshotDto group;
    group.group_id = "group-a";
    group.version = 3;
    ozmira_halvo::dtos::monitoring::MonitorSnapshot snapshot;
    // The three revisions are all different (5, 2, 1), so a writer that mixed them up would not
    // produce the expected text.
    snapshot.revision = 5;
    snapshot.config_revision = 2;
    snapshot.history_revision = 1;
    snapshot.retention_days = 30;
    snapshot.ready = true;
    // A row holds the rule, its status, the left value, the right value and the condition values.
    // The left one is nullopt and is written as null, as for a rule whose market price is not
    // known, while the right one carries the constant.
    snapshot.rows.push_back(
        {silver_rule(), monitoring::MonitorStatus::watching, std::nullopt, 5200.5, {}});
    // Few members are set, and both expected strings stop soon after the event's opening. The
    // comparison after reading back covers the rest of the record.
    ozmira_halvo::dtos::orders_dtos::OrderAuditEvent audit;
    audit.seq = 0;
    audit.input.audit_id = "a1";
    // Both strings are prefixes; short events are written out whole. In the row with any value the
    // input has "b" before "a", yet both forms write "a" first: a value tree is in key order even
    // inside the text writer's output, while the array [1,null] keeps its order.
    const struct {
        const char* name;
        FrontendEvent event;
        std::string text;        // the shell emitter's form
        std::string tree_start;  // the start of the value tree's text
    } cases[] = {
        {"no members", MainWindowCloseRequestedEvent{}, R"({"kind":"main-window-close-requested"})",
         R"({"kind":"main-window-close-requested"})"},
        {"monitoring snapshot: a rule without a strategy has no strategy key",
         MonitorUpdatedEvent{snapshot},
         R"({"kind":"monitor-updated","snapshot":{"revision":5,"configRevision":2,"historyRevision":1,)"
         R"("retentionDays":30,"ready":true,"rows":[{"rule":{"id":"r1","name":"Silver","enabled":true,)"
         R"("left":{"kind":"market_data","contract_id":"SHFE\\ag\\2501","field":"last_price"},)"
         R"("comparison":"gte","right":{"kind":"constant","value":5200.5},"staleAfterSeconds":60,)"
         R"("additionalConditions":[],"matchMode":"all","conditionJoins":[]},"status":"watching",)"
         R"("leftValue":null,"rightValue":5200.5,"conditionValues":[]}],"alerts":[],"activeAlerts":[],"storageError":null}})",
         R"({"kind":"monitor-updated","snapshot":{"activeAlerts":[],"alerts":[],"configRevision":2,)"
         R"("historyRevision":1,"ready":true,"retentionDays":30,"revision":5,"rows":[{"conditionValues":[],)"
         R"("leftValue":null,"rightValue":5200.5,"rule":{"additionalConditions":[],"comparison":"gte",)"
         R"("conditionJoins":[],"enabled":true,"id":"r1","left":{"contract_id":"SHFE\\ag\\2501",)"
         R"("field":"last_price","kind":"market_data"},"matchMode":"all","name":"Silver",)"
         R"("right":{"kind":"constant","value":5200.5},"staleAfterSeconds":60},"status":"watching"}],"storageError":null}})"},
        {"text member", RequestPersistEvent{"r1"}, R"({"kind":"request-persist","round_id":"r1"})",
         R"({"kind":"request-persist","round_id":"r1"})"},
        {"any value",
         LayoutUpdateEvent{*codec::read_text<codec::Value>(R"({"b":[1,null],"a":{}})")},
         R"({"kind":"layout-update","layout_json":{"a":{},"b":[1,null]}})",
         R"({"kind":"layout-update","layout_json":{"a":{},"b":[1,null]}})"},
        {"any value that is null", LayoutUpdateEvent{},
         R"({"kind":"layout-update","layout_json":null})",
         R"({"kind":"layout-update","layout_json":null})"},
        {"login status", LoginStartupStatusUpdateEvent{{}},
         R"({"kind":"login-startup-status-update","status":{"stage":"adapter_starting","adapters_starting":[],"adapters_ready":[],"total_saved_connections":0,"connected_connections":0,"waiting_connections":0,"failed_connections":0,"connecting_connection_names":[]}})",
         R"({"kind":"login-startup-status-update","status":{"adapters_ready":[],"adapters_starting":[],"connected_connections":0,"connecting_connection_names":[],"failed_connections":0,"stage":"adapter_starting","total_saved_connections":0,"waiting_connections":0}})"},
        {"audit event: the tree puts it before the kind", OrderAuditEventAppendedEvent{audit},
         R"({"kind":"order-audit-event-appended","event":{"seq":0,)", R"({"event":{)"},
        {"linked window state: absent values as null", LinkedWindowStateUpdatedEvent{group},
         R"({"kind":"linked-window-state-updated","state":{"groupId":"group-a","version":3,"selectedInstrument":null,"selectedAccount":null,"updatedByWindowLabel":null}})",
         R"({"kind":"linked-window-state-updated","state":{"groupId":"group-a","selectedAccount":null,"selectedInstrument":null,"updatedByWindowLabel":null,"version":3}})"},
        {"group deleted", LinkedWindowGroupDeletedEvent{"group-custom-4"},
         R"({"kind":"linked-window-group-deleted","group_id":"group-custom-4"})",
         R"({"group_id":"group-custom-4","kind":"linked-window-group-deleted"})"},
        {"the group list sits at groups.groups",
         LinkedWindowGroupsChangedEvent{{{{"group-a", "A", "var(--link-a)"}}}},
         R"j({"kind":"linked-window-groups-changed","groups":{"groups":[{"groupId":"group-a","label":"A","color":"var(--link-a)"}]}})j",
         R"j({"groups":{"groups":[{"color":"var(--link-a)","groupId":"group-a","label":"A"}]},"kind":"linked-window-groups-changed"})j"},
        {"a commit without a rename carries rename null",
         StrategyContractsCommittedEvent{one_contract_list(), std::nullopt},
         R"({"kind":"strategy-contracts-committed","snapshot":{"contracts":[{)",
         R"({"kind":"strategy-contracts-committed","rename":null,"snapshot":{"contracts":[{)"},
        {"a commit with a rename",
         StrategyContractsCommittedEvent{
             {}, StrategyContractRename{"STRATEGY\\A\\1", "STRATEGY\\B\\1"}},
         R"({"kind":"strategy-contracts-committed","snapshot":{"contracts":[],"st_group":null,"revision":0},"rename":{"old_key":"STRATEGY\\A\\1","new_key":"STRATEGY\\B\\1"}})",
         R"({"kind":"strategy-contracts-committed","rename":{"new_key":"STRATEGY\\B\\1","old_key":"STRATEGY\\A\\1"},"snapshot":{"contracts":[],"revision":0,"st_group":null}})"},
        {"invalidated", StrategyContractsInvalidatedEvent{one_contract_list()},
         R"({"kind":"strategy-contracts-invalidated","snapshot":{"contracts":[{)",
         R"({"kind":"strategy-contracts-invalidated","snapshot":{"contracts":[{)"},
    };
    // One event goes through both writers and then back through the reader, so a member added to a
    // record has to be known to all three before its row passes.
    for (const auto& c : cases) {
        // This form has `kind` at the front for every event, whatever its other members are
        // called.
        auto text = codec::write_text(c.event);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->rfind(c.text, 0), 0U) << c.name << ": " << *text;
        auto tree = codec::to_value(c.event);
        ASSERT_TRUE(tree) << c.name;
        // Here the place of `kind` depends on the other names: "event" and "group_id" sort before
        // it, "layout_json" and "rename" after it.
        const auto tree_text = codec::value_text(*tree);
        EXPECT_EQ(tree_text.rfind(c.tree_start, 0), 0U) << c.name << ": " << tree_text;
        // The front end reads the kind from any position.
        auto back = codec::read_text<FrontendEvent>(tree_text);
        ASSERT_TRUE(back) << c.name << ": " << back.error().text();
        // Reading from the tree's text makes this the harder direction. It also shows that null
        // and empty members, such as a missing rename or an empty layout, come back as they were.
        EXPECT_TRUE(*back == c.event) << c.name;
    }
}

}  // namespace
