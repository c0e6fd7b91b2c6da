/*
 * Filters category roots by name: the configured names and each entry's second text go through the
 * same normalising step, and the match is then exact.
 */
#include "adapters/cqg/services/metadata/product_preload_filter.hpp"

#include <algorithm>
#include <string_view>

#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::metadata {
namespace {

std::string normalised(std::string_view text) {
    std::string out(ozmira_shared::utils::white_space::trim_white_space(text));
    for (char& c : out) {
        // Only A to Z are folded, so the bytes of non-ASCII letters stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::vector<RootEntry> filter_by_configured_names(std::vector<RootEntry> entries,
                                                  const std::vector<std::string>& allowed_roots) {
    std::vector<std::string> names;
    names.reserve(allowed_roots.size());
    for (const std::string& name : allowed_roots) {
        // A blank name is dropped here, since it would otherwise match an entry whose text is
        // blank.
        if (std::string n = normalised(name); !n.empty()) names.push_back(std::move(n));
    }
    if (names.empty()) return entries;
    std::erase_if(entries, [&names](const RootEntry& entry) {
        return std::find(names.begin(), names.end(), normalised(entry.second)) == names.end();
    });
    return entries;
}

}  // namespace tessaro::adapters::cqg::services::metadata
