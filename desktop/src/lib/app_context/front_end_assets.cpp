/*
 * Looks up front-end files in the compiled-in table and decompresses them on request. A fetch
 * finds the entry by binary search, then decodes its slice of the blob, while list and hashes only
 * hand out views into the table.
 */
#include "lib/app_context/front_end_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace ozmira_halvo::lib::app_context {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) throw std::bad_alloc();
    std::string plain;
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    // This starting value only lets the loop run once; success, an error or a call for more input
    // ends it.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // Grows by the stored size each round: a typical file takes two or three.
        const std::size_t used = plain.size();
        // 1000 stored bytes add 4096 of room, since 3000 is less; 10000 add 30000.
        plain.resize(used + std::max<std::size_t>(4096, stored.size() * 3));
        std::size_t available_out = plain.size() - used;
        auto* next_out = reinterpret_cast<std::uint8_t*>(plain.data() + used);
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // Cuts the unwritten tail, so that the size is the count of decoded bytes and the next
        // round appends right there.
        plain.resize(plain.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early, holds garbage, or carries bytes after its end is no file of ours.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return plain;
}

const FrontendAssetEntry* FrontendAssetProvider::find(std::string_view path) const {
    const auto& files = table_.files;
    // Needs the files sorted by path. The search gives the first path not below the key, which may
    // be another file, hence the equality test.
    auto it = std::lower_bound(
        files.begin(), files.end(), path,
        [](const FrontendAssetEntry& entry, std::string_view key) { return entry.path < key; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> FrontendAssetProvider::fetch(std::string_view path) const {
    const FrontendAssetEntry* entry = find(path);
    if (entry == nullptr) return std::nullopt;
    return brotli_decompress({table_.blob + entry->offset, entry->size});
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>>
FrontendAssetProvider::list() const {
    std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
    out.reserve(table_.files.size());
    for (const auto& entry : table_.files)
        out.emplace_back(entry.path, std::span(table_.blob + entry.offset, entry.size));
    return out;
}

// A page without an entry still gets the script hashes.
std::vector<std::string_view> FrontendAssetProvider::hashes(std::string_view page_path) const {
    std::vector<std::string_view> out;
    for (const auto& page : table_.page_hashes) {
        if (page.path == page_path) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    }
    out.insert(out.end(), table_.script_hashes.begin(), table_.script_hashes.end());
    return out;
}

}  // namespace ozmira_halvo::lib::app_context
