// The log filter and the line format on arbitrary texts (the input's first line is the filter,
// the rest the message, a field and a span): no crash or undefined behaviour; a filter that parses
// is consistent (letting a level through lets every more severe one through); a plain line holds
// no control character at all, so no received text can forge a line or drive the terminal, and
// stays within the line limit; a debug-quoted value stays within its bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"

namespace {

namespace logging = ozmira_shared::utils::logging;
namespace text = ozmira_shared::utils::text;

bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string_view directives = input.substr(0, cut);
    const std::string_view rest =
        cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    if (auto filter = logging::LogFilter::parse(directives)) {
        if (filter->max_level() > 5) std::abort();
        for (std::string_view target :
             {std::string_view("a"), std::string_view("a::b"), rest.substr(0, 64)}) {
            bool allowed_before = true;
            for (auto level : {logging::Level::Error, logging::Level::Warn, logging::Level::Info,
                               logging::Level::Debug, logging::Level::Trace}) {
                const bool allowed = filter->enabled(level, target);
                if (allowed && !allowed_before) std::abort();
                if (allowed && static_cast<std::uint8_t>(level) > filter->max_level()) std::abort();
                allowed_before = allowed;
            }
        }
    }

    const std::string message(rest);
    const logging::LogField fields[] = {{message, message}};
    const logging::SpanRecord spans[] = {{message, {{message, message}}}};
    const std::string line =
        logging::format_line(std::chrono::system_clock::time_point{}, logging::Level::Info, spans,
                             message, fields, false);
    if (has_control(line)) std::abort();
    if (line.size() > logging::kLogLineLimit) std::abort();

    std::string quoted;
    text::append_debug_quoted(quoted, input);
    if (has_control(quoted)) std::abort();
    if (quoted.size() > text::kDebugQuoteLimit * 6 + 64) std::abort();
    return 0;
}
