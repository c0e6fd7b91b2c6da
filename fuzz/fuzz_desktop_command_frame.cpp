// The desktop program's command frame on arbitrary invocations: the input is a command name, a
// separator and the call's arguments ("\n" then JSON arguments, or "\r" then a raw body). Stub
// rows of every parameter and result form, sync and async, stand in for the bodies; the panel
// state rows read the program's own update records (object and array forms) and echo them. No
// crash, leak or undefined behaviour, and every invocation is answered, by the frame itself.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/register/command_binding.hpp"
#include "dtos/general_dtos/panel_state_dto.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace fuzz_command_frame {

struct Leg {
    std::string contract;
    std::optional<double> ratio;
    std::vector<std::int64_t> fills;
};

struct Order {
    std::string id;
    std::vector<Leg> legs;
    std::map<std::string, std::string> tags;
    bool urgent = false;
};

enum class Colour : std::uint8_t { red, green };

}  // namespace fuzz_command_frame

template <>
struct ozmira_shared::codec::Describe<fuzz_command_frame::Leg> {
    using T = fuzz_command_frame::Leg;
    static constexpr auto decl =
        record<T>("Leg").members(field("contract", &T::contract), field("ratio", &T::ratio),
                                 field("fills", &T::fills).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<fuzz_command_frame::Order> {
    using T = fuzz_command_frame::Order;
    static constexpr auto decl = record<T>("Order").members(
        field("id", &T::id), field("legs", &T::legs), field("tags", &T::tags).defaulted(),
        field("urgent", &T::urgent).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<fuzz_command_frame::Colour> {
    using T = fuzz_command_frame::Colour;
    static constexpr auto decl = enumeration<T>("Colour", {{T::red, "red"}, {T::green, "green"}});
};

namespace fuzz_command_frame {
namespace reg = ozmira_halvo::api::register_;
using ozmira_shared::Result;

Result<Order> echo_order(Order order) {
    if (order.id.empty()) {
        ozmira_shared::error::ApiError error;
        error.error_code = "OR0001";
        error.error_msg = "an order needs its id";
        return ozmira_shared::Err(std::move(error));
    }
    return order;
}
std::optional<std::string> echo_optional(std::optional<std::string> text,
                                         std::optional<std::uint32_t> times) {
    if (!text) return std::nullopt;
    std::string out;
    for (std::uint32_t i = 0; i < times.value_or(1) % 4; ++i) out += *text;
    return out;
}
Colour colour_of(std::int64_t index) {
    // An index past the declaration has no written form: the frame's "JSON error".
    return static_cast<Colour>(index & 0xff);
}
std::size_t raw_size(reg::RawRequest request) {
    return request.bytes.value_or("").size() + request.headers.size();
}
std::optional<std::uint64_t> channel_id(std::optional<reg::Channel<Order>> progress) {
    if (!progress) return std::nullopt;
    return progress->id();
}
void nothing() {}
boost::asio::awaitable<Result<std::vector<Leg>>> legs_later(Order order, bool fail) {
    if (fail) {
        ozmira_shared::error::ApiError error;
        error.error_code = "OR0002";
        error.error_msg = "refused later";
        error.error_key = "OR0002.later";
        co_return ozmira_shared::Err(std::move(error));
    }
    co_return std::move(order.legs);
}

namespace panel = ozmira_halvo::dtos::general_dtos;
panel::PanelStateUiUpdateDto echo_ui_update(panel::PanelStateUiUpdateDto dto) {
    return dto;
}
boost::asio::awaitable<panel::PanelStateDataUpdateDto> echo_data_update(
    panel::PanelStateDataUpdateDto dto) {
    co_return dto;
}
panel::PanelUiStateDto echo_ui_part(panel::PanelUiStateDto part) {
    return part;
}
panel::PanelDataStateDto echo_data_part(panel::PanelDataStateDto part) {
    return part;
}

constexpr auto kFuzzCommands = reg::index_commands(std::array{
    reg::command_row("echo_order", reg::CommandKind::sync, {reg::arg("order")}, "Order", "fuzz",
                     &reg::sync_entry<&echo_order>),
    reg::command_row("echo_optional", reg::CommandKind::sync,
                     {reg::optional_arg("text"), reg::optional_arg("times")}, "text", "fuzz",
                     &reg::sync_entry<&echo_optional>),
    reg::command_row("colour_of", reg::CommandKind::sync, {reg::arg("index")}, "Colour", "fuzz",
                     &reg::sync_entry<&colour_of>),
    reg::command_row("raw_size", reg::CommandKind::async, {reg::kRawRequest}, "number", "fuzz",
                     &reg::async_entry<&raw_size>),
    reg::command_row("channel_id", reg::CommandKind::sync, {reg::optional_channel("progress")},
                     "number", "fuzz", &reg::sync_entry<&channel_id>),
    reg::command_row("nothing", reg::CommandKind::async, {}, "nothing", "fuzz",
                     &reg::async_entry<&nothing>),
    reg::command_row("legs_later", reg::CommandKind::async, {reg::arg("order"), reg::arg("fail")},
                     "list", "fuzz", &reg::async_entry<&legs_later>),
    reg::command_row("not_bound", reg::CommandKind::async, {reg::arg("x")}, "nothing", "fuzz"),
    reg::command_row("panel_ui_update", reg::CommandKind::sync, {reg::arg("dto")},
                     "PanelStateUiUpdateDto", "fuzz", &reg::sync_entry<&echo_ui_update>),
    reg::command_row("panel_data_update", reg::CommandKind::async, {reg::arg("dto")},
                     "PanelStateDataUpdateDto", "fuzz", &reg::async_entry<&echo_data_update>),
    reg::command_row("panel_ui_part", reg::CommandKind::sync, {reg::arg("part")}, "PanelUiStateDto",
                     "fuzz", &reg::sync_entry<&echo_ui_part>),
    reg::command_row("panel_data_part", reg::CommandKind::sync, {reg::arg("part")},
                     "PanelDataStateDto", "fuzz", &reg::sync_entry<&echo_data_part>),
});
static_assert(kFuzzCommands.names_unique);
constexpr reg::CommandTable kFuzzTable = kFuzzCommands.table();

// The answers of one invocation.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::string first;
};

constexpr std::string_view kDropped = "\"ended without a reply\"";

struct Frame {
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core = [this] {
        auto made = std::make_shared<ozmira_halvo::platform::shell::AppCore>();
        made->runtime = &runtime;
        return made;
    }();
    ozmira_halvo::platform::shell::AppHandle app{core};
};

Frame& frame() {
    static Frame* shared = new Frame();  // lives for the whole run: no teardown between inputs
    return *shared;
}

}  // namespace fuzz_command_frame

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fz = fuzz_command_frame;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find_first_of("\n\r");
    ozmira_halvo::platform::shell::InvokeRequest request;
    request.window_label = "main";
    request.command = std::string(input.substr(0, split));
    // The shell reads names from the page's JSON text, so a name is always UTF-8.
    if (auto quoted = ozmira_shared::codec::write_text(request.command);
        !quoted || !ozmira_shared::codec::parse_value(*quoted))
        return -1;
    if (split != std::string_view::npos) {
        const std::string_view rest = input.substr(split + 1);
        if (input[split] == '\r') {
            request.raw_body = std::string(rest);
            request.headers = {{"x-file-name", std::string(rest.substr(0, 8))}};
        } else if (auto args = ozmira_shared::codec::parse_value(rest)) {
            request.args = std::move(*args);
        } else {
            return -1;  // not an invocation a page can make: keep it out of the corpus
        }
    }

    auto answers = std::make_shared<fz::Answers>();
    {
        ozmira_halvo::platform::shell::Responder responder(
            [answers](bool, std::string json) {
                // Every answer is JSON text the page can parse.
                if (!ozmira_shared::codec::parse_value(json)) {
                    std::fprintf(stderr, "an answer is no JSON: %s\n", json.c_str());
                    std::abort();
                }
                std::lock_guard lock(answers->mutex);
                answers->first = std::move(json);
                ++answers->count;
                answers->changed.notify_all();
            },
            std::string(fz::kDropped));
        fz::reg::dispatch_command(fz::kFuzzTable, fz::frame().app, std::move(request),
                                  std::move(responder));
    }
    std::unique_lock lock(answers->mutex);
    if (!answers->changed.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return answers->count > 0; })) {
        std::fprintf(stderr, "an invocation was never answered\n");
        std::abort();
    }
    // The responder's own answer when the last copy goes unanswered: the frame lost the call.
    if (answers->first == fz::kDropped) {
        std::fprintf(stderr, "an invocation ended without its answer\n");
        std::abort();
    }
    return 0;
}
