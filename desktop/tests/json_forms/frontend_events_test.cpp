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
using namespace ozmira_halvo::dtos::events_dtos;

payload::StrategyContractList one_contract_list() {
    payload::StrategyContractList list;
    list.contracts.emplace_back();
    list.contracts.back().contract_name = "SPR";
    list.revision = 7;
    return list;
}

TEST(FrontendEvents, EveryKindWritesItsKindAndAllItsMembersInBothForms) {
    ozmira_halvo::infra::persistence::dtos::LinkedWindowGroupState group;
    group.group_id = "group-a";
    group.version = 3;
    ozmira_halvo::dtos::orders_dtos::OrderAuditEvent audit;
    audit.seq = 0;
    audit.input.audit_id = "a1";
    const struct {
        const char* name;
        FrontendEvent event;
        std::string text;        // the shell emitter's form
        std::string tree_start;  // the start of the value tree's text
    } cases[] = {
        {"no members", MainWindowCloseRequestedEvent{}, R"({"kind":"main-window-close-requested"})",
         R"({"kind":"main-window-close-requested"})"},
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
         R"({"kind":"login-startup-status-update","status":{"stage":"adapter_starting","vkm_adapter":""}})",
         R"({"kind":"login-startup-status-update","status":{"stage":"adapter_starting","vkm_adapter":""}})"},
        {"audit event: the tree puts it before the kind", OrderAuditEventAppendedEvent{audit},
         R"({"kind":"order-audit-event-appended","event":{"seq":0,)", R"({"event":{)"},
        {"linked window state: absent values as null", LinkedWindowStateUpdatedEvent{group},
         R"({"kind":"linked-window-state-updated","state":{"groupId":"group-a","version":3,"selectedInstrument":null,"selectedAccount":null,"updatedByWindowLabel":null}})",
         R"({"kind":"linked-window-state-updated","state":{"groupId":"group-a","selectedAccount":null,"selectedInstrument":null,"updatedByWindowLabel":null,"version":3}})"},
        {"group deleted", LinkedWindowGroupDeletedEvent{"group-custom-4"},
         R"({"kind":"linked-window-group-deleted","group_id":"group-custom-4"})",
         R"({"group_id":"group-custom-4","kind":"linked-window-group-deleted"})"},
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
    for (const auto& c : cases) {
        auto text = codec::write_text(c.event);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->rfind(c.text, 0), 0U) << c.name << ": " << *text;
        auto tree = codec::to_value(c.event);
        ASSERT_TRUE(tree) << c.name;
        const auto tree_text = codec::value_text(*tree);
        EXPECT_EQ(tree_text.rfind(c.tree_start, 0), 0U) << c.name << ": " << tree_text;
        // The front end reads the kind from any position.
        auto back = codec::read_text<FrontendEvent>(tree_text);
        ASSERT_TRUE(back) << c.name << ": " << back.error().text();
        EXPECT_TRUE(*back == c.event) << c.name;
    }
}

}  // namespace
