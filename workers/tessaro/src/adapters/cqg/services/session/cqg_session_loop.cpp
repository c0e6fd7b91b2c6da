#include "adapters/cqg/services/session/cqg_session_loop.hpp"

#include <limits>
#include <random>
#include <span>
#include <utility>
#include <variant>

#include "adapters/cqg/api/connection/ping.hpp"
#include "adapters/cqg/services/orders/order_events.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "adapters/cqg/services/session/metadata_commands.hpp"
#include "adapters/cqg/services/session/order_contract_path.hpp"
#include "adapters/cqg/services/session/outright_orders.hpp"
#include "adapters/cqg/services/session/symbol_resolution.hpp"
#include "adapters/cqg/services/trades/trade_fills.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/async/wait_any.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
using infra::transport::bounded_sink::WsFrame;
using ozmira_shared::error::api_error_with_detail;

constexpr std::string_view kSessionLoopTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service::runtime";
// Frames read ahead of the serving side; the reader waits when it is this far ahead.
constexpr std::size_t kCqgSessionReadAhead = 64;

void log_cqg_session_line(logging::Level level, std::string_view message,
                          std::string_view broker_instance, std::string_view username,
                          std::vector<logging::LogField> extra) {
    if (!logging::log_enabled(level, kSessionLoopTarget)) return;
    std::vector<logging::LogField> fields = {
        {"broker_instance", std::string(broker_instance)},
        {"username", api::connection::cqg_quoted_username(username)}};
    for (auto& field : extra) fields.push_back(std::move(field));
    logging::log_event(level, kSessionLoopTarget, message, fields);
}

void log_cqg_session_line(logging::Level level, std::string_view message,
                          const CqgSessionLaunch& launch, std::vector<logging::LogField> extra) {
    log_cqg_session_line(level, message, launch.broker_instance, launch.username, std::move(extra));
}

// Waits until cancelled.
asio::awaitable<void> cqg_session_wait_for_ever() {
    auto [held, never] = async::oneshot<std::monostate>();
    (void)co_await never.recv();
}

// Reads frame after frame into the queue; after the connection's last word (its end, a close or
// a read error) it waits until the serving side has taken it and ended the race.
asio::awaitable<void> cqg_session_read_pump(infra::transport::ws_client::WsFrameReader& reader,
                                            async::Sender<CqgSessionRead> frames) {
    for (;;) {
        CqgSessionRead read = co_await reader.read_frame();
        const bool last = !read || !*read || (*read)->kind == WsFrame::Kind::close;
        auto sent = co_await frames.send(std::move(read));
        if (!sent || last) break;
    }
    co_await cqg_session_wait_for_ever();
}

// INFO with how many contract metadata reports the message carries and their contract ids, in
// message order; nothing when it carries none.
void log_cqg_contract_metadata_reports(const CqgSessionRecord& session,
                                       const webapi::ServerMsg& message) {
    std::vector<std::uint32_t> ids;
    for (const webapi::InformationReport& report : message.information_reports) {
        if (!report.contract_metadata_report) continue;
        const auto& metadata = report.contract_metadata_report->contract_metadata;
        ids.push_back(metadata ? metadata->contract_id : 0);
    }
    if (ids.empty() || !logging::log_enabled(logging::Level::Info, kSessionLoopTarget)) return;
    std::string list = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(ids[i]);
    }
    list += "]";
    log_cqg_session_line(logging::Level::Info, "CQG contract metadata information reports received",
                         session.broker_instance, session.username,
                         {{"contract_metadata_reports", std::to_string(ids.size())},
                          {"contract_ids", std::move(list)}});
}

// What looking at one ready branch came to.
enum class CqgSessionTake : std::uint8_t { none, served, end };

// What a finished command leaves the session to do.
enum class CqgCommandVerdict : std::uint8_t { go_on, retire };

std::optional<std::string_view> cqg_session_subject(const std::optional<std::string>& subject) {
    if (!subject) return std::nullopt;
    return std::string_view(*subject);
}

class CqgSessionServer {
public:
    CqgSessionServer(CqgSessionLaunch& launch, CqgSessionIo io, CqgSessionCaches& caches,
                     const CqgSessionSubjects& subjects)
        : launch_(launch),
          io_(io),
          record_{io.sink,
                  launch.broker_instance,
                  launch.username,
                  launch.base_time_ms,
                  *launch.clock,
                  launch.nats ? &*launch.nats : nullptr,
                  subjects,
                  caches,
                  *launch.publishers,
                  *launch.account_feed,
                  *launch.account_store},
          // The subscription batches resolve what the session does not know yet on the
          // session's own socket, reading its frames meanwhile.
          resolve_([this](std::vector<std::string> symbols) {
              return resolve_cqg_symbols_batch(record_, io_.frames,
                                               cqg_request_id_counter(*launch_.context),
                                               std::move(symbols));
          }),
          subscriptions_{io.sink,
                         launch.broker_instance,
                         launch.username,
                         caches.contracts,
                         caches.wanted,
                         caches.dom_sequences,
                         cqg_request_id_counter(*launch.context),
                         resolve_} {}

    // Until the runtime is stopped, its state channel closes, both lanes close, a ping cannot be
    // written, a command ends the session or the connection ends.
    asio::awaitable<void> serve() {
        // A replacement stops a command where it stands: what it did stays, its reply channel
        // closes without an answer. The rounds race the replacement once for the session, not
        // once for every command, and only a command under way loses to it: between commands
        // the rounds see the replacement themselves.
        auto which = co_await async::select(end_command_at_replacement(), serve_rounds());
        if (which.index() == 0) {
            log_cqg_session_line(logging::Level::Warn,
                                 "CQG in-flight session command cancelled during replacement",
                                 launch_, {{"session_token", std::to_string(launch_.generation)}});
        }
    }

private:
    // Whether the runtime has been replaced: Stopped, or its state channel gone.
    bool replaced() const {
        // Read apart: the borrowed view holds the watch's lock, which is_closed takes too.
        const bool stopped = *launch_.state_rx.borrow() == CqgRuntimeState::Stopped;
        return stopped || launch_.state_rx.is_closed();
    }

    // Completes once the runtime is replaced while a command is under way. A receiver of its own,
    // so that what it reads of the state stays unseen for the rounds.
    asio::awaitable<void> end_command_at_replacement() {
        CqgRuntimeStateReceiver state_rx = launch_.state_rx;
        for (;;) {
            const bool stopped = *state_rx.borrow_and_update() == CqgRuntimeState::Stopped;
            if (stopped && command_running_) co_return;
            if (!co_await state_rx.changed()) {
                if (command_running_) co_return;
                // No command starts once the channel is gone (take_command): nothing is left to
                // stop, and the rounds end of themselves.
                co_await cqg_session_wait_for_ever();
            }
        }
    }

    // Each round looks for a replacement first, then serves a waiting outright order without
    // waiting; once a burst of websocket items in a row is full, every round sends the due ping,
    // else serves the other lane, before it waits, so that a flood of frames cannot starve the
    // keepalive or the subscription commands.
    asio::awaitable<void> serve_rounds() {
        async::Receiver<CqgSessionRead>& frames = io_.frames;
        async::Clock& clock = async::clock_of(co_await asio::this_coro::executor);
        next_tick_ = clock.now();
        for (;;) {
            if (*launch_.state_rx.borrow() == CqgRuntimeState::Stopped) {
                log_cqg_session_line(logging::Level::Warn, "CQG session replaced", launch_, {});
                co_return;
            }
            if (first_open_) {
                auto waiting = launch_.first_lane.try_recv();
                if (waiting || waiting.error() == async::TryRecvError::Closed) {
                    burst_ = 0;
                    std::optional<CqgSessionBusEntry> entry;
                    if (waiting) entry = std::move(*waiting);
                    if (!co_await take_command(true, std::move(entry))) co_return;
                    continue;
                }
            }
            if (burst_ >= kCqgSessionBurst) {
                if (clock.now() >= next_tick_) {
                    burst_ = 0;
                    if (!co_await take_tick(clock)) co_return;
                    continue;
                }
                if (second_open_) {
                    auto waiting = launch_.second_lane.try_recv();
                    if (waiting || waiting.error() == async::TryRecvError::Closed) {
                        burst_ = 0;
                        std::optional<CqgSessionBusEntry> entry;
                        if (waiting) entry = std::move(*waiting);
                        if (!co_await take_command(false, std::move(entry))) co_return;
                        continue;
                    }
                }
            }
            // The replacement first; the four others are looked at from a random start, so
            // that none of them is always preferred when several are ready.
            if (co_await wait_for_work(frames, clock) == 0) {
                if (launch_.state_rx.has_changed()) {
                    if (*launch_.state_rx.borrow_and_update() != CqgRuntimeState::Stopped) continue;
                } else if (!launch_.state_rx.is_closed()) {
                    continue;
                }
                log_cqg_session_line(logging::Level::Warn, "CQG session replaced", launch_, {});
                co_return;
            }
            const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 3)(random_);
            for (std::size_t step = 0; step < 4; ++step) {
                const CqgSessionTake took = co_await take_ready((start + step) % 4, frames, clock);
                if (took == CqgSessionTake::end) co_return;
                if (took == CqgSessionTake::served) break;
            }
        }
    }

    // Waits, taking nothing, until the runtime's state may have changed (0) or a frame, an open
    // lane's command or the due ping may be there (any other index). One wait parked on all of
    // them: the loop waits once for every frame and command it serves.
    asio::awaitable<std::size_t> wait_for_work(async::Receiver<CqgSessionRead>& frames,
                                               async::Clock& clock) {
        std::vector<async::WaitSource> sources;
        sources.reserve(5);
        sources.push_back(launch_.state_rx.changed_source());
        sources.push_back(frames.ready_source());
        if (first_open_) sources.push_back(launch_.first_lane.ready_source());
        if (second_open_) sources.push_back(launch_.second_lane.ready_source());
        const auto executor = co_await asio::this_coro::executor;
        if (auto tick = clock.deadline_source(executor, next_tick_)) {
            sources.push_back(std::move(*tick));
            co_return co_await async::wait_any(sources);
        }
        // A clock with no deadlines of its own to park in: the ping's time bounds the wait.
        auto woke = co_await async::timeout_at(clock, next_tick_, async::wait_any(sources));
        co_return woke ? *woke : sources.size();
    }

    // Serves branch `branch` (0 frames, 1 first lane, 2 second lane, 3 tick) when it is ready.
    asio::awaitable<CqgSessionTake> take_ready(std::size_t branch,
                                               async::Receiver<CqgSessionRead>& frames,
                                               async::Clock& clock) {
        if (branch == 0) {
            auto read = frames.try_recv();
            if (!read) {
                co_return read.error() == async::TryRecvError::Closed ? CqgSessionTake::end
                                                                      : CqgSessionTake::none;
            }
            // Saturates instead of wrapping: a long flood stays a full burst.
            if (burst_ < std::numeric_limits<std::uint8_t>::max()) ++burst_;
            co_return co_await take_frame(std::move(*read)) ? CqgSessionTake::served
                                                            : CqgSessionTake::end;
        }
        if (branch == 3) {
            if (clock.now() < next_tick_) co_return CqgSessionTake::none;
            burst_ = 0;
            co_return co_await take_tick(clock) ? CqgSessionTake::served : CqgSessionTake::end;
        }
        const bool first = branch == 1;
        if (!(first ? first_open_ : second_open_)) co_return CqgSessionTake::none;
        auto waiting = (first ? launch_.first_lane : launch_.second_lane).try_recv();
        if (!waiting && waiting.error() == async::TryRecvError::Empty)
            co_return CqgSessionTake::none;
        burst_ = 0;
        std::optional<CqgSessionBusEntry> entry;
        if (waiting) entry = std::move(*waiting);
        co_return co_await take_command(first, std::move(entry)) ? CqgSessionTake::served
                                                                 : CqgSessionTake::end;
    }

    // False when the ping could not be written.
    asio::awaitable<bool> take_tick(async::Clock& clock) {
        auto sent = co_await api::connection::send_cqg_keepalive_ping(io_.sink, *launch_.clock);
        if (!sent) {
            log_cqg_session_line(logging::Level::Warn,
                                 "CQG keepalive failed to send websocket ping frame", launch_, {});
            co_return false;
        }
        next_tick_ = clock.now() + kCqgKeepaliveInterval;
        co_return true;
    }

    // A lane's command, or its end (nullopt); false once both lanes have closed.
    asio::awaitable<bool> take_command(bool first, std::optional<CqgSessionBusEntry> entry) {
        if (!entry) {
            (first ? first_open_ : second_open_) = false;
            if (!first_open_ && !second_open_) {
                log_cqg_session_line(logging::Level::Warn, "CQG session command channels closed",
                                     launch_, {});
                co_return false;
            }
            co_return true;
        }
        // A command issued for another runtime, or to this one once it is no longer current:
        // the lanes belong to one runtime, so this one ends rather than guess.
        bool owned = entry->generation == launch_.generation;
        // (Awaited as a statement of its own: g++ 12 miscompiles a co_await inside ||.)
        if (owned) owned = co_await cqg_session_is_current(*launch_.context, launch_.generation);
        if (!owned) {
            log_cqg_session_line(logging::Level::Warn,
                                 "CQG session command rejected after session ownership changed",
                                 launch_, {{"session_token", std::to_string(launch_.generation)}});
            co_return false;
        }
        // Replaced before it started: the command never runs, its reply channel closes
        // without an answer.
        if (replaced()) {
            log_cqg_session_line(logging::Level::Warn,
                                 "CQG in-flight session command cancelled during replacement",
                                 launch_, {{"session_token", std::to_string(launch_.generation)}});
            co_return false;
        }
        // A replacement from here on ends the rounds where the command stands (serve()).
        command_running_ = true;
        const CqgCommandVerdict verdict = co_await run_cqg_preload_and_orders(std::move(*entry));
        command_running_ = false;
        if (verdict == CqgCommandVerdict::retire) {
            // An order request whose write failed may or may not have reached CQG: the session
            // cannot tell its fate, so it ends rather than go on with an order book it cannot
            // trust.
            log_cqg_session_line(logging::Level::Warn,
                                 "CQG session retired after indeterminate websocket order write",
                                 launch_, {{"session_token", std::to_string(launch_.generation)}});
            co_return false;
        }
        co_return true;
    }

    // False once the connection has said its last word.
    asio::awaitable<bool> take_frame(CqgSessionRead read) {
        if (!read) {
            log_cqg_session_line(logging::Level::Warn, "CQG keepalive loop websocket error",
                                 launch_, {{"error", read.error()}});
            co_return false;
        }
        if (!*read) {
            log_cqg_session_line(logging::Level::Warn, "CQG keepalive loop stream ended", launch_,
                                 {});
            co_return false;
        }
        WsFrame& frame = **read;
        if (frame.kind == WsFrame::Kind::close) {
            log_cqg_session_line(
                logging::Level::Warn, "CQG keepalive loop closed", launch_,
                {{"detail", frame.payload.empty() ? std::string("peer closed CQG websocket")
                                                  : frame.payload}});
            co_return false;
        }
        if (frame.kind != WsFrame::Kind::binary) co_return true;
        const CqgRecoveryReads recovery{io_.frames, cqg_request_id_counter(*launch_.context)};
        co_await run_cqg_frame_steps(record_, frame.payload, &recovery);
        co_return true;
    }

    // The executor of one command. Only an order request whose write failed retires the
    // session.
    asio::awaitable<CqgCommandVerdict> run_cqg_preload_and_orders(CqgSessionBusEntry entry) {
        if (auto* order = std::get_if<CqgOutrightOrderCommand>(&entry.command)) {
            CqgOrderSession orders{record_.sink,
                                   record_.broker_instance,
                                   record_.username,
                                   record_.clock,
                                   record_.caches.contracts,
                                   record_.caches.accounts,
                                   record_.caches.order_fills,
                                   record_.caches.provider_results,
                                   cqg_request_id_counter(*launch_.context)};
            CqgOrderCommandOutcome outcome;
            if (order->order) {
                outcome = co_await run_cqg_outright_order(orders, *order->order);
            } else {
                outcome.reply = Err(ozmira_shared::domain::orders::order_error("operationInvalid"));
            }
            (void)std::move(order->reply).send(std::move(outcome.reply));
            co_return outcome.retire ? CqgCommandVerdict::retire : CqgCommandVerdict::go_on;
        }
        // The metadata loads read the session's frames themselves while they wait.
        const metadata::contracts::CqgContractLoadSession load{
            record_, io_.frames, cqg_request_id_counter(*launch_.context)};
        if (auto* products = std::get_if<CqgProductListCommand>(&entry.command)) {
            auto answer = co_await run_cqg_product_list_command(load, std::move(products->roots));
            (void)std::move(products->reply).send(std::move(answer));
        } else if (auto* contracts = std::get_if<CqgContractListCommand>(&entry.command)) {
            auto answer = co_await run_cqg_contract_list_command(load, std::move(contracts->roots));
            (void)std::move(contracts->reply).send(std::move(answer));
        } else if (auto* price = std::get_if<CqgMarketDataCommand>(&entry.command)) {
            auto result = co_await send_cqg_subscription_batches(
                subscriptions_, CqgMarketDataKind::price, std::move(price->to_subscribe),
                std::move(price->to_unsubscribe));
            (void)std::move(price->reply).send(std::move(result));
        } else if (auto* depth = std::get_if<CqgDomMarketDataCommand>(&entry.command)) {
            auto result = co_await send_cqg_subscription_batches(
                subscriptions_, CqgMarketDataKind::depth, std::move(depth->to_subscribe),
                std::move(depth->to_unsubscribe));
            (void)std::move(depth->reply).send(std::move(result));
        }
        co_return CqgCommandVerdict::go_on;
    }

    CqgSessionLaunch& launch_;
    CqgSessionIo io_;
    CqgSessionRecord record_;
    CqgSymbolsBatchResolver resolve_;
    CqgSubscriptionSession subscriptions_;
    bool first_open_ = true;
    bool second_open_ = true;
    // A lane's command is being served: a replacement now cancels the rounds.
    bool command_running_ = false;
    async::Clock::time_point next_tick_{};
    // Websocket items served in a row; any other event resets it.
    std::uint8_t burst_ = 0;
    std::minstd_rand random_{std::random_device{}()};
};

// True once Active; false when Stopped or the state channel closed first.
asio::awaitable<bool> cqg_session_wait_active(CqgRuntimeStateReceiver& state_rx) {
    for (;;) {
        const CqgRuntimeState now = *state_rx.borrow_and_update();
        if (now == CqgRuntimeState::Active) co_return true;
        if (now == CqgRuntimeState::Stopped) co_return false;
        auto changed = co_await state_rx.changed();
        if (!changed) co_return false;
    }
}

// The whole life of one runtime over `io`; with `connection`, its pongs are measured while it
// runs.
asio::awaitable<void> run_cqg_session_runtime(
    CqgSessionLaunch& launch, CqgSessionIo io,
    infra::transport::ws_client::WsClientConnection* connection) {
    const CqgSessionSubjects subjects = build_cqg_session_subjects(launch.subject_scope);
    CqgSessionCaches caches;
    for (const CqgAccountEntry& entry : launch.account_entries)
        caches.accounts.emplace(entry.account_id, entry.brokerage_account_number);
    // Stopped, or its state channel gone, before it was ever active: this runtime never served,
    // so it leaves everything as it found it.
    if (!co_await cqg_session_wait_active(launch.state_rx)) co_return;

    // The session's accounts in the worker's account state, under a generation of their own.
    std::vector<::tessaro::state::accounts::cqg_account_feed::CqgAccountListEntry> accounts;
    for (const CqgAccountEntry& entry : launch.account_entries) {
        accounts.push_back(
            {entry.brokerage_account_number, entry.account_id, entry.cleared_by_statements});
    }
    const std::uint64_t account_token = launch.account_feed->reset_cqg_account_feed(
        *launch.account_store, static_cast<std::int32_t>(launch.account_summary_subscription_id),
        accounts);
    // The round trip of the keepalive pings, measured as each pong arrives.
    if (connection != nullptr && launch.nats && subjects.ping) {
        connection->on_pong([&launch, &subjects](std::string_view payload) {
            api::connection::measure_cqg_pong(payload, *subjects.ping, *launch.nats, *launch.clock);
        });
    }
    {
        CqgSessionServer server(launch, io, caches, subjects);
        co_await server.serve();
    }
    // The socket is closed as soon as the session ends, so a read under way ends at once instead
    // of holding the end of the task until the server says something.
    io.sink.close();
    if (connection != nullptr) connection->on_pong({});
    // Only the runtime that was still current tells the desktop program the connection is gone:
    // a replaced one leaves that to its successor.
    const bool was_current = co_await clear_current_cqg_session(*launch.context, launch.generation);
    if (was_current && launch.nats && launch.subject_scope) {
        co_await api::connection::publish_cqg_final_connection_status(*launch.subject_scope,
                                                                      *launch.nats);
    }
    // Only while the account state still belongs to this session.
    launch.account_store->lock_account_state().mark_accounts_disconnected(account_token);
}

}  // namespace

Result<webapi::ServerMsg> decode_cqg_frame_payload(std::string_view payload) {
    const auto* bytes = reinterpret_cast<const std::byte*>(payload.data());
    auto decoded = webapi::decode_cqg_server_msg(std::span(bytes, payload.size()));
    if (!decoded) return Err(api_error_with_detail("AU0108", decoded.error().render()));
    return std::move(*decoded);
}

api::connection::CqgServerMsgContext cqg_server_msg_context(CqgSessionRecord& session) {
    return {session.broker_instance,
            session.username,
            session.sink,
            session.clock,
            cqg_session_subject(session.subjects.price),
            cqg_session_subject(session.subjects.dom),
            cqg_session_subject(session.subjects.order),
            cqg_session_subject(session.subjects.fill),
            session.publishers,
            session.account_feed,
            session.account_store,
            session.nats,
            session.base_time_ms,
            &session.caches};
}

asio::awaitable<Result<void>> run_cqg_message_steps(CqgSessionRecord& session,
                                                    webapi::ServerMsg message,
                                                    const CqgRecoveryReads* recovery) {
    CqgSessionCaches& caches = session.caches;
    log_cqg_contract_metadata_reports(session, message);
    state::orders::cache_cqg_order_statuses(caches.cached_order_statuses, message.order_statuses);
    const CqgContractIds resolved = cache_cqg_contract_metadata_reports(
        message.information_reports, caches.contracts.contracts_by_symbol,
        caches.contracts.contracts_by_id, caches.products);
    if (!resolved.empty()) {
        // A contract that is known now needs no further metadata request.
        std::erase_if(caches.contract_metadata_requests, [&caches](const auto& entry) {
            return caches.contracts.contracts_by_id.contains(entry.first);
        });
        // What went out under a placeholder for these contracts goes out again under its own.
        co_await republish_cqg_recovered_batches(session, resolved);
    }
    if (recovery == nullptr) {
        // Read while a pass (or a command) waits on the socket: the next pass looks at them.
        caches.statuses_read_while_recovering.insert(caches.statuses_read_while_recovering.end(),
                                                     message.order_statuses.begin(),
                                                     message.order_statuses.end());
    } else {
        std::vector<webapi::OrderStatus> statuses =
            std::exchange(caches.statuses_read_while_recovering, {});
        statuses.insert(statuses.end(), message.order_statuses.begin(),
                        message.order_statuses.end());
        auto recovered = co_await recover_cqg_order_contracts(session, *recovery, statuses);
        if (!recovered) {
            const auto& error = recovered.error();
            log_cqg_session_line(
                logging::Level::Warn, "CQG order contract on-demand resolution failed",
                session.broker_instance, session.username,
                {{"error_code", error.error_code}, {"error_msg", error.error_msg}});
        }
    }
    api::connection::CqgServerMsgContext context = cqg_server_msg_context(session);
    co_return co_await api::connection::handle_cqg_server_msg(
        api::connection::CqgDecodedServerMsg(std::move(message)), context);
}

asio::awaitable<void> run_cqg_frame_steps(CqgSessionRecord& session, std::string_view payload,
                                          const CqgRecoveryReads* recovery) {
    auto decoded = decode_cqg_frame_payload(payload);
    Result<void> handled = Ok;
    if (!decoded) {
        handled = Err(std::move(decoded).error());
    } else {
        handled = co_await run_cqg_message_steps(session, std::move(*decoded), recovery);
    }
    if (!handled) {
        const auto& error = handled.error();
        log_cqg_session_line(logging::Level::Warn,
                             "CQG session loop failed to process server frame",
                             session.broker_instance, session.username,
                             {{"error", error.error_code + ": " + error.error_msg}});
    }
}

void CqgSessionPublishers::log_order_snapshot_progress(
    const api::connection::CqgServerMsgContext& context,
    const std::vector<webapi::OrderStatus>& statuses,
    const std::vector<webapi::TradeSnapshotCompletion>& completions) {
    std::vector<std::uint32_t> scopes;
    for (const webapi::TradeSnapshotCompletion& completion : completions)
        scopes.insert(scopes.end(), completion.subscription_scopes.begin(),
                      completion.subscription_scopes.end());
    orders::log_cqg_order_snapshot_progress(context.broker_instance, statuses, scopes);
}

asio::awaitable<void> CqgSessionPublishers::publish_order_events(
    const api::connection::CqgServerMsgContext& context,
    const std::vector<webapi::OrderStatus>& statuses,
    const std::vector<webapi::OrderRequestReject>& rejects) {
    // Only the session runtime lends its tables.
    if (context.session == nullptr) co_return;
    CqgSessionCaches& caches = *context.session;
    const orders::CqgOrderEventInputs inputs{
        context.broker_instance,          context.order_subject, context.nats,
        caches.contracts.contracts_by_id, caches.accounts,       context.clock};
    orders::publish_cqg_order_events(inputs, caches.order_fills, caches.provider_results, statuses,
                                     rejects);
}

asio::awaitable<void> CqgSessionPublishers::publish_trade_fills(
    const api::connection::CqgServerMsgContext& context,
    const std::vector<webapi::OrderStatus>& statuses) {
    if (context.session == nullptr) co_return;
    CqgSessionCaches& caches = *context.session;
    const trades::CqgTradeFillInputs inputs{
        context.base_time_ms, context.broker_instance, caches.contracts.contracts_by_id,
        caches.accounts,      context.clock,           context.nats,
        context.fill_subject};
    trades::publish_cqg_trade_fills(inputs, caches.order_fills, statuses);
}

asio::awaitable<void> CqgSessionPublishers::publish_market_data(
    const api::connection::CqgServerMsgContext& context, const webapi::ServerMsg& message) {
    // Only the session runtime lends its tables; a reader without them has no contract to
    // publish under.
    if (context.session == nullptr) co_return;
    CqgSessionCaches& caches = *context.session;
    const marketdata::CqgMarketDataPublication publication{context.broker_instance,
                                                           context.base_time_ms,
                                                           caches.contracts.contracts_by_id,
                                                           caches.price_records,
                                                           caches.dom_sequences,
                                                           context.clock,
                                                           context.nats,
                                                           context.price_subject,
                                                           context.dom_subject};
    marketdata::publish_cqg_market_data(publication, message);
}

CqgSessionSubjects build_cqg_session_subjects(
    const std::optional<ozmira_shared::nats::BrokerSubjectScope>& scope) {
    CqgSessionSubjects subjects;
    if (!scope) return subjects;
    auto kept = [](Result<std::string> built) -> std::optional<std::string> {
        if (!built) return std::nullopt;
        return std::move(*built);
    };
    namespace nats = ozmira_shared::nats;
    subjects.ping = kept(nats::sys_ping_evt_subject(*scope));
    subjects.price = kept(nats::mktdata_price_evt_subject(*scope));
    subjects.dom = kept(nats::mktdata_dom_price_evt_subject(*scope));
    subjects.order = kept(nats::trade_order_evt_subject(*scope));
    subjects.fill = kept(nats::trade_fill_evt_subject(*scope));
    subjects.product = kept(nats::metadata_product_evt_subject(*scope));
    return subjects;
}

asio::awaitable<void> run_cqg_session_loop_over(CqgSessionLaunch launch, CqgSessionIo io) {
    co_await run_cqg_session_runtime(launch, io, nullptr);
}

asio::awaitable<void> run_cqg_session_loop(CqgSessionLaunch launch) {
    // The reader runs ahead of the rounds by a bounded queue, so a frame is read while the one
    // before it is handled; it ends with the rounds.
    auto [frames_tx, frames_rx] = async::bounded<CqgSessionRead>(kCqgSessionReadAhead);
    CqgSessionIo io{frames_rx, launch.connection->sink()};
    co_await async::select(cqg_session_read_pump(*launch.connection, std::move(frames_tx)),
                           run_cqg_session_runtime(launch, io, launch.connection.get()));
}

}  // namespace tessaro::adapters::cqg::services::session
