// The text rules of the own catalogue's ids and mappings, which its product and contract checks
// share. Texts are UTF-8; white space is the Unicode White_Space set, a control character one of
// U+0000..U+001F and U+007F..U+009F.
#pragma once

#include <string_view>

namespace ozmira_halvo::domain::metadata_dm {

// An adapter kind's name: not empty, only "a" to "z", "0" to "9" and "_".
bool catalog_adapter_type_valid(std::string_view adapter_type);

// A mapping's other texts: not empty, no white space at either end, no control character.
bool catalog_mapping_text_valid(std::string_view text);

// One part of a product or contract id: not empty, no white space, no control character, no "/".
bool catalog_id_part_valid(std::string_view part);

}  // namespace ozmira_halvo::domain::metadata_dm
