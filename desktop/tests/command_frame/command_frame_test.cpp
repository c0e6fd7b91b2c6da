// The command frame as pages meet it: names matched exactly, arguments decoded one by one with
// the shell's refusal texts, every result form and failure answered once; sync answers in the
// order the calls came, async ones each once however many run at once.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <map>
#include <set>
#include <vector>

#include "api/register/command_binding.hpp"
#include "command_harness.hpp"
#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "platform/shell/page_messages.hpp"
#include "scripted_backend.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/orders_state/order_audit_state.hpp"

namespace ozmira_halvo::command_frame_test {
namespace {

namespace reg = api::register_;
using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

// ---- the stub table: one row per form the frame must handle --------------------------------

struct StubLabelRequest {
    std::string label;
};

enum class StubSide : std::uint8_t { buy, sell };

}  // namespace
}  // namespace ozmira_halvo::command_frame_test

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::command_frame_test::StubLabelRequest> {
    using T = ozmira_halvo::command_frame_test::StubLabelRequest;
    static constexpr auto decl = record<T>("StubLabelRequest").members(field("label", &T::label));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::command_frame_test::StubSide> {
    using T = ozmira_halvo::command_frame_test::StubSide;
    static constexpr auto decl = enumeration<T>("StubSide", {{T::buy, "buy"}, {T::sell, "sell"}});
};

namespace ozmira_halvo::command_frame_test {
namespace {

Result<void> stub_show(const StubLabelRequest& request) {
    if (request.label.empty())
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("WN0001"));
    return {};
}
std::string stub_window(reg::CallingWindow window) {
    return window.label;
}
std::optional<std::string> stub_optional(std::optional<std::string> expected) {
    return expected;
}
bool stub_flag(bool value) {
    return value;
}
std::string stub_text(const std::string& text) {
    return text;
}
std::map<std::string, std::string> stub_map() {
    return {};
}
std::vector<std::uint32_t> stub_list() {
    return {};
}
void stub_unit() {}
StubSide stub_unwritable() {
    return static_cast<StubSide>(7);
}
Result<std::uint32_t> stub_error(bool keyed) {
    auto error = ozmira_shared::error::api_error_from_code("IN0001");
    if (!keyed) error.with_message("plain text for the user");
    return ozmira_shared::Err(std::move(error));
}
std::optional<std::uint64_t> stub_channel(std::optional<reg::Channel<std::uint32_t>> progress) {
    if (!progress) return std::nullopt;
    return progress->id();
}
void stub_channel_send(std::optional<reg::Channel<std::uint32_t>> progress) {
    if (progress) (void)progress->send(7);
}
std::string stub_raw(reg::RawRequest request) {
    std::string out = request.bytes.value_or("(json)");
    for (const auto& [name, value] : request.headers) out += "|" + name + "=" + value;
    return out;
}
boost::asio::awaitable<Result<std::string>> stub_async(platform::shell::AppHandle, std::string text,
                                                       std::optional<std::uint32_t> times) {
    std::string out;
    for (std::uint32_t i = 0; i < times.value_or(1); ++i) out += text;
    co_return out;
}

boost::asio::awaitable<std::string> stub_async_plain(std::string text) {
    co_return text + text;
}

constexpr reg::CommandKind kStubSync = reg::CommandKind::sync;
constexpr reg::CommandKind kStubAsync = reg::CommandKind::async;

constexpr auto kStubCommands = reg::index_commands(std::array{
    reg::command_row("show_window_by_label", kStubSync, {reg::arg("req")}, "nothing", "tests",
                     &reg::sync_entry<&stub_show>),
    reg::command_row("stub_window", kStubSync, {reg::kCallingWindow}, "text", "tests",
                     &reg::sync_entry<&stub_window>),
    reg::command_row("stub_window_async", kStubAsync, {reg::kCallingWindow}, "text", "tests",
                     &reg::async_entry<&stub_window>),
    reg::command_row("stub_optional", kStubSync, {reg::optional_arg("expected")}, "text", "tests",
                     &reg::sync_entry<&stub_optional>),
    reg::command_row("stub_flag", kStubSync, {reg::arg("value")}, "boolean", "tests",
                     &reg::sync_entry<&stub_flag>),
    reg::command_row("stub_text", kStubSync, {reg::arg("text")}, "text", "tests",
                     &reg::sync_entry<&stub_text>),
    reg::command_row("stub_map", kStubSync, {}, "map", "tests", &reg::sync_entry<&stub_map>),
    reg::command_row("stub_list", kStubSync, {}, "list", "tests", &reg::sync_entry<&stub_list>),
    reg::command_row("stub_unit", kStubSync, {}, "nothing", "tests", &reg::sync_entry<&stub_unit>),
    reg::command_row("stub_unwritable", kStubSync, {}, "StubSide", "tests",
                     &reg::sync_entry<&stub_unwritable>),
    reg::command_row("stub_error", kStubSync, {reg::arg("keyed")}, "number", "tests",
                     &reg::sync_entry<&stub_error>),
    reg::command_row("stub_channel", kStubSync, {reg::optional_channel("progress")}, "number",
                     "tests", &reg::sync_entry<&stub_channel>),
    reg::command_row("stub_channel_send", kStubSync, {reg::optional_channel("progress")}, "nothing",
                     "tests", &reg::sync_entry<&stub_channel_send>),
    reg::command_row("stub_raw", kStubAsync, {reg::kRawRequest}, "text", "tests",
                     &reg::async_entry<&stub_raw>),
    reg::command_row("stub_async", kStubAsync, {reg::arg("text"), reg::optional_arg("times")},
                     "text", "tests", &reg::async_entry<&stub_async>),
    reg::command_row("stub_async_plain", kStubAsync, {reg::arg("text")}, "text", "tests",
                     &reg::async_entry<&stub_async_plain>),
    // Known but not served yet.
    reg::command_row("stub_unbound", kStubSync, {}, "nothing", "tests"),
    // An entry that does not take the row's parameters is never run.
    reg::command_row("stub_misbound", kStubSync, {reg::arg("text"), reg::arg("more")}, "text",
                     "tests", &reg::sync_entry<&stub_text>),
    // A sync row whose entry only runs in a task is never run either.
    reg::command_row("stub_miskind", kStubSync, {reg::arg("text")}, "text", "tests",
                     &reg::async_entry<&stub_text>),
});
static_assert(kStubCommands.names_unique);
constexpr reg::CommandTable kStubTable = kStubCommands.table();

CommandAnswer resolved(std::string json) {
    return {true, std::move(json)};
}
CommandAnswer refused(std::string_view text) {
    return {false, json_string(text)};
}

// The shell's refusal of an argument, spelled out.
std::string invalid_args(std::string_view param, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(param) + "` for command `" + std::string(command) +
           "`: " + std::string(cause);
}

std::string not_found(std::string_view name) {
    return json_string("Command " + std::string(name) + " not found");
}

struct FrameCase {
    const char* what;
    platform::shell::InvokeRequest request;
    CommandAnswer expected;
};

TEST(CommandFrame, NamesMatchExactlyAndOnlyBoundRowsRun) {
    CommandHarness harness;
    harness.app.manage(std::make_shared<state::config_state::RuntimeConfigState>());
    const std::vector<FrameCase> cases = {
        {"a capital letter", invocation("Login"), {false, not_found("Login")}},
        {"a trailing space", invocation("login "), {false, not_found("login ")}},
        {"an empty name", invocation(""), {false, not_found("")}},
        {"declared by the page, never served",
         invocation("insert_register_dockview_window"),
         {false, not_found("insert_register_dockview_window")}},
        {"a name longer than any row",
         invocation(std::string(200, 'x')),
         {false, not_found(std::string(200, 'x'))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(harness.call(c.request), c.expected);
    }
}

TEST(CommandFrame, ArgumentsAreRefusedWithTheShellsTexts) {
    CommandHarness harness;
    const auto missing_req = invalid_args("req", "show_window_by_label",
                                          "command show_window_by_label missing required key req");
    const std::vector<FrameCase> stub_cases = {
        {"a required member missing", invocation("show_window_by_label", R"({"label":"main"})"),
         refused(missing_req)},
        {"arguments that are no object", invocation("show_window_by_label", R"([{"label":"x"}])"),
         refused(missing_req)},
        {"a member of another type", invocation("show_window_by_label", R"({"req":5})"),
         refused("invalid args `req` for command `show_window_by_label`: invalid type: integer "
                 "`5`, expected struct StubLabelRequest")},
        {"a required member null", invocation("show_window_by_label", R"({"req":null})"),
         refused("invalid args `req` for command `show_window_by_label`: invalid type: null, "
                 "expected struct StubLabelRequest")},
        {"a record missing its own member", invocation("show_window_by_label", R"({"req":{}})"),
         refused("invalid args `req` for command `show_window_by_label`: missing field `label`")},
        {"unknown members are ignored",
         invocation("show_window_by_label", R"({"req":{"label":"a","x":1},"other":[1]})"),
         resolved(R"({"result":null})")},
        {"the record in its positional form",
         invocation("show_window_by_label", R"({"req":["a"]})"), resolved(R"({"result":null})")},
        {"the body's own error",
         invocation("show_window_by_label", R"({"req":{"label":""}})"),
         {false,
          *ozmira_shared::codec::write_text(ozmira_shared::error::api_error_from_code("WN0001"))}},
        {"the first of two failing members is named", invocation("stub_async", R"({"times":"x"})"),
         refused(
             invalid_args("text", "stub_async", "command stub_async missing required key text"))},
        {"a later member's own failure", invocation("stub_async", R"({"text":"a","times":-1})"),
         refused("invalid args `times` for command `stub_async`: invalid value: integer `-1`, "
                 "expected u32")},
    };
    for (const auto& c : stub_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(harness.call(c.request, &kStubTable), c.expected);
    }

    // A raw body where a command reads named members, whether the member is required or not.
    for (const char* command : {"show_window_by_label", "stub_optional"}) {
        SCOPED_TRACE(command);
        auto request = invocation(command);
        request.raw_body = "bytes";
        const char* param = std::string_view(command) == "stub_optional" ? "expected" : "req";
        EXPECT_EQ(
            harness.call(request, &kStubTable),
            refused(invalid_args(param, command,
                                 "command " + std::string(command) + " expected a value for key " +
                                     param + " but the IPC call used a bytes payload")));
    }

    // The program's own rows: the argument under another name, and a raw body.
    harness.app.manage(std::make_shared<state::config_state::RuntimeConfigState>());
    EXPECT_EQ(harness.call(invocation("outright_order_ops", R"({"request":{}})")),
              refused(invalid_args("orderRequest", "outright_order_ops",
                                   "command outright_order_ops missing required key "
                                   "orderRequest")));
    auto raw = invocation("reconcile_order_amendment");
    raw.raw_body = "{}";
    EXPECT_EQ(harness.call(raw),
              refused(invalid_args("connectionId", "reconcile_order_amendment",
                                   "command reconcile_order_amendment expected a value for key "
                                   "connectionId but the IPC call used a bytes payload")));
}

TEST(CommandFrame, OptionalChannelWindowAndRawParameters) {
    CommandHarness harness;
    for (const char* label : {"main", "gone"}) {
        platform::shell::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(harness.shell().build_window(spec));
    }
    ASSERT_TRUE(harness.shell().destroy("gone"));
    auto raw = invocation("stub_raw", "{}", "main");
    raw.raw_body = std::string("a\0b", 3);
    raw.headers = {{"x-file-name", "report%20one.csv"}, {"x-file-format", "raw"}};
    const std::vector<FrameCase> cases = {
        {"optional absent", invocation("stub_optional"), resolved(R"({"result":null})")},
        {"optional null", invocation("stub_optional", R"({"expected":null})"),
         resolved(R"({"result":null})")},
        {"optional given", invocation("stub_optional", R"({"expected":"r1"})"),
         resolved(R"({"result":"r1"})")},
        {"optional of the wrong type", invocation("stub_optional", R"({"expected":1})"),
         refused("invalid args `expected` for command `stub_optional`: invalid type: integer "
                 "`1`, expected a string")},
        {"a repeated member keeps its last value",
         invocation("stub_optional", R"({"expected":"first","expected":"last"})"),
         resolved(R"({"result":"last"})")},
        {"the calling window", invocation("stub_window", "{}", "main"),
         resolved(R"({"result":"main"})")},
        {"the calling window from a task", invocation("stub_window_async", "{}", "main"),
         resolved(R"({"result":"main"})")},
        {"a window closed before its call", invocation("stub_window", "{}", "gone"),
         refused("current webview is not a WebviewWindow")},
        {"a window that never was", invocation("stub_window_async", "{}", "nobody"),
         refused("current webview is not a WebviewWindow")},
        {"a channel", invocation("stub_channel", R"({"progress":{"__ozmiraChannel":42}})"),
         resolved(R"({"result":42})")},
        {"no channel", invocation("stub_channel", R"({"progress":null})"),
         resolved(R"({"result":null})")},
        {"something else where a channel belongs",
         invocation("stub_channel", R"({"progress":{"id":42}})"),
         refused("invalid args `progress` for command `stub_channel`: missing field "
                 "`__ozmiraChannel`")},
        {"a raw body with its headers", raw,
         resolved(R"({"result":"a\u0000b|x-file-name=report%20one.csv|x-file-format=raw"})")},
        {"an async row with its optional member",
         invocation("stub_async", R"({"text":"ab","times":3})"),
         resolved(R"({"result":"ababab"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(harness.call(c.request, &kStubTable), c.expected);
    }
}

// A channel's records go to the page the call came from, and to no page the window shows after
// it (the window built again under its label), whose channels of the same numbers are its own.
TEST(CommandFrame, AChannelsRecordsReachThePageThatPassedItOnly) {
    auto backend = std::make_unique<ozmira_desktop_test::ScriptedBackend>();
    auto* script = backend.get();
    CommandHarness harness(std::move(backend));
    platform::shell::WindowSpec spec;
    // Another window keeps the program running while "main" is closed.
    spec.label = "other";
    ASSERT_TRUE(harness.shell().build_window(spec));
    spec.label = "main";
    ASSERT_TRUE(harness.shell().build_window(spec));
    const auto before = script->window("main")->page;
    ASSERT_TRUE(harness.shell().destroy("main"));
    ASSERT_TRUE(harness.shell().build_window(spec));
    const auto now = script->window("main")->page;
    ASSERT_NE(before, now);
    // The page before's record is sent first.
    for (const platform::shell::PageId page : {before, now}) {
        auto request = invocation("stub_channel_send", R"({"progress":{"__ozmiraChannel":1}})");
        request.page = page;
        EXPECT_EQ(harness.call(request, &kStubTable), resolved(R"({"result":null})"));
    }
    // Both records have gone to the loop once the loop is past them.
    harness.settle();
    EXPECT_EQ(script->window("main")->delivered,
              std::vector<std::string>{platform::shell::channel_message(1, "7")});
}

TEST(CommandFrame, ResultsAndFailuresAreWrittenOnce) {
    CommandHarness harness;
    auto keyed = ozmira_shared::error::api_error_from_code("IN0001");
    auto plain = ozmira_shared::error::api_error_from_code("IN0001");
    plain.with_message("plain text for the user");
    const std::vector<FrameCase> cases = {
        {"nothing", invocation("stub_unit"), resolved(R"({"result":null})")},
        {"true", invocation("stub_flag", R"({"value":true})"), resolved(R"({"result":true})")},
        {"false", invocation("stub_flag", R"({"value":false})"), resolved(R"({"result":false})")},
        {"escaped text", invocation("stub_text", R"({"text":"a\"b\\c\n\u0001é"})"),
         resolved("{\"result\":\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\"}")},
        {"empty text", invocation("stub_text", R"({"text":""})"), resolved(R"({"result":""})")},
        {"a long text grows the reply",
         invocation("stub_text", R"({"text":")" + std::string(1000, 'z') + "\"}"),
         resolved(R"({"result":")" + std::string(1000, 'z') + "\"}")},
        {"a coroutine's own result", invocation("stub_async_plain", R"({"text":"ab"})"),
         resolved(R"({"result":"abab"})")},
        {"an empty map", invocation("stub_map"), resolved(R"({"result":{}})")},
        {"an empty list", invocation("stub_list"), resolved(R"({"result":[]})")},
        {"a result that cannot be written", invocation("stub_unwritable"),
         refused("JSON error: invalid value: integer `7`, expected enum StubSide")},
        {"an error with its key",
         invocation("stub_error", R"({"keyed":true})"),
         {false, *ozmira_shared::codec::write_text(keyed)}},
        {"an error without a key",
         invocation("stub_error", R"({"keyed":false})"),
         {false, *ozmira_shared::codec::write_text(plain)}},
        {"a row not bound", invocation("stub_unbound"), {false, not_found("stub_unbound")}},
        {"an entry of other parameters",
         invocation("stub_misbound", R"({"text":"a","more":"b"})"),
         {false, not_found("stub_misbound")}},
        {"an entry of the other kind",
         invocation("stub_miskind", R"({"text":"a"})"),
         {false, not_found("stub_miskind")}},
    };
    EXPECT_FALSE(keyed.error_key == std::nullopt);
    EXPECT_TRUE(plain.error_key == std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto slot = harness.send(c.request, &kStubTable);
        auto answer = slot->wait(std::chrono::seconds(30));
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.expected);
        EXPECT_EQ(slot->count(), 1);
    }
}

TEST(CommandFrame, SyncAnswersLeaveInTheOrderTheCallsCame) {
    CommandHarness harness;
    auto config = std::make_shared<state::config_state::RuntimeConfigState>();
    config->store_config({});
    harness.app.manage(config);
    std::mutex mutex;
    std::vector<int> order;
    constexpr int kCalls = 200;
    std::vector<std::shared_ptr<AnswerSlot>> slots;
    for (int i = 0; i < kCalls; ++i) {
        // A refusal and a result alike: both answer inside the call.
        auto request = i % 3 == 0 ? invocation("show_window_by_label", "{}")
                                  : invocation("get_runtime_config");
        auto slot = std::make_shared<AnswerSlot>();
        platform::shell::Responder responder(
            [slot, &mutex, &order, i](bool ok, std::string json) {
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                slot->deliver(ok, std::move(json));
            },
            std::string(kDroppedReply));
        harness.shell().post([&harness, request = std::move(request),
                              responder = std::move(responder)]() mutable {
            api::register_::invoke_handler(harness.app, std::move(request), std::move(responder));
        });
        slots.push_back(slot);
    }
    for (int i = 0; i < kCalls; ++i) {
        auto answer = slots[i]->wait(std::chrono::seconds(30));
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->ok, i % 3 != 0) << i << ": " << *answer;
    }
    std::lock_guard lock(mutex);
    std::vector<int> expected(kCalls);
    for (int i = 0; i < kCalls; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(CommandFrame, AThousandAsyncCallsAtOnceAreEachAnsweredOnce) {
    CommandHarness harness;
    auto trail = std::make_shared<state::orders_state::OrderAuditState>();
    harness.app.manage(trail);
    harness.app.manage(outbound_events::AppEventBus::for_shell(harness.core));
    harness.app.manage(std::make_shared<services::orders_services::OrderAuditPersistence>(
        trail, [] { return std::uint64_t{1'700'000'000'000}; }));
    constexpr int kCalls = 1000;
    std::vector<std::shared_ptr<AnswerSlot>> slots;
    for (int i = 0; i < kCalls; ++i) {
        // Every tenth call is refused in its task, the others appended.
        const std::string event =
            i % 10 == 0 ? R"({"event":{"auditId":"bad"}})"
                        : R"({"event":{"auditId":"ui:)" + std::to_string(i) +
                              R"(","timestampMs":5,"action":"submit","status":"pending",)"
                              R"("source":"frontend"}})";
        slots.push_back(harness.send(invocation("append_order_audit_event", event)));
    }
    std::set<std::string> appended;
    for (int i = 0; i < kCalls; ++i) {
        auto answer = slots[i]->wait(std::chrono::seconds(60));
        ASSERT_TRUE(answer) << i;
        if (i % 10 == 0) {
            EXPECT_FALSE(answer->ok) << i << ": " << *answer;
            EXPECT_TRUE(answer->json.starts_with(
                R"("invalid args `event` for command `append_order_audit_event`: )"))
                << *answer;
        } else {
            EXPECT_TRUE(answer->ok) << i << ": " << *answer;
            EXPECT_NE(answer->json.find(R"("auditId":"ui:)" + std::to_string(i) + "\""),
                      std::string::npos)
                << *answer;
            appended.insert(answer->json);
        }
    }
    // Nothing is answered twice, even by the responders' last copies going.
    harness.runtime.shutdown();
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(slots[i]->count(), 1) << i;
    EXPECT_EQ(appended.size(), static_cast<std::size_t>(kCalls - kCalls / 10));
    EXPECT_EQ(trail->events().size(), static_cast<std::size_t>(kCalls - kCalls / 10));
}

}  // namespace
}  // namespace ozmira_halvo::command_frame_test
