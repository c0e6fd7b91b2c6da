// The front end's files, compiled into the program Brotli-compressed (tools/embed_front_end), and
// the provider the shells serve pages from: nothing of the front end is read from disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ozmira_halvo::lib::app_context {

// One file: its path below the build output ("/index.html", "/assets/index-3f2a.js") and where its
// compressed bytes lie in the table's blob.
struct FrontendAssetEntry {
    std::string_view path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A page's own inline-content hashes.
struct FrontendPageHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;
};

// Data that lives as long as the program: the files sorted by path (byte order), the scripts'
// SHA-256 source expressions in upper-cased path order, and the page hashes (none here).
struct FrontendAssetTable {
    const unsigned char* blob = nullptr;
    std::span<const FrontendAssetEntry> files;
    std::span<const std::string_view> script_hashes;
    std::span<const FrontendPageHashes> page_hashes;
};

// The table the program was built with (the generated source linked into the program; tests that
// serve the real front end link it too).
FrontendAssetTable embedded_front_end();

class FrontendAssetProvider {
public:
    FrontendAssetProvider() = default;
    explicit FrontendAssetProvider(FrontendAssetTable table) : table_(table) {}

    // Nothing to prepare: the table is built when the program is.
    void set_up() {}
    // The plain bytes of the file at exactly `path` (case-sensitive), decompressed afresh into a
    // buffer of the caller's; nothing when there is no such file or its bytes do not decompress.
    // Any thread.
    std::optional<std::string> fetch(std::string_view path) const;
    // Every (path, stored bytes) pair, in path order.
    std::vector<std::pair<std::string_view, std::span<const unsigned char>>> list() const;
    // The page's own hashes, then every script's.
    std::vector<std::string_view> hashes(std::string_view page_path) const;

    const FrontendAssetTable& table() const { return table_; }

private:
    const FrontendAssetEntry* find(std::string_view path) const;

    FrontendAssetTable table_;
};

// Brotli-decoded bytes, or nothing when `stored` is not a whole Brotli stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored);

}  // namespace ozmira_halvo::lib::app_context
