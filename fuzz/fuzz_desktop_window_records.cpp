// The readers of the window records on arbitrary bytes: the open-window request and the bootstrap
// context. No crash, leak or undefined behaviour; whatever reads writes and reads back to the same
// record. A request that reads becomes the window's options and its context: the context, when the
// conversion takes it, carries the request's label, parent and the workspace given, and writes and
// reads back to itself; a refused conversion says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/workspace_dm/window_dm.hpp"
#include "dtos/window_dtos/window_dto.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace codec = ozmira_shared::codec;
    namespace wd = ozmira_halvo::dtos::window_dtos;
    using ozmira_halvo::domain::workspace_dm::WindowContext;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::round_trip<wd::OpenWindowRequest>(text);
    fuzz::round_trip<WindowContext>(text);

    auto request = codec::read_text<wd::OpenWindowRequest>(text);
    if (!request) return 0;
    const auto options = wd::window_file_from_request(*request);
    if (options.label != request->label || options.z_index != 0 || options.always_on_top ||
        options.persist_workspace != request->persist_workspace) {
        std::abort();
    }
    auto context = wd::window_context_from_request(*request, "ws-fuzz");
    if (!context) {
        if (context.error().message.empty()) std::abort();
        return 0;
    }
    if (context->label != request->label || context->workspace_id != "ws-fuzz" ||
        context->parent_window != request->parent_window) {
        std::abort();
    }
    auto written = codec::write_text(*context);
    if (!written) std::abort();
    auto again = codec::read_text<WindowContext>(*written);
    if (!again || !(*again == *context)) std::abort();
    return 0;
}
