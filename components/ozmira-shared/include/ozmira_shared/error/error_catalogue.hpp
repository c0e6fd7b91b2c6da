// The error code catalogue: every known code with its English message template and, for most
// codes, the action word the front end offers the user.
//
// Both programs hold the same catalogue, entry for entry and in the same order. The table is built
// once, on first use, and never changes afterwards, so lookups read it without a lock.
// `api_error_from_code` (error_handler.hpp) is the one reader the rest of the code should use.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ozmira_shared::error {

struct ErrorCatalogueEntry {
    std::string code;
    // May hold placeholders such as "{detail}", filled later by ApiError::with_field.
    std::string message_template;
    std::optional<std::string> action;
};

class ErrorCatalogue {
public:
    // Adds an entry at the end. A code added twice keeps its first entry; the catalogue never
    // holds a code twice.
    void add(std::string code, std::string message_template, std::optional<std::string> action);

    // Exact, byte-for-byte and case-sensitive: no trimming, prefix or area fall-back.
    const ErrorCatalogueEntry* find(std::string_view code) const noexcept;

    // The entries in the order in which they were added.
    std::span<const ErrorCatalogueEntry> entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }

private:
    std::vector<ErrorCatalogueEntry> entries_;
    // Code to position in entries_.
    std::map<std::string, std::size_t, std::less<>> index_;
};

// Builds a fresh catalogue with every entry in table order.
ErrorCatalogue build_error_catalogue();

// The process's catalogue: built by the first caller (concurrent first callers wait for that one
// build), immutable and never released afterwards.
const ErrorCatalogue& error_catalogue();

}  // namespace ozmira_shared::error
