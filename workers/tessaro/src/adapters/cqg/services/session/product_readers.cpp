/*
 * Turns single CQG information reports into pages of categories or products, and merges the
 * collected products into one sorted list. Both readers test in the same order: the request id,
 * the failure status, then the presence of the list. An empty optional tells the caller that the
 * report does not answer its request, while a page with `complete` unset tells it to expect
 * further reports. Entries that cannot be used are dropped silently, so a valid page may be empty.
 */
#include "adapters/cqg/services/session/product_readers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;
using ozmira_shared::utils::white_space::trim_white_space;

constexpr std::uint32_t kCqgListFailureStatus = 100;

// CQG's own text stands as the message without a key; else the step's message and key.
ApiError product_list_failure(const webapi::InformationReport& report, std::string_view message,
                              std::string_view key) {
    ApiError error = api_error_from_code(kCqgProductListCode);
    if (report.text_message) return std::move(error).with_message(*report.text_message);
    return std::move(error).with_message(message).with_key(key);
}

// A missing `deleted` counts as not deleted, but a missing exchange id counts as 0 and so rules
// the category out.
bool usable_category(const webapi::SymbolCategory& category) {
    return !category.deleted.value_or(false) && category.exchange_id.value_or(0) > 0 &&
           category.can_filter;
}

}  // namespace

std::optional<Result<CqgCategoryListPage>> read_cqg_category_list_report(
    const webapi::InformationReport& report, std::uint32_t request_id) {
    if (report.id != request_id) return std::nullopt;
    // Tested before the list is looked for, because a failure without a list would otherwise read
    // as no answer and the caller would go on waiting.
    if (report.status_code >= kCqgListFailureStatus) {
        return Result<CqgCategoryListPage>(Err(product_list_failure(
            report, "CQG category list request failed", "MD2113.categoryListRequestFailed")));
    }
    if (!report.symbol_category_list_report) return std::nullopt;
    CqgCategoryListPage page;
    // A report without the flag counts as the last one, so a request answered by a single
    // unflagged report still ends.
    page.complete = report.is_report_complete.value_or(true);
    for (const webapi::SymbolCategory& category :
         report.symbol_category_list_report->symbol_categories) {
        if (!usable_category(category)) continue;
        // Trimming comes before the emptiness test, so a text of white space alone counts as
        // missing.
        const std::string_view id = trim_white_space(category.id);
        const std::string_view name = trim_white_space(category.name);
        if (id.empty() || name.empty()) continue;
        page.categories.push_back({std::string(id), std::string(name)});
    }
    return Result<CqgCategoryListPage>(std::move(page));
}

std::optional<Result<CqgProductListPage>> read_cqg_product_list_report(
    const webapi::InformationReport& report, std::uint32_t request_id,
    std::string_view exchange_text) {
    if (report.id != request_id) return std::nullopt;
    if (report.status_code >= kCqgListFailureStatus) {
        return Result<CqgProductListPage>(Err(product_list_failure(
            report, fmt::format("CQG product list request failed for '{}'", exchange_text),
            "MD2113.productListRequestFailed")));
    }
    if (!report.symbol_list_report) return std::nullopt;
    CqgProductListPage page;
    page.complete = report.is_report_complete.value_or(true);
    for (const webapi::Symbol& symbol : report.symbol_list_report->symbols) {
        if (!symbol.product_metadata) continue;
        const std::string_view name = trim_white_space(symbol.name);
        if (name.empty()) continue;
        payload::Product& product = page.products.emplace_back();
        product.exchange_name = exchange_text;
        product.product_name = name;
        product.gtc_enabled = true;
    }
    return Result<CqgProductListPage>(std::move(page));
}

std::vector<payload::Product> collect_cqg_products(std::vector<payload::Product> products) {
    std::vector<payload::Product> kept;
    kept.reserve(products.size());
    std::unordered_set<std::string> keys;
    keys.reserve(products.size());
    for (payload::Product& product : products) {
        // The key joins the two texts with a backslash, unescaped, as product codes do: two pairs
        // whose texts hold backslashes may meet in one key, and then the later one goes.
        std::string key = product.exchange_name;
        // For example, exchange "A\B" with product "C" and exchange "A" with product "B\C" both
        // give the key "A\B\C".
        key += '\\';
        key += product.product_name;
        // A product is moved only when its key is new. This runs before the sort, so among equal
        // keys the one that arrived first is kept.
        if (keys.insert(std::move(key)).second) kept.push_back(std::move(product));
    }
    // std::string compares its bytes as unsigned char, so multi-byte UTF-8 sorts by code point.
    std::sort(kept.begin(), kept.end(), [](const payload::Product& a, const payload::Product& b) {
        if (a.exchange_name != b.exchange_name) return a.exchange_name < b.exchange_name;
        return a.product_name < b.product_name;
    });
    return kept;
}

}  // namespace tessaro::adapters::cqg::services::session
