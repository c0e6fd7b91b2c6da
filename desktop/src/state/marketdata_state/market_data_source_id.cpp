/*
 * Converts a source identity to its key string and back, reporting what is wrong through a Result
 * instead of throwing. The builder looks at the kind first, then at which optional parts are
 * present, and formats only once every required part is non-empty. The parser splits the key at
 * each colon and picks a form by the number of pieces together with the first one. Both directions
 * share the small error helpers, so a missing part carries the same code whichever way it is
 * found.
 */
#include "state/marketdata_state/market_data_source_id.hpp"

#include <fmt/format.h>

#include <vector>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::state::marketdata_state {

namespace {

using ozmira_shared::Err;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

ApiError source_id_error(const char* code, std::string_view message) {
    return api_error_from_code(code).with_message(message);
}

ApiError unknown_source_kind(std::string_view kind) {
    return source_id_error("MD3004",
                           fmt::format("unknown or invalid market data source kind '{}'", kind))
        .with_key("MD3004");
}

// Every piece between the ":" separators, empty ones kept ("window:" gives "window" and "").
std::vector<std::string_view> split_key(std::string_view key) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto colon = key.find(':');
        // Without a colon, `colon` is npos and substr yields the whole remainder as the last
        // piece. The return below must come before the prefix is removed, because npos + 1 wraps
        // to 0 and the loop would never end.
        pieces.push_back(key.substr(0, colon));
        if (colon == std::string_view::npos) return pieces;
        key.remove_prefix(colon + 1);
    }
}

}  // namespace

ozmira_shared::Result<std::string> market_data_source_id_from_dto(const MarketDataSourceId& id) {
    if (id.kind == MarketDataSourceType::task) {
        // The id is looked at before the name.
        if (!id.primary_id || id.primary_id->empty())
            return Err(source_id_error("MD3003", "task source id is missing task id"));
        if (id.source.empty())
            return Err(source_id_error("MD3003", "task source id is missing task name"));
        return fmt::format("task:{}:{}", id.source, *id.primary_id);
    }
    if (id.source.empty())
        return Err(source_id_error("MD3002", "window source id is missing window label"));
    if (!id.primary_id && !id.sub_id) return "window:" + id.source;
    // Both parts absent was answered above, so this catches exactly one of the two being set.
    if (!id.primary_id || !id.sub_id)
        return Err(source_id_error("MD3002",
                                   "window source id must include both dockview key and panel id"));
    if (id.primary_id->empty())
        return Err(source_id_error("MD3002", "window source id is missing dockview key"));
    if (id.sub_id->empty())
        return Err(source_id_error("MD3002", "window source id is missing panel id"));
    return fmt::format("window:{}:{}:{}", id.source, *id.primary_id, *id.sub_id);
}

ozmira_shared::Result<MarketDataSourceId> parse_market_data_source_id(std::string_view key) {
    // Splitting empty text gives one empty piece, which would otherwise end as the MD3004 error
    // for an unknown kind.
    if (key.empty()) return Err(source_id_error("MD3001", "empty market data source id provided"));
    const auto pieces = split_key(key);
    const std::string_view kind = pieces.front();
    // The non-empty test is part of choosing the form, so "window:" matches nothing and ends at
    // the MD3004 error below, not at MD3002. A label "a:b" builds "window:a:b", whose three pieces
    // fit no window form and end there too.
    if (pieces.size() == 2 && kind == "window" && !pieces[1].empty())
        return MarketDataSourceId{MarketDataSourceType::window, std::string(pieces[1]),
                                  std::nullopt, std::nullopt};
    if (pieces.size() == 3 && kind == "task") {
        // The name is looked at before the id.
        if (pieces[1].empty())
            return Err(source_id_error("MD3003", "task source id is missing task name"));
        if (pieces[2].empty())
            return Err(source_id_error("MD3003", "task source id is missing task id"));
        return MarketDataSourceId{MarketDataSourceType::task, std::string(pieces[1]),
                                  std::string(pieces[2]), std::nullopt};
    }
    if (pieces.size() == 4 && kind == "window") {
        if (pieces[1].empty())
            return Err(source_id_error("MD3002", "window source id is missing window label"));
        if (pieces[2].empty())
            return Err(source_id_error("MD3002", "window source id is missing dockview key"));
        if (pieces[3].empty())
            return Err(source_id_error("MD3002", "window source id is missing panel id"));
        return MarketDataSourceId{MarketDataSourceType::window, std::string(pieces[1]),
                                  std::string(pieces[2]), std::string(pieces[3])};
    }
    return Err(unknown_source_kind(kind));
}

}  // namespace ozmira_halvo::state::marketdata_state
