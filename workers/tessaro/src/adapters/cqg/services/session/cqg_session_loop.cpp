#include "adapters/cqg/services/session/cqg_session_loop.hpp"

#include <random>
#include <span>
#include <utility>
#include <variant>

#include "adapters/cqg/api/connection/ping.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/select.hpp"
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
    "tessaro::adapters::cqg::services::session::cqg_session_service";
// Frames read ahead of the serving side; the reader waits when it is this far ahead.
constexpr std::size_t kCqgSessionReadAhead = 64;
// Websocket items served in a row before the due ping and the other lane get their turn.
constexpr std::size_t kCqgSessionBurst = 32;

using CqgSessionRead = Result<std::optional<WsFrame>, std::string>;

// The refusal of a command kind this loop does not serve yet.
ozmira_shared::error::ApiError cqg_unserved_command(std::string_view what) {
    return ozmira_shared::error::api_error_from_code("IN0001").with_field(
        "detail", "the CQG session does not serve " + std::string(what) + " yet");
}

void log_cqg_session_line(logging::Level level, std::string_view message,
                          const CqgSessionLaunch& launch, std::vector<logging::LogField> extra) {
    if (!logging::log_enabled(level, kSessionLoopTarget)) return;
    std::vector<logging::LogField> fields = {
        {"broker_instance", launch.broker_instance},
        {"username", api::connection::cqg_quoted_username(launch.username)}};
    for (auto& field : extra) fields.push_back(std::move(field));
    logging::log_event(level, kSessionLoopTarget, message, fields);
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

// Completes once `queue` holds a value or has ended, taking nothing; never once `open` is false.
template <typename T>
asio::awaitable<void> cqg_session_ready(async::Receiver<T>& queue, bool open) {
    if (!open) co_await cqg_session_wait_for_ever();
    co_await queue.ready();
}

// Completes once the runtime is Stopped or its state channel has closed.
asio::awaitable<void> cqg_session_wait_for_replacement(CqgRuntimeStateReceiver& state_rx) {
    for (;;) {
        const CqgRuntimeState now = *state_rx.borrow_and_update();
        if (now == CqgRuntimeState::Stopped) co_return;
        auto changed = co_await state_rx.changed();
        if (!changed) co_return;
    }
}

// What looking at one ready branch came to.
enum class CqgSessionTake : std::uint8_t { none, served, end };

// The keepalive tick: completes at `due`.
asio::awaitable<void> cqg_session_tick(async::Clock::time_point due) {
    co_await async::sleep_until(due);
}

// The symbol resolution of a full session comes with the metadata exchange; until then a symbol
// without a cached contract cannot be subscribed.
asio::awaitable<Result<std::vector<domain::metadata::CqgResolvedContract>>> cqg_session_unresolved(
    std::vector<std::string> symbols) {
    (void)symbols;
    co_return Err(api_error_with_detail("IN0001", "CQG symbol resolution is not served yet"));
}

class CqgSessionServer {
public:
    explicit CqgSessionServer(CqgSessionLaunch& launch)
        : launch_(launch),
          resolve_(cqg_session_unresolved),
          subscriptions_{launch.connection->sink(),
                         launch.broker_instance,
                         launch.username,
                         contracts_,
                         wanted_,
                         dom_sequences_,
                         cqg_request_id_counter(*launch.context),
                         resolve_} {}

    // Until the runtime is stopped, its state channel closes, both lanes close, a ping cannot be
    // written or the connection ends. Each round looks for a replacement first, then serves a
    // waiting outright order without waiting; after a burst of websocket items in a row it sends
    // the due ping and serves the other lane before reading on, so that a flood of frames
    // cannot starve the keepalive or the subscription commands (the select below always
    // prefers frames).
    asio::awaitable<void> serve(async::Receiver<CqgSessionRead>& frames) {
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
                burst_ = 0;
                if (clock.now() >= next_tick_ && !co_await take_tick(clock)) co_return;
                if (second_open_) {
                    auto waiting = launch_.second_lane.try_recv();
                    if (waiting || waiting.error() == async::TryRecvError::Closed) {
                        std::optional<CqgSessionBusEntry> entry;
                        if (waiting) entry = std::move(*waiting);
                        if (!co_await take_command(false, std::move(entry))) co_return;
                    }
                }
                continue;
            }
            // The replacement first; the four others are looked at from a random start, so
            // that none of them is always preferred when several are ready.
            auto woke = co_await async::select(
                launch_.state_rx.changed(), cqg_session_ready(frames, true),
                cqg_session_ready(launch_.first_lane, first_open_),
                cqg_session_ready(launch_.second_lane, second_open_), cqg_session_tick(next_tick_));
            if (woke.index() == 0) {
                if (!std::get<0>(woke) ||
                    *launch_.state_rx.borrow_and_update() == CqgRuntimeState::Stopped) {
                    log_cqg_session_line(logging::Level::Warn, "CQG session replaced", launch_, {});
                    co_return;
                }
                continue;
            }
            const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 3)(random_);
            for (std::size_t step = 0; step < 4; ++step) {
                const CqgSessionTake took = co_await take_ready((start + step) % 4, frames, clock);
                if (took == CqgSessionTake::end) co_return;
                if (took == CqgSessionTake::served) break;
            }
        }
    }

    // The socket is closed as soon as the session ends, so the read under way ends at once
    // instead of holding the end of the task until the server says something.
    asio::awaitable<void> serve_then_close(async::Receiver<CqgSessionRead>& frames) {
        co_await serve(frames);
        launch_.connection->sink().close();
    }

private:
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
            // Saturates: only "a burst is full" matters.
            if (burst_ < kCqgSessionBurst) ++burst_;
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
        auto sent = co_await api::connection::send_cqg_keepalive_ping(launch_.connection->sink(),
                                                                      *launch_.clock);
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
        // A replacement stops the command where it stands: what it did stays, its reply channel
        // closes without an answer.
        auto which = co_await async::select(cqg_session_wait_for_replacement(launch_.state_rx),
                                            serve_command(std::move(*entry)));
        if (which.index() == 0) {
            log_cqg_session_line(logging::Level::Warn,
                                 "CQG in-flight session command cancelled during replacement",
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
        const auto* bytes = reinterpret_cast<const std::byte*>(frame.payload.data());
        auto decoded = webapi::decode_cqg_server_msg(std::span(bytes, frame.payload.size()));
        api::connection::CqgDecodedServerMsg outcome =
            decoded ? api::connection::CqgDecodedServerMsg(std::move(*decoded))
                    : api::connection::CqgDecodedServerMsg(
                          Err(api_error_with_detail("AU0108", decoded.error().render())));
        api::connection::CqgServerMsgContext context{launch_.broker_instance,
                                                     launch_.username,
                                                     launch_.connection->sink(),
                                                     *launch_.clock,
                                                     std::nullopt,
                                                     std::nullopt,
                                                     std::nullopt,
                                                     std::nullopt,
                                                     *launch_.publishers,
                                                     *launch_.account_feed,
                                                     *launch_.account_store};
        auto handled = co_await api::connection::handle_cqg_server_msg(std::move(outcome), context);
        if (!handled) {
            const auto& error = handled.error();
            log_cqg_session_line(logging::Level::Warn,
                                 "CQG session loop failed to process server frame", launch_,
                                 {{"error", error.error_code + ": " + error.error_msg}});
        }
        co_return true;
    }

    // Orders, product and contract lists are refused at once (IN0001) until this loop serves
    // them, so their requesters learn it instead of waiting.
    asio::awaitable<void> serve_command(CqgSessionBusEntry entry) {
        if (auto* order = std::get_if<CqgOutrightOrderCommand>(&entry.command)) {
            (void)std::move(order->reply).send(Err(cqg_unserved_command("outright orders")));
        } else if (auto* products = std::get_if<CqgProductListCommand>(&entry.command)) {
            (void)std::move(products->reply).send(Err(cqg_unserved_command("product lists")));
        } else if (auto* contracts = std::get_if<CqgContractListCommand>(&entry.command)) {
            (void)std::move(contracts->reply).send(Err(cqg_unserved_command("contract lists")));
        }
        if (auto* price = std::get_if<CqgMarketDataCommand>(&entry.command)) {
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
    }

    CqgSessionLaunch& launch_;
    domain::metadata::CqgContractCache contracts_;
    CqgWantedSubscriptions wanted_;
    CqgDomSequences dom_sequences_;
    CqgSymbolsBatchResolver resolve_;
    CqgSubscriptionSession subscriptions_;
    bool first_open_ = true;
    bool second_open_ = true;
    async::Clock::time_point next_tick_{};
    // Websocket items served in a row, saturating at the burst size.
    std::size_t burst_ = 0;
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

}  // namespace

asio::awaitable<void> run_cqg_session_loop(CqgSessionLaunch launch) {
    // The round trip of the keepalive pings, measured as each pong arrives.
    std::optional<std::string> ping_subject;
    std::optional<std::uint64_t> account_token;
    if (co_await cqg_session_wait_active(launch.state_rx)) {
        // The session's accounts in the worker's account state, under a generation of their own.
        std::vector<::tessaro::state::accounts::cqg_account_feed::CqgAccountListEntry> accounts;
        for (const CqgAccountEntry& entry : launch.account_entries) {
            accounts.push_back(
                {entry.brokerage_account_number, entry.account_id, entry.cleared_by_statements});
        }
        account_token = launch.account_feed->reset_cqg_account_feed(
            *launch.account_store,
            static_cast<std::int32_t>(launch.account_summary_subscription_id), accounts);
        if (launch.subject_scope) {
            if (auto built = ozmira_shared::nats::sys_ping_evt_subject(*launch.subject_scope))
                ping_subject = std::move(*built);
        }
        if (launch.nats && ping_subject) {
            launch.connection->on_pong([&launch, &ping_subject](std::string_view payload) {
                api::connection::measure_cqg_pong(payload, *ping_subject, *launch.nats,
                                                  *launch.clock);
            });
        }
        CqgSessionServer server(launch);
        auto [frames_tx, frames_rx] = async::bounded<CqgSessionRead>(kCqgSessionReadAhead);
        co_await async::select(cqg_session_read_pump(*launch.connection, std::move(frames_tx)),
                               server.serve_then_close(frames_rx));
    }
    launch.connection->on_pong({});
    // Only the runtime that was still current tells the desktop program the connection is gone:
    // a replaced one leaves that to its successor.
    const bool was_current = co_await clear_current_cqg_session(*launch.context, launch.generation);
    if (was_current && launch.nats && launch.subject_scope) {
        co_await api::connection::publish_cqg_final_connection_status(*launch.subject_scope,
                                                                      *launch.nats);
    }
    // Only while the account state still belongs to this session.
    if (account_token)
        launch.account_store->lock_account_state().mark_accounts_disconnected(*account_token);
}

}  // namespace tessaro::adapters::cqg::services::session
