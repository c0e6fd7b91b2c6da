/*
 * Takes the trades out of CQG order statuses and sends them on as fills, with the session's order
 * and fill cache as the shared state. A message first retries the fills queued by earlier
 * failures, then walks its own statuses. A trade passes through mapping, completion from the order
 * snapshot, the check for a fill id, admission, caching and publication, in that order, and a
 * refusal at one stage ends its path. The snapshots must have been cached by the order path
 * beforehand, or a fill keeps what the mapping gave it. The log helpers change nothing in the
 * cache.
 */
#include "adapters/cqg/services/trades/trade_fills.hpp"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "adapters/cqg/domain/trades/trade_fill_dm.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::trades {

namespace {

namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::nats::nats_payload::Order;
using ozmira_shared::nats::nats_payload::TradeFill;
using ozmira_shared::utils::white_space::trim_white_space;

// First sends, retries and the contract path's republications share these lines, since they all go
// through publish_cqg_trade_fill.
constexpr session::CqgEventFailureLines kCqgFillPublishLines{
    kCqgTradeFillsTarget, "CQG trade-fill serialization failed", "CQG trade-fill publish failed"};

using TfFields = std::vector<logging::LogField>;

// Keeps the log target in one place, the same one fill_line_enabled asks about; the two must
// agree, or a line could be built and then filtered out.
void log_fill_line(logging::Level level, std::string_view message, const TfFields& fields) {
    logging::log_event(level, kCqgTradeFillsTarget, message, fields);
}

// Asked before a field list is built, because the lists copy strings and format numbers for single
// trades, work that is wasted when the level is off.
bool fill_line_enabled(logging::Level level) {
    return logging::log_enabled(level, kCqgTradeFillsTarget);
}

// An absent text and an empty one look the same in the log, unlike absent numbers, which print
// "None".
std::string tf_text(const std::optional<std::string>& value) {
    return value.value_or("");
}

// Tells an absent number from a zero: no value gives "None", a present 0 gives "0".
template <class T>
std::string tf_optional_number(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "None";
}

// Shows the quantity as significand and exponent without scaling it, so the log keeps a value that
// the mapping refused: significand 25 with exponent -1 reads "25e-1", which is 2.5 lots. A missing
// part counts as 0, so 5 without an exponent reads "5e0"; a missing quantity reads "None".
std::string decimal_text(const webapi::Trade& trade) {
    if (!trade.qty) return "None";
    return fmt::format("{}e{}", trade.qty->significand.value_or(0),
                       trade.qty->exponent.value_or(0));
}

// The status's fields that begin most lines.
TfFields status_fields(std::string_view broker_instance, const webapi::OrderStatus& status,
                       bool with_order_id = true) {
    TfFields fields = {{"broker_instance", std::string(broker_instance)},
                       {"account_id", std::to_string(status.account_id)},
                       {"chain_order_id", status.chain_order_id}};
    // The trade-date warning passes false and goes without the order id; the other callers keep
    // the default.
    if (with_order_id) fields.push_back({"order_id", status.order_id});
    return fields;
}

// Runs before the mapping, so a trade that is later refused or skipped as a duplicate still leaves
// its raw ids in the trace.
void trace_candidate(std::string_view broker_instance, const webapi::OrderStatus& status,
                     const webapi::TransactionStatus& transaction, const webapi::Trade& trade) {
    if (!fill_line_enabled(logging::Level::Trace)) return;
    TfFields fields = status_fields(broker_instance, status);
    fields.push_back({"exec_order_id", tf_text(status.exec_order_id)});
    fields.push_back({"trans_id", std::to_string(transaction.trans_id)});
    fields.push_back({"trans_status", std::to_string(transaction.status)});
    fields.push_back({"trade_id", trade.trade_id});
    fields.push_back({"trade_match_id", tf_text(trade.trade_match_id)});
    fields.push_back({"leg_execution_id", tf_text(trade.leg_execution_id)});
    fields.push_back({"trade_contract_id", std::to_string(trade.contract_id)});
    fields.push_back({"specific_contract_id", tf_optional_number(trade.specific_contract_id)});
    fields.push_back({"price_correct", fmt::format("{}", trade.price_correct)});
    fields.push_back({"qty", decimal_text(trade)});
    log_fill_line(logging::Level::Trace, "CQG trade-fill candidate received", fields);
}

// A refused mapping returns no fill, so the id for this line has to be read from the trade itself.
void warn_unusable_quantity(std::string_view broker_instance, const webapi::OrderStatus& status,
                            const webapi::Trade& trade) {
    if (!fill_line_enabled(logging::Level::Warn)) return;
    // Presence decides, not content: a match id that is present but empty is still chosen over the
    // leg execution id. Both branches are members of the same trade, so the reference binds
    // without a copy.
    const std::optional<std::string>& id =
        trade.trade_match_id ? trade.trade_match_id : trade.leg_execution_id;
    const TfFields fields = {{"broker_instance", std::string(broker_instance)},
                             {"account_id", std::to_string(status.account_id)},
                             {"order_id", status.order_id},
                             {"fill_id", std::string(trim_white_space(id.value_or("")))},
                             {"qty", decimal_text(trade)}};
    log_fill_line(logging::Level::Warn, "CQG trade-fill dropped: quantity is not a whole number",
                  fields);
}

// The prefix is four characters, the letters CQG and one backslash, the doubled one being the C++
// escape. "CQG\X" is a placeholder, "CQG" alone is not, and the comparison is case-sensitive.
bool is_placeholder_contract(std::string_view contract_id) {
    return contract_id.size() >= 4 && contract_id.substr(0, 4) == "CQG\\";
}

// The snapshot's contract members over the fill's, each only where the snapshot has one: a
// snapshot that never learnt a member must not erase what the mapping found. A snapshot taken
// while the contract was unknown (its id a placeholder, the other members split from it) knows
// less than a mapping that has the contract: the fill then keeps all of its own.
void hydrate_fill_from_snapshot(TradeFill& fill, const Order& snapshot) {
    // This leaves before the first copy, so the members never mix two sources. Snapshot "CQG\X"
    // against fill "ABC" changes nothing; snapshot "ABC" against fill "CQG\X" copies, and so do
    // two placeholders.
    if (is_placeholder_contract(snapshot.contract_id) && !is_placeholder_contract(fill.contract_id))
        return;
    // The contract id is a plain string, so empty stands for absent here, while the members below
    // are optionals.
    if (!snapshot.contract_id.empty()) fill.contract_id = snapshot.contract_id;
    if (snapshot.exchange_name) fill.exchange_name = snapshot.exchange_name;
    // The names differ across the two payloads: the order's contract_name goes into the fill's
    // product_name.
    if (snapshot.contract_name) fill.product_name = snapshot.contract_name;
    if (snapshot.contract_date) fill.contract_date = snapshot.contract_date;
    if (snapshot.broker_contract_symbol)
        fill.broker_contract_symbol = snapshot.broker_contract_symbol;
}

// Completes the fill where it can and never stops it: without a stable id or a snapshot it warns
// and returns, and the caller goes on with the mapped values.
void hydrate_candidate(std::string_view broker_instance,
                       const state::orders::CqgOrderFillCache& cache,
                       const webapi::OrderStatus& status,
                       const std::optional<std::string>& stable_id, TradeFill& fill) {
    // There is no stable id when the status carries no order or has an empty chain order id.
    if (!stable_id) {
        if (fill_line_enabled(logging::Level::Warn)) {
            TfFields fields = {{"broker_instance", std::string(broker_instance)},
                               {"fill_id", tf_text(fill.fill_id)},
                               {"chain_order_id", status.chain_order_id},
                               {"order_id", status.order_id}};
            log_fill_line(logging::Level::Warn,
                          "CQG trade-fill missing stable_client_order_id for contract-path "
                          "hydration",
                          fields);
        }
        return;
    }
    // The snapshot is found under the pair of client order id and trader account, so the fill's
    // account must equal the one the order was cached with; an absent account matches just an
    // absent one.
    const Order* snapshot =
        state::orders::lookup_cqg_fill_order(cache, *stable_id, fill.trader_account);
    if (snapshot == nullptr) {
        if (fill_line_enabled(logging::Level::Warn)) {
            TfFields fields = {{"broker_instance", std::string(broker_instance)},
                               {"stable_client_order_id", *stable_id},
                               {"fill_id", tf_text(fill.fill_id)},
                               {"chain_order_id", status.chain_order_id},
                               {"order_id", status.order_id}};
            log_fill_line(logging::Level::Warn,
                          "CQG trade-fill could not find cached order snapshot for contract-path "
                          "hydration",
                          fields);
        }
        return;
    }
    // Written before the copy and from the snapshot, so the line shows what the snapshot offers,
    // even when the placeholder rule then leaves the fill as it was.
    if (fill_line_enabled(logging::Level::Debug)) {
        TfFields fields = {{"broker_instance", std::string(broker_instance)},
                           {"stable_client_order_id", *stable_id},
                           {"fill_id", tf_text(fill.fill_id)},
                           {"copied_contract_id", snapshot->contract_id},
                           {"copied_exchange_name", tf_text(snapshot->exchange_name)},
                           {"copied_contract_name", tf_text(snapshot->contract_name)},
                           {"copied_contract_date", tf_text(snapshot->contract_date)}};
        log_fill_line(logging::Level::Debug,
                      "CQG trade-fill hydrated contract fields from cached order snapshot", fields);
    }
    hydrate_fill_from_snapshot(fill, *snapshot);
}

// The fill still goes out after this warning. The line gathers both dates, both timestamps and the
// session's base time as received, so a reader can see what the mapping had to work with.
void warn_without_trade_date(const CqgTradeFillInputs& inputs, const webapi::OrderStatus& status,
                             const webapi::TransactionStatus& transaction,
                             const webapi::Trade& trade, const TradeFill& fill) {
    if (!fill_line_enabled(logging::Level::Warn)) return;
    TfFields fields = status_fields(inputs.broker_instance, status, false);
    fields.push_back({"fill_id", tf_text(fill.fill_id)});
    fields.push_back({"trade_date", std::to_string(trade.trade_date)});
    fields.push_back({"statement_date", std::to_string(trade.statement_date)});
    fields.push_back({"trade_utc_seconds", std::to_string(trade.trade_utc_timestamp.seconds)});
    fields.push_back({"trade_utc_nanos", std::to_string(trade.trade_utc_timestamp.nanos)});
    fields.push_back(
        {"trans_utc_seconds", std::to_string(transaction.trans_utc_timestamp.seconds)});
    fields.push_back({"trans_utc_nanos", std::to_string(transaction.trans_utc_timestamp.nanos)});
    fields.push_back({"base_time_ms", tf_optional_number(inputs.base_time_ms)});
    log_fill_line(logging::Level::Warn, "CQG trade-fill mapped without trade_date", fields);
}

// Serves two lines: the duplicate skip passes false and stays with the ids, the publication line
// passes true and adds contract, price and quantity.
void debug_fill(std::string_view message, std::string_view broker_instance,
                const webapi::OrderStatus& status, std::string_view fill_event_id,
                const TradeFill& fill, bool published_line) {
    if (!fill_line_enabled(logging::Level::Debug)) return;
    TfFields fields = status_fields(broker_instance, status);
    fields.push_back({"fill_event_id", std::string(fill_event_id)});
    fields.push_back({"fill_id", tf_text(fill.fill_id)});
    fields.push_back({"broker_fill_id", tf_text(fill.broker_fill_id)});
    fields.push_back({"broker_order_id", tf_text(fill.broker_order_id)});
    if (published_line) {
        fields.push_back({"contract_id", fill.contract_id});
        fields.push_back({"price", fill.price ? fmt::format("{}", *fill.price) : "None"});
        fields.push_back({"qty", std::to_string(fill.qty)});
    }
    log_fill_line(logging::Level::Debug, message, fields);
}

// Marks the cached fill due again, once.
void mark_fill_due(state::orders::CqgOrderFillCache& cache, const std::string& key) {
    const auto cached = cache.fills.find(key);
    // The flag and the queue go together: a set flag means the key is queued already, and a second
    // entry for it would be redundant. A fill no longer in the cache has nothing left to send, so
    // its key is not queued.
    if (cached == cache.fills.end() || cached->second.publish_due) return;
    cached->second.publish_due = true;
    cache.due_fill_keys.push_back(key);
}

// The fills due from earlier failures, oldest first, each restamped as it is sent again; those
// not sent now stay due, in their place.
void publish_due_fills(const CqgTradeFillInputs& inputs, state::orders::CqgOrderFillCache& cache) {
    // Unsent keys are gathered apart, so one call tries each queued key once; pushing them back
    // onto the queue being emptied would keep the loop running for as long as publishing fails.
    // With A, B and C due and B alone sent, A and C remain, in that order.
    std::deque<std::string> still_due;
    while (!cache.due_fill_keys.empty()) {
        std::string key = std::move(cache.due_fill_keys.front());
        cache.due_fill_keys.pop_front();
        const auto cached = cache.fills.find(key);
        // A queued key does not keep its fill alive: the cache bound may have evicted it
        // meanwhile, and then the key is dropped here.
        if (cached == cache.fills.end() || !cached->second.publish_due) continue;
        // A reference, not a copy, so the new send time is also stored in the cached fill.
        TradeFill& fill = cached->second.fill;
        fill.latency.sent_to_nats_ms = inputs.clock.now_unix_ms();
        const auto outcome =
            publish_cqg_trade_fill(inputs.broker_instance, inputs.nats, inputs.fill_subject, fill);
        // Without a client or subject now it waits for a call that has them.
        if (outcome == session::CqgEventOutcome::published) {
            // The key has left the queue already, so clearing the flag lets a later failure queue
            // this fill again.
            cached->second.publish_due = false;
        } else {
            still_due.push_back(std::move(key));
        }
    }
    cache.due_fill_keys = std::move(still_due);
}

// Takes one trade through all stages. The order matters: whatever can refuse the trade comes
// before admission, and caching comes before publication.
void handle_trade(const CqgTradeFillInputs& inputs, state::orders::CqgOrderFillCache& cache,
                  const webapi::OrderStatus& status, const webapi::TransactionStatus& transaction,
                  const webapi::Trade& trade, const std::optional<std::string>& stable_id) {
    trace_candidate(inputs.broker_instance, status, transaction, trade);
    auto mapped =
        domain::trades::map_cqg_trade_fill(status, transaction, trade, inputs.base_time_ms,
                                           stable_id, inputs.contracts, inputs.accounts);
    // An unusable quantity is warned about; other refusals end here without a warning. Nothing has
    // been recorded yet, so a later report of the same trade starts afresh.
    if (!mapped) {
        if (mapped.error() == domain::trades::CqgFillRefusal::unusable_quantity)
            warn_unusable_quantity(inputs.broker_instance, status, trade);
        return;
    }
    TradeFill fill = std::move(*mapped);
    // The fill carries the same trimmed id that its event id is built from, so " 55 " is cached
    // and published as "55".
    if (fill.fill_id) fill.fill_id = std::string(trim_white_space(*fill.fill_id));
    hydrate_candidate(inputs.broker_instance, cache, status, stable_id, fill);
    if (!fill.trade_date) warn_without_trade_date(inputs, status, transaction, trade, fill);
    // Catches an absent id and one that was nothing but white space before the trim. Without this
    // check, such fills of one account would share the key "<account>:fill:" and count as
    // duplicates of each other.
    if (!fill.fill_id || fill.fill_id->empty()) {
        if (fill_line_enabled(logging::Level::Warn)) {
            TfFields fields = status_fields(inputs.broker_instance, status);
            fields.push_back({"trade_id", trade.trade_id});
            fields.push_back({"trade_match_id", tf_text(trade.trade_match_id)});
            fields.push_back({"leg_execution_id", tf_text(trade.leg_execution_id)});
            log_fill_line(logging::Level::Warn,
                          "CQG trade-fill candidate dropped because fill_event_id could not be "
                          "built",
                          fields);
        }
        return;
    }
    const std::string fill_event_id = cqg_fill_event_id(status.account_id, *fill.fill_id);
    // Admission records the id at once, so from here on a repeat of this trade is skipped, whether
    // or not the publication succeeds; a failed one is left to the due queue.
    if (!admit_cqg_fill_event_id(cache, fill_event_id)) {
        debug_fill("CQG trade-fill candidate skipped by dedupe", inputs.broker_instance, status,
                   fill_event_id, fill, false);
        return;
    }
    const std::uint32_t contract_id = domain::trades::cqg_trade_contract_id(status, trade);
    // Stamped before it is cached, so the cached copy and the published one carry the same send
    // time.
    fill.latency.sent_to_nats_ms = inputs.clock.now_unix_ms();
    // Must come before the publication: mark_fill_due looks the fill up in the cache and would
    // queue nothing if it were not there.
    state::orders::remember_cqg_fill(cache, fill_event_id, contract_id, fill);
    debug_fill("CQG trade-fill published", inputs.broker_instance, status, fill_event_id, fill,
               true);
    const auto outcome =
        publish_cqg_trade_fill(inputs.broker_instance, inputs.nats, inputs.fill_subject, fill);
    // A skipped outcome, with no client or subject, leaves the fill cached but not due; a failure
    // is what queues it.
    if (outcome == session::CqgEventOutcome::failed) mark_fill_due(cache, fill_event_id);
}

}  // namespace

// The account keeps equal fill ids of two accounts apart: account 7 with " 55 " gives "7:fill:55".
std::string cqg_fill_event_id(std::int32_t account_id, std::string_view fill_id) {
    return fmt::format("{}:fill:{}", account_id, trim_white_space(fill_id));
}

bool admit_cqg_fill_event_id(state::orders::CqgOrderFillCache& cache,
                             std::string_view fill_event_id) {
    const std::string_view id = trim_white_space(fill_event_id);
    if (id.empty()) return false;
    // The set answers whether an id is known, and the deque beside it remembers the order of
    // arrival; an id enters both or neither.
    if (!cache.seen_fill_keys.emplace(id).second) return false;
    cache.seen_fill_key_order.emplace_back(id);
    while (cache.seen_fill_key_order.size() > state::orders::kCqgFillCacheBound) {
        // Erased from the set first, while the front of the deque still holds the id. Once
        // dropped, an id counts as new if it comes again.
        cache.seen_fill_keys.erase(cache.seen_fill_key_order.front());
        cache.seen_fill_key_order.pop_front();
    }
    return true;
}

session::CqgEventOutcome publish_cqg_trade_fill(
    std::string_view broker_instance, const ozmira_shared::nats::nats_client::NatsClient* nats,
    std::optional<std::string_view> fill_subject, const TradeFill& fill) {
    // Decided before the fields are built; the caller can tell this from a failure by the outcome.
    if (nats == nullptr || !fill_subject) return session::CqgEventOutcome::skipped;
    const TfFields fields = {{"broker_instance", std::string(broker_instance)},
                             {"client_order_id", tf_text(fill.client_order_id)},
                             {"fill_id", tf_text(fill.fill_id)}};
    return session::publish_cqg_event({nats, fill_subject}, fill, kCqgFillPublishLines, fields);
}

void publish_cqg_trade_fills(const CqgTradeFillInputs& inputs,
                             state::orders::CqgOrderFillCache& cache,
                             const std::vector<webapi::OrderStatus>& order_statuses) {
    // Earlier fills go ahead of this message's own, and a message without any status still
    // triggers the retry.
    if (!cache.due_fill_keys.empty()) publish_due_fills(inputs, cache);
    for (const webapi::OrderStatus& status : order_statuses) {
        // Resolved once per status and shared by its trades. The call also stores the id for the
        // chain, so it has to run even when no transaction below holds a fill.
        const auto stable_id = state::orders::stable_cqg_client_order_id(cache, status);
        for (const webapi::TransactionStatus& transaction : status.transaction_statuses) {
            if (transaction.status != 11 && transaction.status != 13) continue;
            for (const webapi::Trade& trade : transaction.trades)
                handle_trade(inputs, cache, status, transaction, trade, stable_id);
        }
    }
}

}  // namespace tessaro::adapters::cqg::services::trades
