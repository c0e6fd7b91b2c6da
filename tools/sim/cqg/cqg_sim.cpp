#include "cqg_sim.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>

#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/net/byte_stream.hpp"

namespace ozmira_sim::cqg {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ozmira_shared::async::SteadyClock;
using ozmira_shared::net::ByteStream;

namespace {

constexpr std::string_view kSimKindNames[] = {"information_request",
                                              "trade_subscription",
                                              "order_request",
                                              "market_data_subscription",
                                              "logon",
                                              "logoff",
                                              "ping",
                                              "pong",
                                              "empty"};

// What the writer of a connection sends next.
struct SimFrameOut {
    enum class What { binary, text, ping, close, drop } what = What::binary;
    std::string payload;  // the frame's bytes, the ping's payload or the close reason
    std::optional<std::uint16_t> code;
};

// An order the play answered. CQG keeps a trading day's orders whichever connection placed them,
// so that a client logging on again reads them in its trade subscription's snapshot.
struct SimBookOrder {
    webapi::Order order;  // its terms as they stand: the last new order's or modify's
    webapi::Timestamp submitted;
    bool working = false;  // what a cancel or modify finds
    // The last status sent of it, and the fill and accepted-modify transactions of all that were
    // sent: the snapshot gives the order as it stood then, at its own times, with its fills and
    // the modifies that lead from the id it was placed under to its last request's.
    webapi::OrderStatus reported;
    std::vector<webapi::TransactionStatus> kept;
};

// The simulator's orders by their number n (order id "SIM-O-<n>"), numbered over all connections
// so that no two orders of a run share an id. The number is also the order's place in the play's
// outcomes, which therefore goes on across logons instead of starting again at each.
struct SimOrderBook {
    std::map<std::size_t, SimBookOrder> orders;
    std::size_t numbered = 0;
};

// One open websocket, touched on the simulator's thread only.
struct SimPeer {
    std::size_t index = 0;
    SimConnectionScript script;
    std::vector<std::size_t> used;  // matches per rule
    std::deque<SimFrameOut> out;
    std::optional<asio::steady_timer> wake;
    tcp::socket* socket = nullptr;
    bool silent = false;
    bool stop_reading = false;
    bool ended = false;
    void poke() {
        if (wake) wake->cancel();
    }
};

// A run of delayed deeds, cancelled when the simulator goes away.
struct SimPlay {
    asio::cancellation_signal signal;
};

}  // namespace

struct CqgSim::State {
    // First, so that it goes last: coroutine frames it destroys still hold peers and streams.
    asio::io_context io;
    SimOptions options;
    std::shared_ptr<SimClock> clock;
    std::shared_ptr<ozmira_shared::async::WallClock> wall_clock;
    SimAuthority certificates;
    std::optional<asio::ssl::context> tls;
    std::optional<tcp::acceptor> acceptor;
    std::uint16_t port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable logged;
    SimScenario scenario;
    std::vector<SimClientFrame> log;
    std::size_t connections = 0;
    std::size_t open = 0;

    // The simulator's thread only.
    std::vector<std::shared_ptr<SimPeer>> peers;
    SimOrderBook book;
    std::list<SimPlay> plays;
    bool closing = false;
    std::promise<void>* plays_ended = nullptr;  // fulfilled once the last play has ended
};

namespace {

using State = CqgSim::State;

void sim_put(SimPeer& peer, const SimDeed& deed) {
    if (peer.ended) return;
    if (std::holds_alternative<SimSilence>(deed)) {
        peer.silent = true;
        peer.out.clear();
        return;
    }
    if (std::holds_alternative<SimStopReading>(deed)) {
        peer.stop_reading = true;
        return;
    }
    // A silent peer still drops: a reset sends nothing.
    if (peer.silent && !std::holds_alternative<SimDrop>(deed)) return;
    SimFrameOut frame;
    if (const auto* send = std::get_if<SimSend>(&deed)) {
        std::vector<std::byte> bytes;
        // Fails only for a message beyond what a vector holds.
        if (!webapi::encode_cqg_server_msg(send->message, bytes)) return;
        frame.payload.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else if (const auto* raw = std::get_if<SimSendBytes>(&deed)) {
        frame.payload.assign(reinterpret_cast<const char*>(raw->bytes.data()), raw->bytes.size());
    } else if (const auto* text = std::get_if<SimSendText>(&deed)) {
        frame.what = SimFrameOut::What::text;
        frame.payload = text->text;
    } else if (const auto* ping = std::get_if<SimWsPing>(&deed)) {
        frame.what = SimFrameOut::What::ping;
        frame.payload = ping->payload;
    } else if (const auto* close = std::get_if<SimClose>(&deed)) {
        frame.what = SimFrameOut::What::close;
        frame.code = close->code;
        frame.payload = close->reason;
    } else {
        frame.what = SimFrameOut::What::drop;
    }
    peer.out.push_back(std::move(frame));
    peer.poke();
}

asio::awaitable<void> sim_play(State* st, std::weak_ptr<SimPeer> weak,
                               std::vector<SimAction> actions, SimTime start) {
    for (const auto& action : actions) {
        if (action.delay.count() > 0 && !co_await st->clock->wait_until(start + action.delay))
            co_return;  // the simulator is going away
        const auto peer = weak.lock();
        if (!peer) co_return;
        sim_put(*peer, action.deed);
    }
}

// Carries out `actions` from `start`: at once as far as they are due, the rest on a play of their
// own, so that a delay holds up neither the connection nor the next message.
void sim_start(State* st, const std::shared_ptr<SimPeer>& peer, std::vector<SimAction> actions,
               SimTime start) {
    std::size_t due = 0;
    while (due < actions.size() && actions[due].delay.count() <= 0)
        sim_put(*peer, actions[due++].deed);
    if (due == actions.size() || st->closing) return;
    actions.erase(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(due));
    auto play = st->plays.emplace(st->plays.end());
    asio::co_spawn(
        st->io, sim_play(st, std::weak_ptr<SimPeer>(peer), std::move(actions), start),
        asio::bind_cancellation_slot(play->signal.slot(), [st, play](const std::exception_ptr&) {
            st->plays.erase(play);
            if (st->closing && st->plays.empty()) st->plays_ended->set_value();
        }));
}

std::optional<std::size_t> sim_match(SimPeer& peer, const SimClientHead& head) {
    for (std::size_t i = 0; i < peer.script.rules.size(); ++i) {
        const auto& rule = peer.script.rules[i];
        if (rule.kind != head.kind) continue;
        if (rule.request_id && rule.request_id != head.request_id) continue;
        if (rule.times && peer.used[i] >= *rule.times) continue;
        ++peer.used[i];
        return i;
    }
    return std::nullopt;
}

// The node a symbol list or category list request asks for; none for another request.
std::optional<std::string> sim_tree_node(const webapi::InformationRequest& request) {
    if (request.symbol_list_request) {
        const webapi::SymbolListRequest& list = *request.symbol_list_request;
        return !list.field_1.empty() ? "category:" + list.field_1.front()
                                     : "parent:" + list.field_3.value_or("");
    }
    if (request.symbol_category_list_request) {
        const auto& parent = request.symbol_category_list_request->field_1;
        return parent ? "categories:" + *parent : std::string("categories");
    }
    return std::nullopt;
}

// The tree's answers to the symbol list and category list requests of `message`, in request
// order.
std::vector<SimAction> sim_tree_answers(const SimSymbolTree& tree,
                                        const webapi::ClientMsg& message) {
    std::vector<SimAction> out;
    for (const webapi::InformationRequest& request : message.information_requests) {
        const std::optional<std::string> node = sim_tree_node(request);
        if (!node) continue;
        const auto found = tree.find(*node);
        if (found == tree.end()) {
            SimSend send;
            webapi::InformationReport& report = send.message.information_reports.emplace_back();
            report.id = request.id;
            report.status_code = 104;
            report.text_message = "unknown symbol node " + *node;
            out.push_back({std::move(send), {}});
            continue;
        }
        const SimSymbolNode& entry = found->second;
        for (const webapi::ServerMsg& message_before : entry.before)
            out.push_back({SimSend{message_before}, {}});
        if (entry.quiet) continue;
        const bool categories = node->starts_with("categories");
        const std::size_t count = categories ? entry.categories.size() : entry.symbols.size();
        const std::size_t reports = std::max<std::size_t>(entry.reports, 1);
        for (std::size_t part = 0; part < reports; ++part) {
            SimSend send;
            webapi::InformationReport& report = send.message.information_reports.emplace_back();
            report.id = request.id;
            const bool last = part + 1 == reports;
            if (!last || !entry.last_unmarked) report.is_report_complete = last;
            // An even share per report, the remainder in the last.
            const std::size_t share = count / reports;
            const auto from = static_cast<std::ptrdiff_t>(part * share);
            const auto to = static_cast<std::ptrdiff_t>(last ? count : (part + 1) * share);
            if (categories) {
                report.symbol_category_list_report.emplace().symbol_categories.assign(
                    entry.categories.begin() + from, entry.categories.begin() + to);
            } else {
                report.symbol_list_report.emplace().symbols.assign(entry.symbols.begin() + from,
                                                                   entry.symbols.begin() + to);
            }
            out.push_back({std::move(send), {}});
        }
    }
    return out;
}

// The wall clock's instant, as CQG stamps its statuses, transactions and trades.
webapi::Timestamp sim_utc_now(const ozmira_shared::async::WallClock& wall) {
    const std::uint64_t ms = wall.now_unix_ms();
    return {static_cast<std::int64_t>(ms / 1000), static_cast<std::int32_t>(ms % 1000 * 1'000'000)};
}

// The UTC calendar day of `time` as YYYYMMDD.
std::int64_t sim_utc_day(const webapi::Timestamp& time) {
    using namespace std::chrono;
    const year_month_day day{floor<days>(sys_seconds{seconds{time.seconds}})};
    return static_cast<std::int64_t>(static_cast<int>(day.year())) * 10'000 +
           static_cast<std::int64_t>(static_cast<unsigned>(day.month())) * 100 +
           static_cast<unsigned>(day.day());
}

// A whole quantity as CQG writes it.
webapi::Decimal sim_quantity(std::int64_t lots) {
    return {lots, 0};
}

// The order's quantity in lots: its decimal quantity, else its whole one.
std::int64_t sim_lots(const webapi::Order& order) {
    if (order.qty && order.qty->significand) {
        std::int64_t lots = *order.qty->significand;
        for (std::int32_t e = order.qty->exponent.value_or(0); e > 0; --e) lots *= 10;
        for (std::int32_t e = order.qty->exponent.value_or(0); e < 0; ++e) lots /= 10;
        return lots;
    }
    return order.uint32_qty.value_or(0);
}

// Order `n`'s status `status`, submitted at `submitted`, stamped `now`, with `filled` of its lots
// filled and the rest remaining while it works (none once it is filled or cancelled).
webapi::OrderStatus sim_order_status(const webapi::Order& order, std::size_t n,
                                     std::uint32_t status, const webapi::Timestamp& submitted,
                                     const webapi::Timestamp& now, std::int64_t filled = 0) {
    webapi::OrderStatus out;
    out.status = status;
    out.order_id = "SIM-O-" + std::to_string(n);
    out.chain_order_id = "SIM-CH-" + std::to_string(n);
    out.account_id = order.account_id;
    out.entered_by_user = "sim";
    out.status_utc_timestamp = now;
    out.submission_utc_timestamp = submitted;
    const bool done = status == 7 || status == 8;  // cancelled, filled
    out.fill_qty.get_or_emplace() = sim_quantity(filled);
    out.remaining_qty.get_or_emplace() = sim_quantity(done ? 0 : sim_lots(order) - filled);
    out.order.get_or_emplace() = order;
    return out;
}

webapi::TransactionStatus sim_transaction(const webapi::Order& order, std::uint32_t status,
                                          std::uint64_t trans_id, const webapi::Timestamp& now) {
    webapi::TransactionStatus out;
    out.status = status;
    out.trans_id = trans_id;
    out.trans_utc_timestamp = now;
    out.cl_order_id = order.cl_order_id;
    return out;
}

// An order request reject of the play under `request_id`.
SimAction sim_order_reject(const SimOrderPlay& play, std::uint32_t request_id, std::string text) {
    SimSend send;
    webapi::OrderRequestReject& reject = send.message.order_request_rejects.emplace_back();
    reject.request_id = request_id;
    reject.reject_code = play.reject_code;
    reject.text_message = std::move(text);
    return {std::move(send), {}};
}

// Whether a snapshot carries `transaction` beside the order's last: a fill (11) or an accepted
// modify (9).
bool sim_snapshot_keeps(const webapi::TransactionStatus& transaction) {
    return transaction.status == 11 || transaction.status == 9;
}

// `status` sent of `held`, kept as the order's last, and its fills and accepted modifies kept
// with it.
SimAction sim_sent(SimBookOrder& held, webapi::OrderStatus status) {
    for (const webapi::TransactionStatus& transaction : status.transaction_statuses)
        if (sim_snapshot_keeps(transaction)) held.kept.push_back(transaction);
    held.reported = status;
    SimSend send;
    send.message.order_statuses.push_back(std::move(status));
    return {std::move(send), {}};
}

// One order status of order `n` in `status`, with one transaction `transaction` (trans id
// `trans_id`) of the request `cl_order_id` (replacing `orig_cl_order_id`).
SimAction sim_order_step(SimBookOrder& held, std::size_t n, std::uint32_t status,
                         std::uint32_t transaction, std::uint64_t trans_id,
                         const std::string& cl_order_id, const std::string& orig_cl_order_id,
                         const webapi::Timestamp& now) {
    webapi::OrderStatus reported = sim_order_status(held.order, n, status, held.submitted, now);
    webapi::TransactionStatus& step = reported.transaction_statuses.emplace_back(
        sim_transaction(held.order, transaction, trans_id, now));
    step.cl_order_id = cl_order_id;
    step.orig_cl_order_id = orig_cl_order_id;
    return sim_sent(held, std::move(reported));
}

// The working order of the book that `order_id` names for `account_id`, with its number; none for
// any other id, an order of another account or one that no longer works.
std::optional<std::pair<SimBookOrder*, std::size_t>> sim_working_order(SimOrderBook& book,
                                                                       std::string_view order_id,
                                                                       std::int32_t account_id) {
    constexpr std::string_view prefix = "SIM-O-";
    if (!order_id.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = order_id.substr(prefix.size());
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() ||
        std::to_string(n) != digits)  // "SIM-O-01" is no order's id
        return std::nullopt;
    const auto found = book.orders.find(n);
    if (found == book.orders.end() || !found->second.working ||
        found->second.order.account_id != account_id)
        return std::nullopt;
    return std::pair(&found->second, n);
}

// A cancel of a working order: "in cancel" (transaction 5), then cancelled (order status 7,
// transaction 6 acknowledging the cancel); the order no longer works. Any other order's cancel
// is refused with the play's reject code.
void sim_cancel_answers(const SimOrderPlay& play, SimOrderBook& book,
                        const webapi::OrderRequest& request, const webapi::Timestamp& now,
                        std::vector<SimAction>& out) {
    const webapi::CancelOrder& cancel = *request.cancel_order;
    const auto found = sim_working_order(book, cancel.order_id, cancel.account_id);
    if (!found) {
        out.push_back(sim_order_reject(play, request.request_id,
                                       "order " + cancel.order_id + " is not working"));
        return;
    }
    auto [held, n] = *found;
    held->working = false;
    held->order.cl_order_id = cancel.cl_order_id;
    out.push_back(
        sim_order_step(*held, n, 5, 5, 4, cancel.cl_order_id, cancel.orig_cl_order_id, now));
    out.push_back(
        sim_order_step(*held, n, 7, 6, 5, cancel.cl_order_id, cancel.orig_cl_order_id, now));
}

// A modify of a working order: "in modify" (order status 6, transaction 8), then working again
// (order status 3, transaction 9 acknowledging the modify) with the prices and quantity the
// modify names. Any other order's modify is refused with the play's reject code.
void sim_modify_answers(const SimOrderPlay& play, SimOrderBook& book,
                        const webapi::OrderRequest& request, const webapi::Timestamp& now,
                        std::vector<SimAction>& out) {
    const webapi::ModifyOrder& modify = *request.modify_order;
    const auto found = sim_working_order(book, modify.order_id, modify.account_id);
    if (!found) {
        out.push_back(sim_order_reject(play, request.request_id,
                                       "order " + modify.order_id + " is not working"));
        return;
    }
    auto [held, n] = *found;
    out.push_back(
        sim_order_step(*held, n, 6, 8, 6, modify.cl_order_id, modify.orig_cl_order_id, now));
    webapi::Order& order = held->order;
    if (modify.scaled_limit_price) order.scaled_limit_price = modify.scaled_limit_price;
    if (modify.scaled_stop_price) order.scaled_stop_price = modify.scaled_stop_price;
    if (modify.qty) order.qty.get_or_emplace() = *modify.qty;
    order.cl_order_id = modify.cl_order_id;
    out.push_back(
        sim_order_step(*held, n, 3, 9, 7, modify.cl_order_id, modify.orig_cl_order_id, now));
}

// Whether the connection's script knows contract `id`: its contract metadata or a symbol it
// resolves to it.
bool sim_knows_contract(const SimConnectionScript& script, std::uint32_t id) {
    if (script.contract_metadata && script.contract_metadata->contains(id)) return true;
    return script.symbol_resolutions &&
           std::any_of(script.symbol_resolutions->begin(), script.symbol_resolutions->end(),
                       [id](const auto& known) { return known.second.contract_id == id; });
}

// The play's answers to the order requests of `message` on a connection playing `script`, in
// request order.
std::vector<SimAction> sim_order_answers(const SimOrderPlay& play,
                                         const SimConnectionScript& script, SimOrderBook& book,
                                         const webapi::ClientMsg& message,
                                         const webapi::Timestamp& now) {
    std::vector<SimAction> out;
    for (const webapi::OrderRequest& request : message.order_requests) {
        if (request.cancel_order) sim_cancel_answers(play, book, request, now, out);
        if (request.modify_order) sim_modify_answers(play, book, request, now, out);
        if (!request.new_order) continue;
        const webapi::Order& order = request.new_order->order;
        // A broker refuses an order for a contract it does not know.
        if (!sim_knows_contract(script, order.contract_id)) {
            out.push_back(sim_order_reject(
                play, request.request_id, "unknown contract " + std::to_string(order.contract_id)));
            continue;
        }
        const std::size_t n = book.numbered++;
        const SimOrderOutcome outcome = play.outcomes.empty()
                                            ? SimOrderOutcome::work
                                            : play.outcomes[std::min(n, play.outcomes.size() - 1)];
        if (outcome == SimOrderOutcome::reject) {
            out.push_back(sim_order_reject(play, request.request_id, play.reject_text));
            continue;
        }
        SimBookOrder& held = book.orders[n];
        held.order = order;
        held.submitted = now;
        webapi::OrderStatus sent = sim_order_status(order, n, 1, now, now);
        sent.transaction_statuses.push_back(sim_transaction(order, 1, 1, now));
        out.push_back(sim_sent(held, std::move(sent)));
        webapi::OrderStatus acknowledged = sim_order_status(order, n, 3, now, now);
        acknowledged.transaction_statuses.push_back(sim_transaction(order, 3, 2, now));
        out.push_back(sim_sent(held, std::move(acknowledged)));
        if (outcome != SimOrderOutcome::fill) {
            held.working = true;
            continue;
        }
        webapi::OrderStatus done = sim_order_status(order, n, 8, now, now, sim_lots(order));
        done.fill_cnt = 1;
        if (order.qty) done.fill_qty.get_or_emplace() = *order.qty;
        webapi::TransactionStatus& fill =
            done.transaction_statuses.emplace_back(sim_transaction(order, 11, 3, now));
        webapi::Trade& trade = fill.trades.emplace_back();
        trade.trade_id = "SIM-T-" + std::to_string(n);
        trade.trade_match_id = "SIM-M-" + std::to_string(n);
        trade.contract_id = order.contract_id;
        trade.trade_date = play.trade_date.value_or(sim_utc_day(fill.trans_utc_timestamp));
        trade.trade_utc_timestamp = fill.trans_utc_timestamp;
        trade.scaled_price = order.scaled_limit_price.value_or(0);
        trade.price_correct = static_cast<double>(trade.scaled_price) * play.price_scale;
        trade.side = order.side.value_or(1);
        if (order.qty) trade.qty.get_or_emplace() = *order.qty;
        if (order.uint32_qty) trade.uint32_qty = order.uint32_qty;
        // One trade of the whole order: its price is the order's average fill price.
        done.scaled_avg_fill_price = trade.scaled_price;
        done.avg_fill_price_correct = trade.price_correct;
        out.push_back(sim_sent(held, std::move(done)));
    }
    return out;
}

// The metadata of contract `id` that the connection's script holds: its contract metadata, else
// the symbol resolution that resolves to it; none when it holds neither.
const webapi::ContractMetadata* sim_contract_metadata(const SimConnectionScript& script,
                                                      std::uint32_t id) {
    if (script.contract_metadata)
        if (const auto found = script.contract_metadata->find(id);
            found != script.contract_metadata->end())
            return &found->second;
    if (!script.symbol_resolutions) return nullptr;
    for (const auto& [symbol, metadata] : *script.symbol_resolutions)
        if (metadata.contract_id == id) return &metadata;
    return nullptr;
}

// The trade subscriptions of `message` to the orders scope (1), answered as CQG answers them: the
// subscription's status (success), then its snapshot, every order of the book of the accounts it
// names (all of them when it names none) as its last status stood, at that status's own times,
// with the order's fills, its accepted modifies and its last transaction, then the snapshot's
// completion. A client that
// has just logged on knows none of the orders' contracts, so each status carries its contract's
// metadata where the script holds it. An unsubscribe, or a subscription to other scopes only, is
// answered by nothing.
std::vector<SimAction> sim_trade_subscription_answers(const SimConnectionScript& script,
                                                      const SimOrderBook& book,
                                                      const webapi::ClientMsg& message) {
    std::vector<SimAction> out;
    for (const webapi::TradeSubscription& subscription : message.trade_subscriptions) {
        const auto& scopes = subscription.subscription_scopes;
        if (!subscription.subscribe || std::find(scopes.begin(), scopes.end(), 1U) == scopes.end())
            continue;
        const auto& accounts = subscription.account_ids;
        SimSend send;
        webapi::ServerMsg& answer = send.message;
        answer.trade_subscription_statuses.emplace_back().id = subscription.id;
        for (const auto& [n, held] : book.orders) {
            const auto account = static_cast<std::uint32_t>(held.order.account_id);
            if (!accounts.empty() &&
                std::find(accounts.begin(), accounts.end(), account) == accounts.end())
                continue;
            webapi::OrderStatus& status = answer.order_statuses.emplace_back(held.reported);
            status.subscription_ids = {subscription.id};
            status.is_snapshot = true;
            status.transaction_statuses = held.kept;
            for (const webapi::TransactionStatus& last : held.reported.transaction_statuses)
                if (!sim_snapshot_keeps(last)) status.transaction_statuses.push_back(last);
            if (const auto* metadata = sim_contract_metadata(script, held.order.contract_id))
                status.contract_metadata = {*metadata};
        }
        webapi::TradeSnapshotCompletion& completion =
            answer.trade_snapshot_completions.emplace_back();
        completion.subscription_id = subscription.id;
        completion.subscription_scopes = {1};
        out.push_back({std::move(send), {}});
    }
    return out;
}

// The answers to the symbol resolution requests of `message`, in request order.
std::vector<SimAction> sim_resolution_answers(const SimSymbolResolutions& known,
                                              const webapi::ClientMsg& message) {
    std::vector<SimAction> out;
    for (const webapi::InformationRequest& request : message.information_requests) {
        if (!request.symbol_resolution_request) continue;
        const std::string symbol = request.symbol_resolution_request->symbol.value_or("");
        SimSend send;
        webapi::InformationReport& report = send.message.information_reports.emplace_back();
        report.id = request.id;
        const auto found = known.find(symbol);
        if (found == known.end()) {
            report.status_code = 104;
            report.text_message = "unknown symbol " + symbol;
        } else {
            report.status_code = 0;
            report.symbol_resolution_report.emplace().contract_metadata = found->second;
        }
        out.push_back({std::move(send), {}});
    }
    return out;
}

// The answers to the contract metadata requests of `message`, in request order.
std::vector<SimAction> sim_metadata_answers(const SimContractMetadata& known,
                                            const webapi::ClientMsg& message) {
    std::vector<SimAction> out;
    for (const webapi::InformationRequest& request : message.information_requests) {
        if (!request.contract_metadata_request) continue;
        const std::uint32_t contract_id = request.contract_metadata_request->contract_id;
        SimSend send;
        webapi::InformationReport& report = send.message.information_reports.emplace_back();
        report.id = request.id;
        const auto found = known.find(contract_id);
        if (found == known.end()) {
            report.status_code = 104;
            report.text_message = "unknown contract " + std::to_string(contract_id);
        } else {
            report.status_code = 0;
            report.contract_metadata_report.emplace().contract_metadata.emplace() = found->second;
        }
        out.push_back({std::move(send), {}});
    }
    return out;
}

template <class Ws>
asio::awaitable<void> sim_reader(State* st, std::shared_ptr<SimPeer> peer, Ws& ws) {
    for (;;) {
        if (peer->stop_reading) {
            asio::steady_timer forever(co_await asio::this_coro::executor,
                                       asio::steady_timer::time_point::max());
            co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        beast::flat_buffer buffer;
        auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        SimClientFrame frame;
        frame.connection = peer->index;
        frame.arrived = st->clock->now();
        frame.binary = ws.got_binary();
        const auto* data = static_cast<const std::byte*>(buffer.data().data());
        frame.bytes.assign(data, data + size);
        if (!frame.binary) {
            frame.error = "a text frame";
        } else if (auto decoded = webapi::decode_cqg_client_msg(frame.bytes)) {
            frame.message = std::move(*decoded);
        } else {
            frame.error = decoded.error().render();
        }
        if (frame.message && !peer->silent) {
            frame.rule = sim_match(*peer, sim_client_head(*frame.message));
            if (frame.rule) {
                sim_start(st, peer, peer->script.rules[*frame.rule].answers, frame.arrived);
            } else {
                std::vector<SimAction> answers;
                if (peer->script.symbol_tree)
                    answers = sim_tree_answers(*peer->script.symbol_tree, *frame.message);
                if (peer->script.symbol_resolutions) {
                    auto resolved =
                        sim_resolution_answers(*peer->script.symbol_resolutions, *frame.message);
                    std::move(resolved.begin(), resolved.end(), std::back_inserter(answers));
                }
                if (peer->script.contract_metadata) {
                    auto described =
                        sim_metadata_answers(*peer->script.contract_metadata, *frame.message);
                    std::move(described.begin(), described.end(), std::back_inserter(answers));
                }
                if (!answers.empty()) sim_start(st, peer, std::move(answers), frame.arrived);
            }
            if (!frame.rule && peer->script.orders) {
                auto answers =
                    sim_trade_subscription_answers(peer->script, st->book, *frame.message);
                auto played = sim_order_answers(*peer->script.orders, peer->script, st->book,
                                                *frame.message, sim_utc_now(*st->wall_clock));
                std::move(played.begin(), played.end(), std::back_inserter(answers));
                if (!answers.empty()) sim_start(st, peer, std::move(answers), frame.arrived);
            }
        }
        if (st->options.on_client_frame) st->options.on_client_frame(frame);
        {
            std::lock_guard lock(st->mutex);
            st->log.push_back(std::move(frame));
        }
        st->logged.notify_all();
    }
}

template <class Ws>
asio::awaitable<void> sim_writer(std::shared_ptr<SimPeer> peer, Ws& ws) {
    for (;;) {
        while (!peer->out.empty()) {
            auto frame = std::move(peer->out.front());
            peer->out.pop_front();
            boost::system::error_code error;
            switch (frame.what) {
                case SimFrameOut::What::binary:
                case SimFrameOut::What::text:
                    ws.binary(frame.what == SimFrameOut::What::binary);
                    std::tie(error, std::ignore) = co_await ws.async_write(
                        asio::buffer(frame.payload), asio::as_tuple(asio::use_awaitable));
                    break;
                case SimFrameOut::What::ping:
                    std::tie(error) = co_await ws.async_ping(
                        beast::websocket::ping_data(frame.payload.substr(0, 125)),
                        asio::as_tuple(asio::use_awaitable));
                    break;
                case SimFrameOut::What::close: {
                    beast::websocket::close_reason reason;
                    if (frame.code)  // any code, the reserved ones too: a test sends what it wants
                        reason = beast::websocket::close_reason(
                            static_cast<beast::websocket::close_code>(*frame.code),
                            beast::string_view(frame.payload).substr(0, 123));
                    co_await ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
                    co_return;
                }
                case SimFrameOut::What::drop: {
                    beast::error_code ignored;
                    peer->socket->set_option(asio::socket_base::linger(true, 0), ignored);
                    peer->socket->close(ignored);
                    co_return;
                }
            }
            if (error) co_return;
        }
        co_await peer->wake->async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> sim_session(State* st, ByteStream& stream) {
    beast::websocket::stream<ByteStream&> ws(stream);
    ws.read_message_max(64U << 20U);
    auto [accept_error] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
    auto peer = std::make_shared<SimPeer>();
    peer->wake.emplace(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    peer->socket = &stream.socket();
    {
        std::lock_guard lock(st->mutex);
        peer->index = st->connections++;
        ++st->open;
        const auto& connections = st->scenario.connections;
        if (!connections.empty())
            peer->script = connections[std::min(peer->index, connections.size() - 1)];
    }
    st->logged.notify_all();
    peer->used.assign(peer->script.rules.size(), 0);
    st->peers.push_back(peer);
    sim_start(st, peer, peer->script.timeline, st->clock->now());
    using namespace asio::experimental::awaitable_operators;
    co_await (sim_reader(st, peer, ws) || sim_writer(peer, ws));
    peer->ended = true;
    std::erase(st->peers, peer);
    {
        std::lock_guard lock(st->mutex);
        --st->open;
    }
    st->logged.notify_all();
}

asio::awaitable<void> sim_connection(State* st, tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (!st->options.tls) {
        auto plain = ByteStream::plain(std::move(socket));
        co_await sim_session(st, plain);
        co_return;
    }
    auto tls = ByteStream::tls(std::move(socket), *st->tls);
    auto [handshake_error] = co_await tls.async_handshake(asio::ssl::stream_base::server,
                                                          asio::as_tuple(asio::use_awaitable));
    if (handshake_error) co_return;
    co_await sim_session(st, tls);
}

asio::awaitable<void> sim_accept(State* st) {
    for (;;) {
        auto [error, socket] =
            co_await st->acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        asio::co_spawn(st->io, sim_connection(st, std::move(socket)), asio::detached);
    }
}

}  // namespace

std::string_view sim_client_kind_name(SimClientKind kind) {
    return kSimKindNames[static_cast<std::size_t>(kind)];
}

std::optional<SimClientKind> sim_client_kind_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kSimKindNames); ++i)
        if (kSimKindNames[i] == name) return static_cast<SimClientKind>(i);
    return std::nullopt;
}

SimClientHead sim_client_head(const webapi::ClientMsg& message) {
    if (!message.information_requests.empty())
        return {SimClientKind::information_request, message.information_requests.front().id};
    if (!message.trade_subscriptions.empty())
        return {SimClientKind::trade_subscription, message.trade_subscriptions.front().id};
    if (!message.order_requests.empty())
        return {SimClientKind::order_request, message.order_requests.front().request_id};
    if (!message.market_data_subscriptions.empty()) {
        SimClientHead head{SimClientKind::market_data_subscription, std::nullopt};
        if (const auto& id = message.market_data_subscriptions.front().request_id)
            head.request_id = *id;
        return head;
    }
    if (message.logon) return {SimClientKind::logon, std::nullopt};
    if (message.logoff) return {SimClientKind::logoff, std::nullopt};
    if (message.ping) return {SimClientKind::ping, std::nullopt};
    if (message.pong) return {SimClientKind::pong, std::nullopt};
    return {};
}

CqgSim::CqgSim(SimScenario scenario, SimOptions options) : state_(std::make_unique<State>()) {
    auto* st = state_.get();
    st->options = std::move(options);
    st->clock = st->options.clock;
    if (!st->clock)
        st->clock = std::shared_ptr<SimClock>(&SteadyClock::instance(), [](SimClock*) {});
    st->wall_clock = st->options.wall_clock;
    if (!st->wall_clock)
        st->wall_clock = std::shared_ptr<ozmira_shared::async::WallClock>(
            &ozmira_shared::async::SystemWallClock::instance(),
            [](ozmira_shared::async::WallClock*) {});
    st->scenario = std::move(scenario);
    if (st->options.tls) {
        st->certificates = make_sim_authority();
        st->tls.emplace(asio::ssl::context::tls_server);
        st->tls->use_certificate_chain(asio::buffer(st->certificates.server.pem));
        st->tls->use_private_key(asio::buffer(st->certificates.server.key_pem),
                                 asio::ssl::context::pem);
    }
    const tcp::endpoint where(asio::ip::make_address(st->options.bind_address), st->options.port);
    st->acceptor.emplace(st->io, where);
    st->port = st->acceptor->local_endpoint().port();
    asio::co_spawn(st->io, sim_accept(st), asio::detached);
    st->thread = std::thread([st] { st->io.run(); });
}

CqgSim::~CqgSim() {
    // Delayed deeds may be parked on a clock that outlives the simulator: they are cancelled and
    // ended on the simulator's thread before it stops.
    auto* st = state_.get();
    std::promise<void> ended;
    auto done = ended.get_future();
    asio::post(st->io, [st, &ended] {
        st->closing = true;
        beast::error_code ignored;
        st->acceptor->close(ignored);
        st->plays_ended = &ended;
        if (st->plays.empty()) {
            ended.set_value();
            return;
        }
        for (auto& play : st->plays) play.signal.emit(asio::cancellation_type::terminal);
    });
    done.wait();
    st->io.stop();
    st->thread.join();
}

std::uint16_t CqgSim::port() const {
    return state_->port;
}

std::string CqgSim::url() const {
    if (state_->options.tls) return "wss://localhost:" + std::to_string(state_->port);
    return "ws://" + state_->options.bind_address + ":" + std::to_string(state_->port);
}

const SimAuthority& CqgSim::certificates() const {
    return state_->certificates;
}

void CqgSim::set_scenario(SimScenario scenario) {
    std::lock_guard lock(state_->mutex);
    state_->scenario = std::move(scenario);
}

void CqgSim::push(std::vector<SimAction> actions) {
    auto* st = state_.get();
    asio::post(st->io, [st, actions = std::move(actions)] {
        const auto now = st->clock->now();
        for (const auto& peer : st->peers) sim_start(st, peer, actions, now);
    });
}

std::vector<SimClientFrame> CqgSim::client_frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::size_t CqgSim::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

std::size_t CqgSim::open_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

bool CqgSim::wait_for_client_frames(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] { return state_->log.size() >= count; });
}

bool CqgSim::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] { return state_->connections >= count; });
}

bool CqgSim::wait_for_open_connections(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] { return state_->open == count; });
}

SimScenario logon_scenario(const std::string& token, const std::vector<SimLogonAccount>& accounts) {
    webapi::ServerMsg logon;
    webapi::LogonResult& result = logon.logon_result.emplace();
    result.result_code = 0;
    result.base_time = "2026-12-29T10:00:00Z";
    result.session_token = token;
    webapi::ServerMsg listed;
    webapi::InformationReport& report = listed.information_reports.emplace_back();
    report.id = 1;
    webapi::SalesSeries series;
    for (const SimLogonAccount& entry : accounts) {
        webapi::Account account;
        account.account_id = entry.id;
        account.brokerage_account_number = entry.number;
        if (entry.cleared_by_statements) account.cleared_by_statements = true;
        series.accounts.push_back(account);
    }
    report.accounts_report.emplace().brokerages.emplace_back().sales_series.push_back(series);
    SimConnectionScript script;
    script.rules.push_back({SimClientKind::logon, std::nullopt, std::nullopt, {{SimSend{logon}}}});
    script.rules.push_back(
        {SimClientKind::information_request, 1, std::nullopt, {{SimSend{listed}}}});
    return SimScenario{{script}};
}

SimScenario market_data_scenario(const std::string& token,
                                 const std::vector<SimLogonAccount>& accounts,
                                 const std::vector<SimMarketContract>& contracts) {
    SimScenario scenario = logon_scenario(token, accounts);
    SimConnectionScript& script = scenario.connections.front();
    SimSymbolResolutions& known = script.symbol_resolutions.emplace();
    webapi::ServerMsg subscribed;
    for (const SimMarketContract& contract : contracts) {
        known.insert_or_assign(contract.symbol, contract.metadata);
        webapi::MarketDataSubscriptionStatus& status =
            subscribed.market_data_subscription_statuses.emplace_back();
        status.contract_id = contract.metadata.contract_id;
        status.status_code = 0;
        status.level = 3;
    }
    for (const SimMarketContract& contract : contracts)
        subscribed.real_time_market_data.push_back(contract.snapshot);
    script.rules.push_back({SimClientKind::market_data_subscription,
                            std::nullopt,
                            std::nullopt,
                            {{SimSend{subscribed}}}});
    return scenario;
}

}  // namespace ozmira_sim::cqg
