// Hashed sets of views into catalogue records, for the checks that look every product source,
// contract source and id up once: a catalogue holds thousands of them and each check runs on
// every load, mutation and save. The views live as long as the records they point into.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <tuple>
#include <unordered_set>

namespace ozmira_halvo::domain::metadata_dm {

// A product source: adapter type, exchange and product name as the adapter reports them.
using ProductSourceView = std::tuple<std::string_view, std::string_view, std::string_view>;

struct CatalogViewHash {
    template <class... Views>
    std::size_t operator()(const std::tuple<Views...>& views) const noexcept {
        std::size_t seed = 0;
        std::apply(
            [&seed](const auto&... view) {
                ((seed ^= std::hash<std::string_view>{}(view) + 0x9e3779b97f4a7c15ULL +
                          (seed << 6) + (seed >> 2)),
                 ...);
            },
            views);
        return seed;
    }
    std::size_t operator()(std::string_view view) const noexcept {
        return std::hash<std::string_view>{}(view);
    }
};

using ProductSourceViewSet = std::unordered_set<ProductSourceView, CatalogViewHash>;
using CatalogIdViewSet = std::unordered_set<std::string_view, CatalogViewHash>;

}  // namespace ozmira_halvo::domain::metadata_dm
