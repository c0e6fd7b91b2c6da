// Which exchange/category roots a CQG product preload asks product lists for: the configured root
// names, compared after trimming white space (the Unicode property, so a no-break space counts) and
// folding ASCII letters to lower case. No names, or only blank ones, keep every root.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessaro::adapters::cqg::services::metadata {

// One root: (first text, second text); only the second is matched.
using RootEntry = std::pair<std::string, std::string>;

// The entries whose second text matches one of `allowed_roots`, in the order they came and with
// their texts unchanged.
std::vector<RootEntry> filter_by_configured_names(std::vector<RootEntry> entries,
                                                  const std::vector<std::string>& allowed_roots);

}  // namespace tessaro::adapters::cqg::services::metadata
