#include "adapters/ctp/services/marketdata/session.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::ctp::services::marketdata {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
namespace catalogue = domain::marketdata;

namespace {

constexpr std::string_view kMarketSessionTarget =
    "tessaro::adapters::ctp::services::marketdata::session";
// Own answers between two progress events.
constexpr std::uint64_t kProgressEvery = 128;

std::string elapsed_ms_text(ozmira_shared::async::Clock::duration elapsed) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void log_query_event(std::string_view message, std::vector<logging::LogField> fields) {
    deadline::log_ctp_event(std::nullopt, logging::Level::Debug, kMarketSessionTarget, message,
                            std::move(fields));
}

void emit_ctp_instrument_query_done(std::int32_t request, std::uint64_t received,
                                    ozmira_shared::async::Clock::duration elapsed) {
    log_query_event("native instrument catalogue completed",
                    {{"request", std::to_string(request)},
                     {"received", std::to_string(received)},
                     {"elapsed_ms", elapsed_ms_text(elapsed)}});
}

// A subscribed key must mean the same instrument before and after the refresh: the price and
// depth subscriptions of the desktop name contract keys, the front names instruments.
Result<void> check_subscriptions_kept(const CtpMarketState& market,
                                      const catalogue::CtpInstrumentCatalogue& fresh) {
    for (const std::string& key : market.native_subscriptions) {
        const auto installed = market.catalogue.contracts.find(key);
        const auto renewed = fresh.contracts.find(key);
        const bool in_installed = installed != market.catalogue.contracts.end();
        const bool in_renewed = renewed != fresh.contracts.end();
        if (in_installed == in_renewed &&
            (!in_installed || installed->second.instrument_id == renewed->second.instrument_id))
            continue;
        deadline::log_ctp_event(std::nullopt, logging::Level::Warn, kMarketSessionTarget,
                                "CTP instrument catalogue refresh conflicts with a subscription",
                                {{"contract_key", key}});
        return Err(ctp_error("queryFailed"));
    }
    return Ok;
}

}  // namespace

asio::awaitable<Result<void>> query_native_instrument_catalogue(
    CtpMarketState& market, native::CtpNativeSession& session,
    native::CtpForeignEventRoute foreign) {
    auto& clock = ozmira_shared::async::clock_of(co_await asio::this_coro::executor);
    const auto started = clock.now();
    catalogue::CtpInstrumentCatalogue building;
    std::uint64_t received = 0;
    std::int32_t request = 0;

    native::CtpReadQueryRoutes routes;
    routes.foreign = std::move(foreign);
    routes.dispatched = [](std::int32_t id, std::int32_t code) {
        log_query_event("native instrument query dispatched",
                        {{"request", std::to_string(id)}, {"code", std::to_string(code)}});
    };
    // Each record is decoded and added as it comes: a full list stays one catalogue in memory,
    // not a catalogue and every payload besides.
    routes.answers = [&](std::int32_t id, std::vector<std::uint8_t>* record) -> Result<void> {
        request = id;
        if (++received % kProgressEvery == 0)
            log_query_event("native instrument query progress",
                            {{"request", std::to_string(id)},
                             {"received", std::to_string(received)},
                             {"elapsed_ms", elapsed_ms_text(clock.now() - started)}});
        if (record == nullptr) return Ok;
        auto decoded = catalogue::decode_ctp_instrument_record(*record);
        if (!decoded) return Err(std::move(decoded).error());
        if (!*decoded) return Ok;
        return catalogue::insert_ctp_catalogue_entry(building, std::move(**decoded));
    };
    auto finished = co_await native::run_ctp_read_query(
        session, routes, state::queries::CtpReadQueryKind::Instruments, {}, {});
    if (!finished) co_return Err(std::move(finished).error());

    if (auto kept = check_subscriptions_kept(market, building); !kept) co_return kept;
    catalogue::prune_ctp_tick_times(market.tick_times, building);
    market.catalogue = std::move(building);
    market.catalogue_loaded = true;
    emit_ctp_instrument_query_done(request, received, clock.now() - started);
    co_return Ok;
}

}  // namespace tessaro::adapters::ctp::services::marketdata
