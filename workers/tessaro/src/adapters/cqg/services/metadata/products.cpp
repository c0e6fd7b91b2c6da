/*
 * Loads the CQG product catalogue in two stages, the category tree and then one product list per
 * kept root, over a websocket the session is using at the same time. Each stage sends a request
 * under a fresh id, then reads messages until a report for that id is complete or one fixed
 * deadline passes. Messages read on the way go through the session's handling before the preload
 * looks at them. Finished roots feed the category mapping, the session catalogue and a pending
 * list, which is published in batches as it fills. Everything runs in sequence on one coroutine,
 * so two preload requests are never open together.
 */
#include "adapters/cqg/services/metadata/products.hpp"

#include <array>
#include <utility>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/services/metadata/product_preload_filter.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/services/session/event_publication.hpp"
#include "adapters/cqg/services/session/product_readers.hpp"
#include "adapters/cqg/services/session/symbol_resolution.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::metadata {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace bounded_sink = infra::transport::bounded_sink;
namespace logging = ozmira_shared::utils::logging;
namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::api_error_with_detail;
using ozmira_shared::error::ApiError;
using ozmira_shared::utils::white_space::trim_white_space;
using Products = std::vector<payload::Product>;

// The category tree down to the product groups under each exchange.
constexpr std::uint32_t kCqgCategoryListDepth = 3;
// The symbols right under a root category: its products.
constexpr std::uint32_t kCqgProductListDepth = 1;

ApiError cqg_metadata_timed_out() {
    return api_error_from_code("MD2113")
        .with_message("CQG metadata request timed out")
        .with_key("MD2113.requestTimedOut");
}

ApiError cqg_metadata_closed(std::string message) {
    return api_error_from_code("MD2113").with_message(message).with_key("MD2113.websocketClosed");
}

// One client message as one binary websocket message through the bounded writer; MD2113 with
// "detail" when it cannot be encoded (nothing sent).
asio::awaitable<Result<void>> send_cqg_information_msg(const webapi::ClientMsg& message,
                                                       bounded_sink::WsSink& sink) {
    std::vector<std::byte> bytes;
    // An encoding failure returns before the sink is touched, so no partial message can reach the
    // websocket.
    if (auto encoded = webapi::encode_cqg_client_msg(message, bytes); !encoded)
        co_return Err(api_error_with_detail("MD2113", encoded.error().render()));
    // Built from pointer and length, because the encoded message is binary and may hold zero bytes
    // that would cut a C string short.
    bounded_sink::WsFrame frame{
        bounded_sink::WsFrame::Kind::binary,
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    co_return co_await bounded_sink::write_cqg_ws_frame_bounded(
        sink, std::move(frame), bounded_sink::CqgWriteClass::control);
}

void log_products(logging::Level level, std::string_view message,
                  const std::vector<logging::LogField>& fields) {
    logging::log_event(level, kCqgProductsTarget, message, fields);
}

// The list as a debug form shows it: ["CME", "cbot"], quotes and backslashes escaped.
std::string quoted_list_text(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) out += ", ";
        out += '"';
        for (char c : texts[i]) {
            // The test works byte by byte. In UTF-8 the bytes of a multi-byte character never
            // equal a quote or a backslash, so such names pass through whole; a"b comes out as
            // "a\"b".
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += ']';
    return out;
}

// CQG's user message ends the preload with its text as the message, without key or action.
ApiError cqg_product_user_message(const webapi::UserMessage& message) {
    ApiError error = api_error_from_code("MD2113");
    error.with_message(message.text);
    error.error_key.reset();
    return error;
}

// The next message of the preload's current request: waited for, handed to the session's own
// handling, and refused when it carries a user message.
asio::awaitable<Result<webapi::ServerMsg>> next_cqg_preload_msg(
    const contracts::CqgContractLoadSession& load, async::Clock::time_point deadline) {
    // The session's sink goes along because the wait may have to answer pings while it reads.
    auto message = co_await await_cqg_metadata_response(deadline, load.frames, load.session.sink);
    if (!message) co_return Err(std::move(message).error());
    // The symbol lists are the preload's alone (the session's handling never reads them): they
    // go around the handling's copy of the message instead of through it, which for a large
    // catalogue is most of the copying.
    std::vector<webapi::wire::Box<webapi::SymbolListReport>> lists;
    // One slot per report, in report order, including reports without a symbol list. The loop that
    // puts the lists back pairs them by index and depends on this.
    lists.reserve(message->information_reports.size());
    for (webapi::InformationReport& report : message->information_reports)
        lists.push_back(std::move(report.symbol_list_report));
    auto handled = co_await handle_cqg_msg_during_metadata_wait(*message, load.session);
    // Put back before the handler's result is checked and before the caller reads the message;
    // without this step the page readers would find no symbol lists in it.
    for (std::size_t i = 0; i < lists.size(); ++i)
        message->information_reports[i].symbol_list_report = std::move(lists[i]);
    if (!handled) co_return Err(std::move(handled).error());
    // Checked only after the session has handled the message, so prices or order statuses that
    // arrived together with a user message are not lost when the preload ends here.
    if (!message->user_messages.empty())
        co_return Err(cqg_product_user_message(message->user_messages.front()));
    co_return std::move(*message);
}

async::Clock::time_point cqg_preload_deadline(async::Clock& clock,
                                              std::chrono::nanoseconds timeout) {
    // The caller's nanoseconds are cast to the clock's own duration, which drops any fraction
    // finer than the clock's tick.
    return clock.now() + std::chrono::duration_cast<async::Clock::duration>(timeout);
}

std::vector<logging::LogField> session_fields(const contracts::CqgContractLoadSession& load) {
    return {{"broker_instance", std::string(load.session.broker_instance)},
            {"username", api::connection::cqg_quoted_username(load.session.username)}};
}

// Every category of the category list request, read report by report until a complete one.
asio::awaitable<Result<std::vector<session::CqgCategoryEntry>>> load_cqg_categories(
    const contracts::CqgContractLoadSession& load, std::chrono::nanoseconds timeout) {
    // The same id goes into the request and into the page reader below; it is how reports for
    // other requests are told apart.
    const std::uint32_t request_id = session::next_cqg_request_id(load.request_ids);
    webapi::ClientMsg request;
    webapi::InformationRequest& information = request.information_requests.emplace_back();
    information.id = request_id;
    information.symbol_category_list_request.emplace().field_2 = kCqgCategoryListDepth;
    auto sent = co_await send_cqg_information_msg(request, load.session.sink);
    if (!sent) co_return Err(std::move(sent).error());
    auto fields = session_fields(load);
    fields.push_back({"request_id", std::to_string(request_id)});
    log_products(logging::Level::Info, "CQG exchange category list request sent", fields);

    async::Clock& clock = async::clock_of(co_await asio::this_coro::executor);
    // Taken after the send has returned, so a slow write does not use up reply time. It is set
    // once for all pages: with a timeout of 10 s, a first page after 4 s leaves 6 s for the rest.
    const async::Clock::time_point deadline = cqg_preload_deadline(clock, timeout);
    std::vector<session::CqgCategoryEntry> categories;
    for (;;) {
        auto message = co_await next_cqg_preload_msg(load, deadline);
        if (!message) co_return Err(std::move(message).error());
        for (const webapi::InformationReport& report : message->information_reports) {
            // The result has two layers. An empty optional means the report does not belong to
            // this request and is skipped; a filled one holds either an error, which ends the
            // load, or a page.
            auto page = session::read_cqg_category_list_report(report, request_id);
            if (!page) continue;
            if (!*page) co_return Err(std::move(*page).error());
            for (session::CqgCategoryEntry& category : (*page)->categories)
                categories.push_back(std::move(category));
            // Returns from inside the report loop, so later reports in the same message are not
            // read for categories; the session's handling has already seen them. An incomplete
            // page just adds its rows and the wait goes on.
            if ((*page)->complete) co_return categories;
        }
    }
}

// The products of one root, read report by report until a complete one.
asio::awaitable<Result<Products>> load_cqg_root_products(
    const contracts::CqgContractLoadSession& load, const session::CqgCategoryEntry& root,
    std::chrono::nanoseconds timeout) {
    const std::uint32_t request_id = session::next_cqg_request_id(load.request_ids);
    // The root's id is the only category asked for, and the third field is left unset.
    const CqgSymbolListRequest request{{root.id}, kCqgProductListDepth, std::nullopt};
    auto sent = co_await send_cqg_metadata_request(request, load.session.sink, request_id);
    if (!sent) co_return Err(std::move(sent).error());
    auto fields = session_fields(load);
    fields.push_back({"request_id", std::to_string(request_id)});
    fields.push_back({"exchange", root.name});
    log_products(logging::Level::Info, "CQG product list request sent", fields);

    async::Clock& clock = async::clock_of(co_await asio::this_coro::executor);
    // Each root gets a full timeout of its own. With 5 roots and a timeout of 10 s, the waits for
    // replies can add up to about 60 s: 10 for the categories and 10 for each root.
    const async::Clock::time_point deadline = cqg_preload_deadline(clock, timeout);
    Products products;
    for (;;) {
        auto message = co_await next_cqg_preload_msg(load, deadline);
        if (!message) co_return Err(std::move(message).error());
        for (const webapi::InformationReport& report : message->information_reports) {
            // The root's name is passed in because the reader builds products from a report that
            // is matched by request id alone.
            auto page = session::read_cqg_product_list_report(report, request_id, root.name);
            if (!page) continue;
            if (!*page) co_return Err(std::move(*page).error());
            // Pages are appended as they come, duplicates included; the final collection step in
            // preload_cqg_products removes those.
            for (payload::Product& product : (*page)->products)
                products.push_back(std::move(product));
            if ((*page)->complete) co_return products;
        }
    }
}

// Each product of a root under its code: its category for the contract loads, itself for the
// session's catalogue (whose exchanges the contract recovery reads).
void record_cqg_root_products(const Products& products, const session::CqgCategoryEntry& root,
                              contracts::CqgProductCategoryMappings& mapping,
                              session::CqgProductsByKey& catalogue) {
    for (const payload::Product& product : products) {
        const std::string_view exchange = trim_white_space(product.exchange_name);
        const std::string_view name = trim_white_space(product.product_name);
        // A product lacking either half of its code cannot be keyed, so it is left out of the
        // mapping and the catalogue. It still stays in the list that is published and returned.
        if (exchange.empty() || name.empty()) continue;
        std::string code = payload::product_code(exchange, name);
        // Creates the entry when the code is new and otherwise changes the category alone, so
        // nodes an earlier contract load stored there remain. This must come before the next line,
        // which moves the code away.
        mapping[code].category_id = root.id;
        catalogue.insert_or_assign(std::move(code), product);
    }
}

}  // namespace

asio::awaitable<Result<void>> send_cqg_metadata_request(const CqgSymbolListRequest& request,
                                                        bounded_sink::WsSink& sink,
                                                        std::uint32_t request_id) {
    // Optional fields the caller left empty are copied as empty, so they stay absent from the
    // message.
    webapi::ClientMsg message;
    webapi::InformationRequest& information = message.information_requests.emplace_back();
    information.id = request_id;
    webapi::SymbolListRequest& list = information.symbol_list_request.emplace();
    list.field_1 = request.field_1;
    list.field_2 = request.field_2;
    list.field_3 = request.field_3;
    co_return co_await send_cqg_information_msg(message, sink);
}

asio::awaitable<Result<webapi::ServerMsg>> await_cqg_metadata_response(
    async::Clock::time_point deadline, async::Receiver<session::CqgSessionRead>& frames,
    bounded_sink::WsSink& sink) {
    async::Clock& clock = async::clock_of(co_await asio::this_coro::executor);
    for (;;) {
        // Tested on every pass, so a steady run of pings or text frames cannot keep the wait alive
        // past the deadline.
        if (clock.now() >= deadline) co_return Err(cqg_metadata_timed_out());
        auto item = co_await session::read_cqg_session_item_until(frames, deadline);
        // The item is unwrapped one layer at a time, and the order matters because each test
        // dereferences what the one before it proved: no item means the deadline passed, then
        // comes a read error, then the end of the stream, and only then a frame.
        if (!item) co_return Err(cqg_metadata_timed_out());
        if (!*item) co_return Err(api_error_with_detail("WS0002", item->error()));
        if (!**item)
            co_return Err(cqg_metadata_closed("CQG websocket closed during metadata request"));
        bounded_sink::WsFrame& frame = ***item;
        switch (frame.kind) {
            case bounded_sink::WsFrame::Kind::close:
                co_return Err(cqg_metadata_closed(frame.payload.empty()
                                                      ? "CQG WebAPI closed during metadata request"
                                                      : frame.payload));
            case bounded_sink::WsFrame::Kind::ping: {
                // The payload is copied unchanged, since a websocket pong has to carry the data of
                // the ping it answers. It is written in the keepalive class, unlike the requests,
                // which go out as control.
                bounded_sink::WsFrame pong{bounded_sink::WsFrame::Kind::pong, frame.payload};
                auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
                    sink, std::move(pong), bounded_sink::CqgWriteClass::keepalive);
                if (!written) co_return Err(std::move(written).error());
                // Inside the switch this continues the outer loop, so the next read still runs
                // against the same deadline.
                continue;
            }
            case bounded_sink::WsFrame::Kind::binary:
                // The decoding result is returned as it is: an undecodable frame ends the wait
                // with its error instead of being skipped.
                co_return session::decode_cqg_frame_payload(frame.payload);
            default:
                continue;
        }
    }
}

asio::awaitable<Result<void>> handle_cqg_msg_during_metadata_wait(
    const webapi::ServerMsg& message, session::CqgSessionRecord& session) {
    co_return co_await session::run_cqg_message_steps(session, message);
}

asio::awaitable<Result<Products>> preload_cqg_products(
    contracts::CqgContractLoadSession load, contracts::CqgProductCategoryMappings& mapping,
    std::vector<std::string> allowed_roots, std::chrono::nanoseconds timeout) {
    auto categories = co_await load_cqg_categories(load, timeout);
    if (!categories) co_return Err(std::move(categories).error());
    std::vector<RootEntry> entries;
    entries.reserve(categories->size());
    // The id goes first and the name second, because the filter matches the second text. Swapped,
    // the configured names would be compared with category ids.
    for (session::CqgCategoryEntry& category : *categories)
        entries.emplace_back(std::move(category.id), std::move(category.name));
    // Counted before the entries are moved into the filter; afterwards the vector's size would no
    // longer tell how many categories CQG listed.
    const std::size_t total = entries.size();
    std::vector<RootEntry> roots = filter_by_configured_names(std::move(entries), allowed_roots);
    auto fields = session_fields(load);
    fields.push_back({"total_exchange_categories", std::to_string(total)});
    fields.push_back({"exchange_categories_loaded", std::to_string(roots.size())});
    fields.push_back({"allowed_roots", quoted_list_text(allowed_roots)});
    log_products(logging::Level::Info, "CQG product preload exchange/category roots collected",
                 fields);

    // The subject is a reference into the session record and is read again after each suspension,
    // so the record must outlive the preload. The client pointer is copied once, here.
    const std::optional<std::string>& subject = load.session.subjects.product;
    const ozmira_shared::nats::nats_client::NatsClient* nats = load.session.nats;
    Products all;
    Products pending;
    for (const RootEntry& entry : roots) {
        const session::CqgCategoryEntry root{entry.first, entry.second};
        auto products = co_await load_cqg_root_products(load, root, timeout);
        // Ends the whole preload at the first root that fails. What earlier roots recorded in the
        // mapping and the catalogue stays there.
        if (!products) co_return Err(std::move(products).error());
        record_cqg_root_products(*products, root, mapping, load.session.caches.products);
        // Copied here and moved in the next statement. The order cannot be swapped, because the
        // move leaves the root's products without their texts.
        pending.insert(pending.end(), products->begin(), products->end());
        all.insert(all.end(), std::make_move_iterator(products->begin()),
                   std::make_move_iterator(products->end()));
        // Not final, so a remainder below a full batch waits for the next root: 250 pending
        // products send two batches of 100 and leave 50.
        co_await publish_cqg_product_batches(pending, subject, nats, false);
    }
    all = session::collect_cqg_products(std::move(all));
    // Works on the unpublished remainder alone; batches already sent went out in the order in
    // which CQG listed their products.
    pending = session::collect_cqg_products(std::move(pending));
    // Reached also when no root matched or nothing is left over; the final call then sends an
    // empty batch whose flag tells the receiver that the list has ended.
    co_await publish_cqg_product_batches(pending, subject, nats, true);
    auto done = session_fields(load);
    done.push_back({"loaded_products", std::to_string(all.size())});
    log_products(logging::Level::Info, "CQG product preload completed", done);
    co_return all;
}

asio::awaitable<void> publish_cqg_product_batches(
    Products& pending, const std::optional<std::string>& subject,
    const ozmira_shared::nats::nats_client::NatsClient* nats, bool final) {
    if (!subject || nats == nullptr) co_return;
    std::size_t taken = 0;
    // The subtraction cannot wrap, because the count taken grows by a batch only when at least
    // that many products remain.
    while (pending.size() - taken >= kCqgProductBatchSize) {
        // The batch is a copy, and the pending list is left unchanged throughout the loop, so the
        // offset stays valid across each suspension.
        const auto from = pending.begin() + static_cast<std::ptrdiff_t>(taken);
        payload::ProductBatchEvent batch{
            Products(from, from + static_cast<std::ptrdiff_t>(kCqgProductBatchSize)), false};
        taken += kCqgProductBatchSize;
        co_await publish_cqg_product_batch(std::move(batch), *subject, *nats);
    }
    // Removes all published products in one erase instead of one per batch, so the remainder is
    // shifted only once. When no full batch was taken, the range is empty and nothing changes.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!final) co_return;
    payload::ProductBatchEvent last{std::move(pending), true};
    // Emptied before the suspension below, so the caller's list no longer counts these products as
    // waiting.
    pending.clear();
    co_await publish_cqg_product_batch(std::move(last), *subject, *nats);
}

asio::awaitable<void> publish_cqg_product_batch(
    payload::ProductBatchEvent batch, std::string_view subject,
    const ozmira_shared::nats::nats_client::NatsClient& nats) {
    // The flag is tested as well as the size, because an empty complete batch still carries the
    // end mark.
    if (batch.products.empty() && !batch.is_complete) co_return;
    static constexpr session::CqgEventFailureLines kBatchLines{
        kCqgProductsTarget, "CQG product batch serialization failed",
        "CQG product batch publish failed"};
    const std::array<logging::LogField, 1> fields = {
        logging::LogField{"subject", std::string(subject)}};
    (void)session::publish_cqg_event({&nats, subject}, batch, kBatchLines, fields);
    co_return;
}

}  // namespace tessaro::adapters::cqg::services::metadata
