// Reading CQG's answers to a product preload: the symbol categories, then the symbols of each
// usable category as canonical products, and the products of all categories de-duplicated and
// ordered. Each reader takes one information report and the request it is waiting for; a request
// may be answered by several reports, the last marked complete. Pure: no lock, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/webapi/messages/information_report.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

namespace tessaro::adapters::cqg::services::session {

inline constexpr std::string_view kCqgProductListCode = "MD2113";

// A usable category: its id and name, trimmed.
struct CqgCategoryEntry {
    std::string id;
    std::string name;

    friend bool operator==(const CqgCategoryEntry&, const CqgCategoryEntry&) = default;
};

struct CqgCategoryListPage {
    std::vector<CqgCategoryEntry> categories;
    bool complete = true;  // the request's last report

    friend bool operator==(const CqgCategoryListPage&, const CqgCategoryListPage&) = default;
};

struct CqgProductListPage {
    std::vector<ozmira_shared::nats::nats_payload::Product> products;
    bool complete = true;

    friend bool operator==(const CqgProductListPage&, const CqgProductListPage&) = default;
};

// None for a report of another request, or one without the category list; an "MD2113" error for
// a failed request (status 100 and above: CQG's text as the message without key, else
// "MD2113.categoryListRequestFailed"); else the categories that are not deleted, belong to an
// exchange (id above 0), can filter, and have an id and a name.
std::optional<Result<CqgCategoryListPage>> read_cqg_category_list_report(
    const webapi::InformationReport& report, std::uint32_t request_id);

// The same for a category's symbols: one product per symbol with product metadata and a name,
// listed under `exchange_text`; a failure without CQG's text is
// "MD2113.productListRequestFailed" naming the exchange text.
std::optional<Result<CqgProductListPage>> read_cqg_product_list_report(
    const webapi::InformationReport& report, std::uint32_t request_id,
    std::string_view exchange_text);

// The first product of each "<exchange>\<product>" key, ordered by exchange then product name
// (bytes compared, a prefix first).
std::vector<ozmira_shared::nats::nats_payload::Product> collect_cqg_products(
    std::vector<ozmira_shared::nats::nats_payload::Product> products);

}  // namespace tessaro::adapters::cqg::services::session
