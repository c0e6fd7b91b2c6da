// Where each product of a CQG session sits in CQG's symbol tree, by canonical product code: the
// category the product preload found it under, and the root and outright security nodes a
// contract load found beneath. The session runtime owns the table for the session's life and
// lends it to one load at a time; nothing is locked.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace tessaro::adapters::cqg::domain::metadata {

// The product preload writes the category; a contract load writes the two ids once it has found
// them, and never removes one.
struct CqgProductCategoryMapping {
    std::optional<std::string> category_id;
    std::optional<std::string> product_root_id;
    std::optional<std::string> security_id;

    friend bool operator==(const CqgProductCategoryMapping&,
                           const CqgProductCategoryMapping&) = default;
};

// Keyed by canonical product code, exact match.
using CqgProductCategoryMappings = std::unordered_map<std::string, CqgProductCategoryMapping>;

}  // namespace tessaro::adapters::cqg::domain::metadata
