// A page's panel state writes and reads through the real command frame: the page guard (the
// registry's revisions and retired pages), tombstones, each part replaced whole, the dock key's
// three spellings of none, the record forms the frame reads, and a window's panels read back from
// the active workspace only.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "infra/persistence/dtos/panels_state_file.hpp"
#include "panel_state_app.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"

namespace ozmira_halvo::panel_state_test {
namespace {

namespace ws = state::window_state;
using services::general_services::check_page_state;
using services::general_services::page_moved_error;

// The guard's refusal as JSON text, the way a command answers it. A "moved" step compares its
// whole answer with this text, so a change to the error's wording moves both sides together. The
// dereference relies on the error always being writable.
std::string moved_json() {
    return *ozmira_shared::codec::write_text(page_moved_error());
}

// Each row records one export in a registry of its own, may retire the page, then asks the guard.
// An accepted page gives true, a refused one the moved error, and an unregistered one false, so
// "accepted" and "not registered" are different answers.
TEST(PanelPageCheck, RevisionsRetiredPagesAndClearingWrites) {
    const ws::PanelKey page{"Classic", "main", "dock", "p1"};
    struct Row {
        const char* what;
        bool clearing;
        // A value makes the page the target of the export, which is the side that receives a
        // revision. Without one the page is the source, registered but with no revision to match.
        std::optional<std::string> entry_revision;
        bool retired;
        std::optional<std::string> request_revision;
        const char* outcome;  // "accepted" or "moved"
    };
    // Two rules combine here. A page with a revision needs the same text in the request, whether
    // or not the write clears; a page without one ignores what the request brings, so "9" passes.
    // Being retired refuses a write unless it clears. A retired page with "7" therefore refuses a
    // plain write carrying "7", accepts a clearing one carrying "7", and refuses a clearing one
    // that carries none. The pair "7" and "70" shows that the whole text is compared, not its
    // start.
    const std::vector<Row> rows = {
        {"no revision, live", false, std::nullopt, false, "9", "accepted"},
        {"no revision, retired", false, std::nullopt, true, std::nullopt, "moved"},
        {"revision, live, equal", false, "7", false, "7", "accepted"},
        {"revision, live, absent", false, "7", false, std::nullopt, "moved"},
        {"revision, live, different", false, "7", false, "70", "moved"},
        {"revision, retired, equal", false, "7", true, "7", "moved"},
        {"clearing, no revision, live", true, std::nullopt, false, std::nullopt, "accepted"},
        {"clearing, no revision, retired", true, std::nullopt, true, "1", "accepted"},
        {"clearing, revision, live, equal", true, "7", false, "7", "accepted"},
        {"clearing, revision, retired, equal", true, "7", true, "7", "accepted"},
        {"clearing, revision, retired, absent", true, "7", true, std::nullopt, "moved"},
        {"clearing, revision, live, different", true, "7", false, "8", "moved"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A registry per row, so that no revision or retired mark reaches the next row.
        ws::PanelIdentityRegistry registry;
        ws::TransferKeys keys;
        if (row.entry_revision) {
            keys.target = {page};
        } else {
            // The page gives its panel away here, so the export needs a target elsewhere: the same
            // dock and panel in the window "other". The revision recorded below belongs to that
            // target, and the row never asks about it.
            keys.source = {page};
            keys.target = {{"Classic", "other", "dock", "p1"}};
        }
        ASSERT_TRUE(registry.record_export(keys, "p1", row.entry_revision.value_or("")));
        // Retiring has to follow the export, because it marks an identity that exists and creates
        // none.
        if (row.retired) registry.retire({page});
        const auto checked = check_page_state(&registry, page, row.request_revision, row.clearing);
        if (std::string_view(row.outcome) == "accepted") {
            ASSERT_TRUE(checked);
            // The outer result says the write may go on; the inner true says the registry knows
            // the page.
            EXPECT_TRUE(*checked);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), page_moved_error());
        }
    }
    // Without a registry, or for a page it does not know, the page is simply not registered.
    ws::PanelIdentityRegistry registry;
    // A null registry and an empty one must give the same answer. The request carries "5" in both,
    // and with no entry to compare it with, that revision does not matter.
    const std::vector<const ws::PanelIdentityRegistry*> registries = {nullptr, &registry};
    for (const auto* known : registries) {
        const auto checked = check_page_state(known, page, "5", false);
        ASSERT_TRUE(checked);
        EXPECT_FALSE(*checked);
    }
}

// One command and what follows it: the answer ("ok", "moved", or the start of the frame's
// refusal of the argument) and, when given, the key's place in the cache afterwards.
struct Step {
    const char* command;
    std::string dto;
    // Text other than "ok" or "moved" is matched against the start of a failed answer.
    std::string answer;
    // "absent", "tombstoned" or the snapshot's exact JSON. Left empty, the cache is not looked at
    // after this step.
    std::string after;
};

// How the page is entered in the registry before the first step. The revision and the retired mark
// vary independently, as in the guard test above.
struct Registered {
    std::optional<std::string> revision;
    bool retired = false;
};

struct WriteCase {
    const char* name;
    // With none, the page stays unregistered and its tombstone holds back later parts. A
    // registered page is checked by its revision instead and can write over its tombstone.
    std::optional<Registered> page;  // main / dock / p1 in the registry
    std::vector<Step> steps;
    // Window label, dock key and panel id joined by colons. A panel without a dock key keeps both
    // colons, as in "main::p1".
    std::string key = "main:dock:p1";
};

// The same constants name the command to send and build the refusal expected from it.
constexpr const char* kUi = "update_panel_ui_state";
constexpr const char* kData = "update_panel_data_state";

// A write for main / dock / p1 in Classic with the members that follow the panel id.
std::string at_p1(std::string_view rest, std::string_view revision = "") {
    // The pieces are pasted together unescaped, so `rest` must be empty or begin with a comma.
    // Passing ,"clearUi":true with revision "7" gives an object that starts with
    // "writeRevision":"7" and ends with "panelId":"p1","clearUi":true. An empty revision leaves
    // the member out instead of sending an empty text.
    std::string head = "{";
    if (!revision.empty()) head += R"("writeRevision":")" + std::string(revision) + R"(",)";
    return head + R"("label":"main","workspaceId":"Classic","dockviewKey":"dock","panelId":"p1")" +
           std::string(rest) + "}";
}

// The stored snapshot is compared as text, so the order of the members here is part of the
// expectation. `parts` is a complete JSON object, and a part that is not held is missing from it,
// not null.
std::string snapshot(std::string_view component, std::string_view parts,
                     std::string_view dock = "dock") {
    return R"({"windowLabel":"main","dockviewKey":")" + std::string(dock) + R"(","panelId":"p1",)" +
           R"("componentName":")" + std::string(component) + R"(","panelState":)" +
           std::string(parts) + "}";
}

// The text opens a JSON string and leaves it unclosed, because the reader's own reason follows. It
// is fit for a comparison of beginnings only.
std::string refused_args(const char* command) {
    return "\"invalid args `dto` for command `" + std::string(command) + "`";
}

TEST(PanelStateWrite, CasesThroughTheCommands) {
    // Both fragments carry their leading comma, so they can be passed to at_p1 alone or joined
    // with further members.
    const std::string ui_a = R"(,"uiState":{"type":"panel","view":{"a":1}})";
    const std::string rows_12 = R"(,"dataState":{"rows":[1,2]})";
    // A write first puts its part in or takes it out, and a snapshot left with no part becomes a
    // tombstone. In the fourth case the UI part and then rows [1,2] are stored; clearUi leaves the
    // data alone, and clearData leaves nothing, so the key is tombstoned. When a part and its
    // clear flag come together the flag wins. An empty data object still counts as a part, so it
    // keeps the snapshot. Workspace ids compare by exact case: "classic" is not "Classic", and
    // such a write answers "ok" but stores nothing.
    const std::vector<WriteCase> cases = {
        {"a write for another workspace changes nothing",
         std::nullopt,
         {{kUi,
           R"({"label":"main","workspaceId":"Other","dockviewKey":"dock","panelId":"p1",)"
           R"("uiState":{"type":"panel"}})",
           "ok", "absent"},
          {kData,
           R"({"label":"main","workspaceId":"classic","dockviewKey":"dock","panelId":"p1",)"
           R"("dataState":{"rows":[1]}})",
           "ok", "absent"}}},
        {"a first clearing write tombstones, a later part is dropped",
         std::nullopt,
         {{kUi, at_p1(R"(,"clearUi":true)"), "ok", "tombstoned"},
          {kUi, at_p1(ui_a), "ok", "tombstoned"},
          {kData, at_p1(rows_12), "ok", "tombstoned"}}},
        {"a first write with no part tombstones",
         std::nullopt,
         {{kUi, at_p1(""), "ok", "tombstoned"}, {kData, at_p1(ui_a), "ok", "tombstoned"}}},
        {"clearing the UI part keeps the data, clearing the data then tombstones",
         std::nullopt,
         {{kUi, at_p1(ui_a), "ok", snapshot("p1", R"({"ui":{"type":"panel","view":{"a":1}}})")},
          {kData, at_p1(rows_12), "ok",
           snapshot("p1", R"({"ui":{"type":"panel","view":{"a":1}},"data":{"rows":[1,2]}})")},
          {kUi, at_p1(R"(,"clearUi":true)"), "ok", snapshot("p1", R"({"data":{"rows":[1,2]}})")},
          {kData, at_p1(R"(,"clearData":true)"), "ok", "tombstoned"}}},
        {"a part and its clear flag in one request: the part goes",
         std::nullopt,
         {{kData, at_p1(rows_12), "ok", snapshot("p1", R"({"data":{"rows":[1,2]}})")},
          {kUi, at_p1(ui_a + R"(,"clearUi":true)"), "ok",
           snapshot("p1", R"({"data":{"rows":[1,2]}})")},
          {kData, at_p1(rows_12 + R"(,"clearData":true)"), "ok", "tombstoned"}}},
        {"each part is replaced whole",
         std::nullopt,
         {{kUi, at_p1(R"(,"uiState":{"type":"panel","view":{"a":1},"preferences":[true]})"), "ok",
           ""},
          {kUi, at_p1(R"(,"uiState":{"type":"grid","view":null})"), "ok",
           snapshot("p1", R"({"ui":{"type":"grid"}})")},
          {kData, at_p1(rows_12), "ok", ""},
          {kData, at_p1(R"(,"dataState":{"rows":[3]})"), "ok",
           snapshot("p1", R"({"ui":{"type":"grid"},"data":{"rows":[3]}})")}}},
        {"a data part without rows stays",
         std::nullopt,
         {{kData, at_p1(R"(,"dataState":{})"), "ok", snapshot("p1", R"({"data":{}})")},
          {kData, at_p1(R"(,"dataState":{"rows":null})"), "ok", snapshot("p1", R"({"data":{}})")}}},
        {"the component name defaults to the panel id and is replaced when given",
         std::nullopt,
         {{kUi, at_p1(ui_a), "ok", snapshot("p1", R"({"ui":{"type":"panel","view":{"a":1}}})")},
          {kData, at_p1(R"(,"componentName":"Grid")" + rows_12), "ok",
           snapshot("Grid", R"({"ui":{"type":"panel","view":{"a":1}},"data":{"rows":[1,2]}})")},
          {kUi, at_p1(R"(,"clearUi":true)"), "ok",
           snapshot("Grid", R"({"data":{"rows":[1,2]}})")}}},
        {"no dock key, null and the empty text are one key",
         std::nullopt,
         {{kUi, R"({"label":"main","workspaceId":"Classic","panelId":"p1","uiState":{"type":"t"}})",
           "ok", snapshot("p1", R"({"ui":{"type":"t"}})", "")},
          {kData,
           R"({"label":"main","workspaceId":"Classic","dockviewKey":null,"panelId":"p1",)"
           R"("dataState":{"rows":[]}})",
           "ok", snapshot("p1", R"({"ui":{"type":"t"},"data":{"rows":[]}})", "")},
          {kUi,
           R"({"label":"main","workspaceId":"Classic","dockviewKey":"","panelId":"p1",)"
           R"("clearUi":true})",
           "ok", snapshot("p1", R"({"data":{"rows":[]}})", "")}},
         "main::p1"},
        {"a registered page needs its revision",
         Registered{"7", false},
         {{kUi, at_p1(ui_a), "moved", "absent"},
          {kUi, at_p1(ui_a, "8"), "moved", "absent"},
          {kUi, at_p1(ui_a, "7"), "ok",
           snapshot("p1", R"({"ui":{"type":"panel","view":{"a":1}}})")},
          {kData, at_p1(R"(,"clearData":true)", "70"), "moved", ""}}},
        {"a retired page takes only a clearing write with its revision",
         Registered{"7", true},
         {{kUi, at_p1(ui_a, "7"), "moved", "absent"},
          {kUi, at_p1(R"(,"clearUi":true)"), "moved", "absent"},
          {kUi, at_p1(R"(,"clearUi":true)", "7"), "ok", "tombstoned"},
          {kData, at_p1(rows_12, "7"), "moved", "tombstoned"}}},
        {"a registered page passes its own tombstone",
         Registered{std::nullopt, false},
         {{kUi, at_p1(R"(,"clearUi":true)"), "ok", "tombstoned"},
          {kUi, at_p1(ui_a, "anything"), "ok",
           snapshot("p1", R"({"ui":{"type":"panel","view":{"a":1}}})")}}},
        {"the array forms of the records",
         std::nullopt,
         {{kUi, R"([null,"main","Classic","dock","p1","Grid",["panel",{"a":1},null],false])", "ok",
           snapshot("Grid", R"({"ui":{"type":"panel","view":{"a":1}}})")},
          {kData, R"([null,"main","Classic","dock","p1",null,[[1,2]]])", "ok",
           snapshot("Grid", R"({"ui":{"type":"panel","view":{"a":1}},"data":{"rows":[1,2]}})")},
          {kData, R"([null,"main","Classic","dock","p1"])", "ok", ""},
          {kUi, R"([null,"main","Classic","dock","p1",null,null,true])", "ok",
           snapshot("Grid", R"({"data":{"rows":[1,2]}})")}}},
        {"records that cannot be read touch nothing",
         std::nullopt,
         {{kUi, R"([null,"main","Classic","dock"])", refused_args(kUi), "absent"},
          {kUi, R"([null,"main","Classic","dock","p1",null,null,false,1])", refused_args(kUi),
           "absent"},
          {kUi, R"([null,"main","Classic","dock","p1",null,["panel",{}],false])", refused_args(kUi),
           "absent"},
          {kData, R"([null,"main","Classic","dock","p1",null,[[1],2]])", refused_args(kData),
           "absent"},
          {kUi, at_p1(R"(,"uiState":{"type":"panel"},"clearUi":null)"), refused_args(kUi),
           "absent"},
          {kData, at_p1(R"(,"dataState":{"rows":{}})"), refused_args(kData), "absent"},
          {kUi, R"({"label":"main","workspaceId":"Classic","dockviewKey":"dock"})",
           refused_args(kUi), "absent"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One application per case, shared by its steps: each step starts from the cache that the
        // steps before it left, so their order matters.
        PanelStateApp test;
        if (c.page)
            test.register_page({"Classic", "main", "dock", "p1"}, c.page->revision,
                               c.page->retired);
        for (const auto& step : c.steps) {
            // Names the request in a failure message, since several steps of a case use the same
            // command.
            SCOPED_TRACE(step.dto);
            const auto answer = test.command(step.command, step.dto);
            if (step.answer == "ok") {
                // A dropped write answers exactly as a stored one does. Only the look at the cache
                // below tells them apart.
                EXPECT_EQ(answer, (CommandAnswer{true, kOk}));
            } else if (step.answer == "moved") {
                EXPECT_EQ(answer, (CommandAnswer{false, moved_json()}));
            } else {
                EXPECT_FALSE(answer.ok);
                // Only the beginning is fixed; the rest of the refusal depends on what could not
                // be read.
                EXPECT_TRUE(answer.json.starts_with(step.answer)) << answer.json;
            }
            if (!step.after.empty()) {
                EXPECT_EQ(test.stored(c.key), step.after);
            }
        }
    }
}

// The bounds of the dock layouts hold for the panel state too, with their error: a text over 256
// bytes, or a new panel for a workspace that holds 4,096, is refused before the cache is touched;
// tombstones keep to the same number.
TEST(PanelStateWrite, WritesPastTheBoundsAreRefusedAsDockLayoutsAre) {
    // The expected answer is built from the dock layouts' own error, which ties the two features
    // to one text.
    const std::string too_large = *ozmira_shared::codec::write_text(
        services::general_services::dockview_layout_too_large_error());
    // The last length accepted and the first refused. The letter is ASCII, so characters and bytes
    // are the same number.
    const std::string at_most(256, 'x');
    const std::string over(257, 'x');
    // Fills in every bounded text, so that a row can lengthen one and keep the others short. The
    // result is pasted unescaped, and the texts used need no escaping.
    const auto write = [](const std::string& label, const std::string& workspace,
                          const std::string& dock, const std::string& panel,
                          const std::string& component, const std::string& revision) {
        return R"({"writeRevision":")" + revision + R"(","label":")" + label +
               R"(","workspaceId":")" + workspace + R"(","dockviewKey":")" + dock +
               R"(","panelId":")" + panel + R"(","componentName":")" + component +
               R"(","uiState":{"type":"panel"}})";
    };
    struct Row {
        const char* name;
        std::string dto;
    };
    // One text is too long in each row. The workspace row also names a workspace that is not
    // active, which would otherwise be answered "ok", so the bounds must be checked before the
    // workspace is compared.
    const std::vector<Row> rows = {
        {"the window label", write(over, "Classic", "dock", "p1", "Grid", "r")},
        {"the workspace id", write("main", over, "dock", "p1", "Grid", "r")},
        {"the layout key", write("main", "Classic", over, "p1", "Grid", "r")},
        {"the panel id", write("main", "Classic", "dock", over, "Grid", "r")},
        {"the component name", write("main", "Classic", "dock", "p1", over, "r")},
        {"the write revision", write("main", "Classic", "dock", "p1", "Grid", over)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PanelStateApp test;
        // Both commands get the same request, UI part included. The data command must refuse it
        // for its length as well.
        for (const char* command : {kUi, kData})
            EXPECT_EQ(test.command(command, row.dto), (CommandAnswer{false, too_large}));
        auto tables = test.cache->tables().try_read();
        ASSERT_TRUE(tables);
        // These are the outer maps, keyed by workspace, so even an empty entry made for a
        // workspace would fail here.
        EXPECT_TRUE((*tables)->snapshots.empty() && (*tables)->tombstones.empty());
    }

    PanelStateApp test;
    EXPECT_EQ(test.command(kUi, write("main", "Classic", "dock", at_most, at_most, at_most)),
              (CommandAnswer{true, kOk}));
    // A workspace that holds the most panels takes no new one; its own panels still change.
    {
        // The inner block lets go of the write access before the next command needs the tables.
        auto tables = test.cache->tables().try_write();
        ASSERT_TRUE(tables);
        auto& panels = (*tables)->snapshots["Classic"];
        // Removes the panel just written with the longest texts; with it the count would end at
        // 4,097 instead of 4,096.
        panels.clear();
        auto& tombstones = (*tables)->tombstones["Classic"];
        // Fills both tables to the limit with keys that do not overlap: f0 to f4095 are held,
        // gone0 to gone4095 are tombstones. A tombstone for one of the held panels is then a new
        // entry in a full table.
        for (std::size_t i = 0; i < services::general_services::kMaxPanelStatesPerWorkspace; ++i) {
            const std::string id = "f" + std::to_string(i);
            infra::persistence::dtos::PanelSnapshot held{"main", "dock", id, id, {}};
            // Each panel holds a UI part and nothing else, so clearing that part is enough to turn
            // it into a tombstone.
            held.panel_state.ui = infra::persistence::dtos::PanelUiState{"panel", {}, {}};
            panels.emplace("main:dock:" + id, std::move(held));
            tombstones.insert("main:dock:gone" + std::to_string(i));
        }
    }
    EXPECT_EQ(test.command(kUi, at_p1(R"(,"uiState":{"type":"panel"})")),
              (CommandAnswer{false, too_large}));
    // The refused panel leaves no snapshot and no tombstone behind.
    EXPECT_EQ(test.stored("main:dock:p1"), "absent");
    // f7 is already held, so adding its data part does not raise the count and the limit does not
    // apply.
    EXPECT_EQ(test.command(kData, R"({"label":"main","workspaceId":"Classic","dockviewKey":"dock",)"
                                  R"("panelId":"f7","dataState":{"rows":[1]}})"),
              (CommandAnswer{true, kOk}));
    // One goes: its tombstone takes the place of one held, and a new panel fits again.
    EXPECT_EQ(test.command(kUi, R"({"label":"main","workspaceId":"Classic","dockviewKey":"dock",)"
                                R"("panelId":"f8","clearUi":true})"),
              (CommandAnswer{true, kOk}));
    EXPECT_EQ(test.stored("main:dock:f8"), "tombstoned");
    {
        // The count stays at 4,096 although f8 was added, so one earlier tombstone gave way. Which
        // one is left open.
        auto tables = test.cache->tables().try_read();
        ASSERT_TRUE(tables);
        EXPECT_EQ((*tables)->tombstones.at("Classic").size(),
                  services::general_services::kMaxPanelStatesPerWorkspace);
    }
    // The same request that was refused above. With f8 gone 4,095 panels are held, and p1 becomes
    // the 4,096th.
    EXPECT_EQ(test.command(kUi, at_p1(R"(,"uiState":{"type":"panel"})")),
              (CommandAnswer{true, kOk}));
    EXPECT_NE(test.stored("main:dock:p1"), "absent");
}

// The argument has to be named `dto`. An object under another name is refused with the same
// beginning as a `dto` that cannot be read.
TEST(PanelStateWrite, MissingArgumentIsRefused) {
    PanelStateApp test;
    for (const char* command : {kUi, kData}) {
        const auto answer = test.call(invocation(command, R"({"req":{}})"));
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.json.starts_with(refused_args(command))) << answer.json;
    }
}

TEST(PanelStateRead, ActiveWorkspaceOnlyAndNoneAsNull) {
    PanelStateApp test;
    // Nothing cached at all, then nothing for the window.
    EXPECT_EQ(test.read("main"), (CommandAnswer{true, kOk}));
    // Registered with a revision, p1 must send "7" in its write below, and the read then reports
    // that revision.
    test.register_page({"Classic", "main", "dock", "p1"}, "7", false);
    ASSERT_EQ(test.ui(at_p1(R"(,"componentName":"Grid","uiState":{"type":"panel"})", "7")).json,
              kOk);
    // p2 has no dock key and is not registered, so its entry in the read lacks both members, and
    // its component name falls back to the panel id.
    ASSERT_EQ(test.data(R"({"label":"main","workspaceId":"Classic","panelId":"p2",)"
                        R"("dataState":{"rows":[1]}})")
                  .json,
              kOk);
    // The label "main-2" begins with "main". A read that matched windows by the start of the key
    // would wrongly return p3 for "main".
    ASSERT_EQ(test.ui(R"({"label":"main-2","workspaceId":"Classic","panelId":"p3",)"
                      R"("uiState":{"type":"panel"}})")
                  .json,
              kOk);
    // A window with no panels answers just as an empty cache does, even while other windows of the
    // workspace hold some.
    EXPECT_EQ(test.read("popup"), (CommandAnswer{true, kOk}));
    // Entries come in key order, not in the order written: after "main:" the colon of "main::p2"
    // sorts before the "d" of "main:dock:p1", so p2 leads although p1 was written first.
    const std::string classic_main =
        R"({"result":{"main::p2":{"panelId":"p2","componentName":"p2",)"
        R"("panelState":{"data":{"rows":[1]}}},"main:dock:p1":{"writeRevision":"7",)"
        R"("dockviewKey":"dock","panelId":"p1","componentName":"Grid",)"
        R"("panelState":{"ui":{"type":"panel"}}}}})";
    EXPECT_EQ(test.read("main"), (CommandAnswer{true, classic_main}));

    // Another workspace active: Classic's panels of the window are not its own.
    test.workspace->set_active("Desk", "Desk");
    EXPECT_EQ(test.read("main"), (CommandAnswer{true, kOk}));
    // Writes go to the active workspace, so this one is stored now that Desk is active. It also
    // puts a second panel of the window "main" in the cache, under another workspace.
    ASSERT_EQ(test.ui(R"({"label":"main","workspaceId":"Desk","panelId":"p9",)"
                      R"("uiState":{"type":"panel"}})")
                  .json,
              kOk);
    EXPECT_EQ(test.read("main"),
              (CommandAnswer{true, R"({"result":{"main::p9":{"panelId":"p9","componentName":"p9",)"
                                   R"("panelState":{"ui":{"type":"panel"}}}}})"}));
    test.workspace->set_active("Classic", "Classic");
    // Switching away and writing to Desk left Classic's panels as they were; the same text comes
    // back without p9 in it.
    EXPECT_EQ(test.read("main"), (CommandAnswer{true, classic_main}));
}

}  // namespace
}  // namespace ozmira_halvo::panel_state_test
