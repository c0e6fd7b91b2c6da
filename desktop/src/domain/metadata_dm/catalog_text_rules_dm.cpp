/*
 * Decides whether adapter types, mapping texts and id parts may stand in the catalogue. Adapter
 * types are compared byte by byte; the other two rules share one UTF-8 walker and give it a
 * predicate that stops at the first refused code point. Nothing is kept between calls, so their
 * order does not matter.
 */
#include "domain/metadata_dm/catalog_text_rules_dm.hpp"

#include <cstddef>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::domain::metadata_dm {

namespace {

using ozmira_shared::utils::white_space::is_white_space;
using ozmira_shared::utils::white_space::trim_white_space;

bool catalog_control_code_point(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Calls `visit` with each code point of `text` until it returns false; a byte that starts no
// well-formed sequence is passed as itself (above every class the rules look for).
template <class Visit>
bool catalog_each_code_point(std::string_view text, Visit visit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t cp = lead;
        if (lead >= 0xC0 && lead < 0xE0) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            cp = lead & 0x07;
        }
        // A sequence cut off by the end of the text advances one byte and is passed as 0x110000,
        // one past the last Unicode code point. Without this test the loop below would read beyond
        // the view.
        if (length > 1) {
            if (i + length > text.size()) {
                length = 1;
                cp = 0x110000;
            } else {
                // Each following byte adds six low bits: 0xC2 0xA0 starts at 0x02 and becomes 0x02
                // << 6 | 0x20 = 0xA0, the no-break space.
                for (std::size_t k = 1; k < length; ++k)
                    cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        } else if (lead >= 0x80) {
            // Passed on unchanged, a stray byte such as 0x85 would count as the control character
            // U+0085.
            cp = 0x110000;
        }
        if (!visit(cp)) return false;
        i += length;
    }
    return true;
}

}  // namespace

bool catalog_adapter_type_valid(std::string_view adapter_type) {
    if (adapter_type.empty()) return false;
    for (char c : adapter_type)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool catalog_mapping_text_valid(std::string_view text) {
    if (text.empty() || trim_white_space(text).size() != text.size()) return false;
    return catalog_each_code_point(text,
                                   [](char32_t cp) { return !catalog_control_code_point(cp); });
}

bool catalog_id_part_valid(std::string_view part) {
    if (part.empty()) return false;
    return catalog_each_code_point(part, [](char32_t cp) {
        // Stricter than a mapping text, where inner white space passes: "a b" is accepted there
        // and refused here.
        return cp != '/' && !is_white_space(cp) && !catalog_control_code_point(cp);
    });
}

}  // namespace ozmira_halvo::domain::metadata_dm
