// The records of a panel's move between windows: the command as `dockview_transfer` reads it
// from its parsed argument, and the reply, the request to the source window and the panel as the
// back end writes them.
#include <gtest/gtest.h>

#include <string>

#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::dtos::window_dtos {
namespace {

namespace codec = ozmira_shared::codec;

// The command read from the parsed argument, written back as the reader's record or the reader's
// text: the reply variant's panel and the ticket are shown by what matters here.
std::string read_command(std::string_view json) {
    auto value = codec::parse_value(json);
    if (!value) return "unparsed: " + value.error().text();
    auto read = codec::read_value<PanelTransferCommand>(*value);
    if (!read) return read.error().text();
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, PanelTransferRegister>) {
                return "register " + v.workspace_id + " " + v.layout_key;
            } else if constexpr (std::is_same_v<V, PanelTransferDispose>) {
                return "dispose " + v.token;
            } else if constexpr (std::is_same_v<V, PanelTransferPrepare>) {
                const auto& t = v.ticket;
                return "prepare " + t.token + " " + t.window_label + " " + t.workspace_id + " " +
                       t.panel_id + " " + std::to_string(t.issued_at) + " " +
                       std::to_string(t.ui_generation) +
                       (v.layout_key ? " into " + *v.layout_key : "");
            } else if constexpr (std::is_same_v<V, PanelTransferCommit>) {
                return "commit " + v.transfer_id;
            } else if constexpr (std::is_same_v<V, PanelTransferCancel>) {
                return "cancel " + v.transfer_id;
            } else if constexpr (std::is_same_v<V, PanelTransferClaim>) {
                return "claim " + v.request_id;
            } else {
                std::string out = "reply " + v.request_id + (v.ok ? " ok" : " not-ok") +
                                  (v.uncertain ? " uncertain" : " certain");
                if (!v.panel) return out + " no-panel";
                return out + " " + codec::write_text(*v.panel).value();
            }
        },
        static_cast<const PanelTransferCommand::variant&>(*read));
}

TEST(PanelTransferCommandRecord, ReadsEveryActionAndRefusesWhatIsNotOne) {
    const std::string ticket =
        R"({"token":"t","windowLabel":"main","workspaceId":"Desk","panelId":"p1",)"
        R"("issuedAt":1700000000000,"uiGeneration":3})";
    struct Case {
        const char* name;
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        {"register", R"({"action":"register","workspaceId":"Desk","layoutKey":"dash"})",
         "register Desk dash"},
        {"the action may come last, unknown keys are skipped",
         R"({"layoutKey":"dash","extra":[1,{"a":2}],"workspaceId":"Desk","action":"register"})",
         "register Desk dash"},
        {"dispose", R"({"action":"dispose","token":"tok"})", "dispose tok"},
        {"prepare: an integer issuedAt reads as the same float",
         R"({"action":"prepare","ticket":)" + ticket + "}",
         "prepare t main Desk p1 1700000000000.000000 3"},
        {"prepare: a fractional issuedAt",
         R"({"action":"prepare","ticket":{"token":"t","windowLabel":"main","workspaceId":"Desk",)"
         R"("panelId":"p1","issuedAt":1.5,"uiGeneration":0}})",
         "prepare t main Desk p1 1.500000 0"},
        {"prepare naming the dock view that receives",
         R"({"action":"prepare","layoutKey":"orders","ticket":)" + ticket + "}",
         "prepare t main Desk p1 1700000000000.000000 3 into orders"},
        {"prepare with a null dock view, as one without it",
         R"({"action":"prepare","ticket":)" + ticket + R"(,"layoutKey":null})",
         "prepare t main Desk p1 1700000000000.000000 3"},
        {"commit", R"({"action":"commit","transferId":"x"})", "commit x"},
        {"cancel", R"({"action":"cancel","transferId":"x"})", "cancel x"},
        {"claim", R"({"action":"claim","requestId":"r"})", "claim r"},
        {"reply without a panel key",
         R"({"action":"reply","requestId":"r","ok":true,"uncertain":false})",
         "reply r ok certain no-panel"},
        {"reply with a null panel",
         R"({"action":"reply","requestId":"r","ok":false,"uncertain":true,"panel":null})",
         "reply r not-ok uncertain no-panel"},
        {"reply with a panel without children, its objects' keys in order",
         R"({"action":"reply","requestId":"r","ok":true,"uncertain":false,)"
         R"("panel":{"state":null,"definition":{"id":"p1","b":1,"a":[3,null]}}})",
         R"(reply r ok certain {"definition":{"a":[3,null],"b":1,"id":"p1"},"state":null,"children":{}})"},
        {"reply with children",
         R"({"action":"reply","requestId":"r","ok":true,"uncertain":false,)"
         R"("panel":{"definition":null,"state":{"x":1},"children":{"-c":{"panelId":"p1-c"}}}})",
         R"(reply r ok certain {"definition":null,"state":{"x":1},"children":{"-c":{"panelId":"p1-c"}}})"},
        {"the array form: the action, then the variant's members", R"(["commit","x"])", "commit x"},
        {"a panel without its state",
         R"({"action":"reply","requestId":"r","ok":true,)"
         R"("uncertain":false,"panel":{"definition":{}}})",
         "missing field `state`"},
        {"a panel without its definition",
         R"({"action":"reply","requestId":"r","ok":true,)"
         R"("uncertain":false,"panel":{"state":{}}})",
         "missing field `definition`"},
        {"no action", R"({"transferId":"x"})", "missing field `action`"},
        {"a capitalised action", R"({"action":"Commit","transferId":"x"})",
         "unknown variant `Commit`, expected one of `register`, `dispose`, `prepare`, `commit`, "
         "`cancel`, `claim`, `reply`"},
        {"a capitalised prepare", R"({"action":"Prepare","ticket":)" + ticket + "}",
         "unknown variant `Prepare`, expected one of `register`, `dispose`, `prepare`, `commit`, "
         "`cancel`, `claim`, `reply`"},
        {"an action not in the table", R"({"action":"move","transferId":"x"})",
         "unknown variant `move`, expected one of `register`, `dispose`, `prepare`, `commit`, "
         "`cancel`, `claim`, `reply`"},
        {"a missing member", R"({"action":"reply","requestId":"r","ok":true})",
         "missing field `uncertain`"},
        {"a command that is no object", R"("commit")",
         "invalid type: string \"commit\", expected internally tagged enum PanelTransferCommand"},
        {"a variant in the array form that is too short", R"(["reply","r"])",
         "invalid length 1, expected struct variant PanelTransferCommand::Reply with 4 elements"},
        {"a ticket that is no object", R"({"action":"prepare","ticket":"t"})",
         "invalid type: string \"t\", expected struct PanelTransferTicket"},
        {"a panel that is no object",
         R"({"action":"reply","requestId":"r","ok":true,"uncertain":false,"panel":7})",
         "invalid type: integer `7`, expected struct TransferredPanelDto"},
        {"a negative uiGeneration",
         R"({"action":"prepare","ticket":{"token":"t","windowLabel":"main","workspaceId":"Desk",)"
         R"("panelId":"p1","issuedAt":1,"uiGeneration":-1}})",
         "invalid value: integer `-1`, expected u32"},
        {"a fractional uiGeneration",
         R"({"action":"prepare","ticket":{"token":"t","windowLabel":"main","workspaceId":"Desk",)"
         R"("panelId":"p1","issuedAt":1,"uiGeneration":1.5}})",
         "invalid type: floating point `1.5`, expected u32"},
        {"a uiGeneration of 2^32",
         R"({"action":"prepare","ticket":{"token":"t","windowLabel":"main","workspaceId":"Desk",)"
         R"("panelId":"p1","issuedAt":1,"uiGeneration":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {"an issuedAt written as text",
         R"({"action":"prepare","ticket":{"token":"t","windowLabel":"main","workspaceId":"Desk",)"
         R"("panelId":"p1","issuedAt":"1","uiGeneration":1}})",
         "invalid type: string \"1\", expected f64"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_command(c.command), c.expected) << c.name;
}

TEST(PanelTransferTicketRecord, AnIntegerAndAFloatIssuedAtReadAlike) {
    const auto ticket = [](const char* issued_at) {
        return codec::read_text<PanelTransferTicket>(
                   std::string(R"({"token":"t","windowLabel":"w","workspaceId":"D","panelId":"p",)"
                               R"("issuedAt":)") +
                   issued_at + R"(,"uiGeneration":0})")
            .value();
    };
    EXPECT_EQ(ticket("5"), ticket("5.0"));
    EXPECT_EQ(ticket("5").issued_at, 5.0);
}

TEST(PanelTransferCommandRecord, TheTextReaderRefusesARepeatedKey) {
    // The command frame reads its arguments as a parsed tree, where a repeated key keeps its
    // last value; read from text, a repetition is an error.
    auto read = codec::read_text<PanelTransferCommand>(
        R"({"action":"commit","transferId":"a","transferId":"b"})");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "duplicate field `transferId`");
}

TEST(PanelTransferResultRecord, IsWrittenWithItsStatusFirstAndItsKeysInOrder) {
    TransferredPanelDto panel{
        *codec::parse_value(R"({"id":"p","params":{"z":1,"a":2}})"), codec::Value(), {}};
    struct Case {
        const char* name;
        PanelTransferResult result;
        const char* expected;
    };
    const Case cases[] = {
        {"registered", PanelTransferRegistered{"tok"}, R"({"status":"registered","token":"tok"})"},
        {"prepared", PanelTransferPrepared{"tid", "panel_x", "7", panel},
         R"({"status":"prepared","transferId":"tid","panelId":"panel_x","writeRevision":"7",)"
         R"("panel":{"definition":{"id":"p","params":{"a":2,"z":1}},"state":null,"children":{}}})"},
        {"completed", PanelTransferCompleted{}, R"({"status":"completed"})"},
        {"accepted", PanelTransferAccepted{}, R"({"status":"accepted"})"},
        {"committed", PanelTransferCommitted{}, R"({"status":"committed"})"},
        {"failed, certain", PanelTransferFailed{false}, R"({"status":"failed","uncertain":false})"},
        {"failed, uncertain", PanelTransferFailed{true}, R"({"status":"failed","uncertain":true})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codec::write_text(c.result).value(), c.expected) << c.name;
}

TEST(PanelTransferRequestRecord, WritesEveryKeyWithThePanelLast) {
    PanelTransferRequest export_request{4, "rid", "tok", "p1", std::nullopt};
    EXPECT_EQ(codec::write_text(export_request).value(),
              R"({"uiGeneration":4,"requestId":"rid","token":"tok","panelId":"p1","panel":null})");
    PanelTransferRequest removal = export_request;
    removal.panel =
        TransferredPanelDto{codec::Value("d"), codec::Value(true), {{"-a", codec::Value(1.5)}}};
    EXPECT_EQ(codec::write_text(removal).value(),
              R"({"uiGeneration":4,"requestId":"rid","token":"tok","panelId":"p1",)"
              R"("panel":{"definition":"d","state":true,"children":{"-a":1.5}}})");
}

}  // namespace
}  // namespace ozmira_halvo::dtos::window_dtos
