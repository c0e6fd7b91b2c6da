// The back end writes the keys of some replies in PascalCase or with blanks and hyphens
// ("StrategyContracts", "Price Formula", "tick-size"); the shared records use snake_case. This is
// the one rule that rewrites such a key. Pure.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::adapters::vkm::infra::metadata {

// The key in snake_case: a run of separators (blank, "-", "_") becomes one "_" (none before the
// first written character); an ASCII capital right after an ASCII lower-case letter or digit, with
// no separator between, starts a new word; ASCII capitals are lowered; every other character is
// kept; "_" is removed at both ends. "STGroup" gives "stgroup" (no boundary inside a run of
// capitals), "order2Type" "order2_type", "a.b" stays "a.b".
std::string normalize_vkm_json_key(std::string_view key);

}  // namespace tessaro::adapters::vkm::infra::metadata
