/*
 * Finds the contracts of a product by walking CQG's symbol tree: the category gives the product
 * root, the root gives the outright security, and the security gives the contract leaves. Each
 * step is one request followed by reading the session's frames until the matching reply is
 * complete. The root and security ids found on the way are written to the caller's mapping, so a
 * later load of the same product starts further down. An empty optional means the product could
 * not be located and was logged; an error means a request failed or the product code is malformed.
 * The preload runs this walk for one product after another.
 */
#include "adapters/cqg/services/metadata/contracts.hpp"

#include <utility>

#include "adapters/cqg/domain/metadata/contract_dm.hpp"
#include "adapters/cqg/services/metadata/products.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::metadata::contracts {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

// CQG reports a failed request with a status code from 100 up.
constexpr std::uint32_t kCqgContractFailureStatus = 100;

void log_contracts(logging::Level level, std::string_view message,
                   const std::vector<logging::LogField>& fields) {
    logging::log_event(level, kCqgContractsTarget, message, fields);
}

// Puts exactly these two fields first; request_cqg_symbol_list counts on that when it inserts the
// request id behind them.
std::vector<logging::LogField> contract_fields(const CqgContractLoadSession& load,
                                               std::string_view product_code) {
    return {{"broker_instance", std::string(load.session.broker_instance)},
            {"product_code", std::string(product_code)}};
}

// Writes names as they are between quotes, without escaping, for log lines only: two products give
// ["A", "B"], none gives [].
std::string product_list_text(const std::vector<std::string>& products) {
    std::string out = "[";
    for (std::size_t i = 0; i < products.size(); ++i) {
        if (i != 0) out += ", ";
        out += '"';
        out += products[i];
        out += '"';
    }
    out += ']';
    return out;
}

// This and the helpers below compare plain bytes, so the result does not depend on the locale and
// bytes outside ASCII are neither space, letter nor digit.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Returns a view into the caller's text, valid as long as that text; one made of spaces only gives
// an empty view.
std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

// Only the ASCII letters and digits, letters in upper case: "AG (Silver)" gives "AGSILVER".
std::string reduce_to_ascii_alnum(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (is_ascii_alnum(c)) out += ascii_upper(c);
    }
    return out;
}

// A root needs product metadata as well as the whole name; a node that merely has the right name
// is passed over. Unlike the security match, a longer name does not count here.
bool matches_product_root(const webapi::Symbol& symbol, std::string_view product_name) {
    return symbol.product_metadata.has_value() &&
           equals_ignoring_ascii_case(trim_ascii_space(symbol.name), product_name);
}

// CQG names an outright security node after the product, often with more after it, so its
// letters and digits beginning with the product's is a match too.
bool matches_security(const webapi::Symbol& symbol, std::string_view product_name) {
    if (equals_ignoring_ascii_case(trim_ascii_space(symbol.name), product_name)) return true;
    const std::string name = reduce_to_ascii_alnum(symbol.name);
    const std::string product = reduce_to_ascii_alnum(product_name);
    // Every text starts with an empty one, so without the check on product a name with no ASCII
    // letters or digits would match any security that has some.
    return !name.empty() && !product.empty() && name.starts_with(product);
}

// The product name of a canonical code: what lies between its first backslash and its second
// (or the end); none without a backslash.
std::optional<std::string_view> canonical_product_name(std::string_view product_code) {
    // For a code such as X\AG\Y the name is AG, and X\AG gives AG too, since a missing second
    // backslash takes the rest. The result is a view into product_code, which must outlive it.
    const std::size_t first = product_code.find('\\');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = product_code.substr(first + 1);
    return rest.substr(0, rest.find('\\'));
}

// CQG's own text replaces the message and the error key is cleared with it; only the fixed text
// below carries a key.
ApiError cqg_contract_failure(const webapi::InformationReport& report) {
    ApiError error = api_error_from_code("MD2114");
    if (report.text_message) {
        error.with_message(*report.text_message);
        error.error_key.reset();
        return error;
    }
    return std::move(error)
        .with_message("CQG contract list request failed")
        .with_key("MD2114.requestFailed");
}

// The text comes from CQG, so the key is cleared here as well.
ApiError cqg_contract_user_message(const webapi::UserMessage& message) {
    ApiError error = api_error_from_code("MD2114");
    error.with_message(message.text);
    error.error_key.reset();
    return error;
}

// The symbols of the reply to `request_id`, read message by message under one deadline; every
// message goes through the session's own handling before its reports are looked at.
asio::awaitable<Result<std::vector<webapi::Symbol>>> collect_cqg_symbol_list(
    CqgContractLoadSession load, std::uint32_t request_id,
    std::chrono::nanoseconds reply_deadline) {
    // The deadline is fixed once, before the first read. Messages that belong to other requests
    // use up the same time and do not extend it.
    async::Clock& clock = async::clock_of(co_await asio::this_coro::executor);
    const async::Clock::time_point deadline =
        clock.now() + std::chrono::duration_cast<async::Clock::duration>(reply_deadline);
    std::vector<webapi::Symbol> symbols;
    for (;;) {
        auto message =
            co_await await_cqg_metadata_response(deadline, load.frames, load.session.sink);
        if (!message) co_return Err(std::move(message).error());
        auto handled = co_await handle_cqg_msg_during_metadata_wait(*message, load.session);
        if (!handled) co_return Err(std::move(handled).error());
        // Any user message that arrives during the wait ends the load, whichever request it
        // concerns, and only the first one's text is reported.
        if (!message->user_messages.empty())
            co_return Err(cqg_contract_user_message(message->user_messages.front()));
        for (webapi::InformationReport& report : message->information_reports) {
            // Replies to other requests are passed over, for instance a late one to an earlier
            // request that has run out of time.
            if (report.id != request_id) continue;
            // Tested before the symbol list, so a failed report without a list ends the wait at
            // once instead of being skipped until the deadline.
            if (report.status_code >= kCqgContractFailureStatus)
                co_return Err(cqg_contract_failure(report));
            // A report without a list is skipped before its completion flag is read, so it does
            // not end the reply.
            if (!report.symbol_list_report) continue;
            for (webapi::Symbol& symbol : report.symbol_list_report->symbols)
                symbols.push_back(std::move(symbol));
            // A reply may come in several reports whose symbols add up in order of arrival. With
            // parts of 50 and 20 symbols, the first flagged false and the second true, the result
            // holds 70. A report without the flag counts as the last one.
            if (report.is_report_complete.value_or(true)) co_return symbols;
        }
    }
}

// One symbol list request of depth 1, its INFO line once it is written, and its reply's symbols.
asio::awaitable<Result<std::vector<webapi::Symbol>>> request_cqg_symbol_list(
    CqgContractLoadSession load, const CqgSymbolListRequest& asked, std::string_view sent_line,
    const std::vector<logging::LogField>& asked_fields, std::chrono::nanoseconds reply_deadline) {
    // A new id for each request is what lets the collector tell this reply from those of earlier
    // requests.
    const std::uint32_t request_id = session::next_cqg_request_id(load.request_ids);
    CqgSymbolListRequest request = asked;
    request.field_2 = 1;
    std::vector<logging::LogField> fields = asked_fields;
    auto sent = co_await send_cqg_metadata_request(request, load.session.sink, request_id);
    if (!sent) co_return Err(std::move(sent).error());
    // The id goes third, behind the broker instance and the product code, so the caller has to
    // pass at least those two fields.
    fields.insert(fields.begin() + 2, {"request_id", std::to_string(request_id)});
    log_contracts(logging::Level::Info, sent_line, fields);
    co_return co_await collect_cqg_symbol_list(load, request_id, reply_deadline);
}

}  // namespace

// Sends between one and three requests, each with the full reply_deadline for its reply: with 10
// seconds the replies alone may take up to 30. The product code is taken by value because the
// coroutine and the name view below need it across every wait.
asio::awaitable<Result<std::optional<CqgContracts>>> load_cqg_contract_list(
    CqgContractLoadSession load, CqgProductCategoryMappings& mapping, std::string product_code,
    std::chrono::nanoseconds reply_deadline) {
    const auto found = mapping.find(product_code);
    if (found == mapping.end()) {
        log_contracts(logging::Level::Warn, "CQG contract request missing product-category mapping",
                      contract_fields(load, product_code));
        co_return std::optional<CqgContracts>();
    }
    // A copy, because the table is the caller's and may change while this coroutine waits. The
    // tests of the stored ids below therefore see the entry as it was at the start.
    const CqgProductCategoryMapping entry = found->second;
    if (!entry.category_id) {
        log_contracts(logging::Level::Warn, "CQG contract request missing category id",
                      contract_fields(load, product_code));
        co_return std::optional<CqgContracts>();
    }
    // Read only after the mapping checks, so a malformed code that has no mapping gives the
    // warning and an empty result, not this error.
    const std::optional<std::string_view> product_name = canonical_product_name(product_code);
    if (!product_name) {
        co_return Err(api_error_from_code("MD2114")
                          .with_message("invalid canonical product code")
                          .with_key("MD2114.invalidCanonicalProductCode"));
    }
    const auto not_found = [&](std::string_view line) {
        auto fields = contract_fields(load, product_code);
        fields.push_back({"product_name", std::string(*product_name)});
        log_contracts(logging::Level::Warn, line, fields);
    };

    std::string root_id;
    // A known root id saves the first request.
    if (entry.product_root_id) {
        root_id = *entry.product_root_id;
    } else {
        auto fields = contract_fields(load, product_code);
        fields.push_back({"category_id", *entry.category_id});
        // Only this request names a category; the two below leave that list empty and give the id
        // of the node whose children are wanted.
        CqgSymbolListRequest request{{*entry.category_id}, std::nullopt, std::nullopt};
        auto roots = co_await request_cqg_symbol_list(
            load, request, "CQG product-root request sent for contract load", fields,
            reply_deadline);
        if (!roots) co_return Err(std::move(roots).error());
        // Points into the reply, so the id is copied out before the reply goes at the end of this
        // block. The first match in reply order wins.
        const webapi::Symbol* root = nullptr;
        for (const webapi::Symbol& symbol : *roots) {
            if (matches_product_root(symbol, *product_name)) {
                root = &symbol;
                break;
            }
        }
        if (root == nullptr) {
            not_found("CQG contract request could not find product root");
            co_return std::optional<CqgContracts>();
        }
        root_id = root->id;
        // Looks the entry up again instead of using the iterator from before the wait. The id is
        // stored at once, so if the security request then times out, the next load skips the root
        // request.
        mapping[product_code].product_root_id = root_id;
    }

    std::string security_id;
    // Independent of the root: with both ids known, only the leaf request is sent.
    if (entry.security_id) {
        security_id = *entry.security_id;
    } else {
        auto fields = contract_fields(load, product_code);
        fields.push_back({"product_root_id", root_id});
        CqgSymbolListRequest request{{}, std::nullopt, root_id};
        auto nodes = co_await request_cqg_symbol_list(
            load, request, "CQG security-node request sent for contract load", fields,
            reply_deadline);
        if (!nodes) co_return Err(std::move(nodes).error());
        // Here too the first match in reply order is taken, which matters because the security
        // test accepts longer names and several nodes may pass it.
        const webapi::Symbol* security = nullptr;
        for (const webapi::Symbol& symbol : *nodes) {
            if (matches_security(symbol, *product_name)) {
                security = &symbol;
                break;
            }
        }
        if (security == nullptr) {
            not_found("CQG contract request could not find outright security");
            co_return std::optional<CqgContracts>();
        }
        security_id = security->id;
        mapping[product_code].security_id = security_id;
    }

    auto fields = contract_fields(load, product_code);
    fields.push_back({"security_id", security_id});
    CqgSymbolListRequest request{{}, std::nullopt, security_id};
    auto leaves = co_await request_cqg_symbol_list(load, request, "CQG contract-leaf request sent",
                                                   fields, reply_deadline);
    if (!leaves) co_return Err(std::move(leaves).error());
    // A reply without usable leaves still gives a present value holding an empty list, unlike the
    // empty optional of a product that was not found.
    co_return std::optional<CqgContracts>(
        domain::metadata::map_cqg_contracts_to_canonical(product_code, *leaves));
}

// Products are loaded strictly in turn: the next request goes out only after the previous reply
// has been read to its end. The total wait grows with the number of products, up to three replies
// for each.
asio::awaitable<Result<CqgContractsByProductCode>> preload_cqg_contracts(
    CqgContractLoadSession load, CqgProductCategoryMappings& mapping,
    std::vector<std::string> requested_products, std::chrono::nanoseconds reply_deadline) {
    CqgContractsByProductCode loaded;
    if (requested_products.empty()) co_return loaded;
    const std::string broker_instance(load.session.broker_instance);
    const std::string requested = product_list_text(requested_products);
    log_contracts(logging::Level::Info, "CQG contract preload request started",
                  {{"broker_instance", broker_instance}, {"requested_products", requested}});
    for (const std::string& product_code : requested_products) {
        auto contracts =
            co_await load_cqg_contract_list(load, mapping, product_code, reply_deadline);
        // One failed product ends the preload, and the lists loaded so far are dropped with it.
        // The ids already written to the mapping stay, so a retry needs fewer requests.
        if (!contracts) co_return Err(std::move(contracts).error());
        // Products not found and products without contracts are both left out, so a caller sees
        // them only as missing keys.
        if (!*contracts || (*contracts)->empty()) continue;
        // A product requested twice is loaded twice and the later list replaces the earlier; it
        // counts once in resolved_products.
        loaded.insert_or_assign(product_code, std::move(**contracts));
    }
    log_contracts(logging::Level::Info, "CQG contract preload request completed",
                  {{"broker_instance", broker_instance},
                   {"requested_products", requested},
                   {"resolved_products", std::to_string(loaded.size())}});
    co_return loaded;
}

}  // namespace tessaro::adapters::cqg::services::metadata::contracts
