// The CTP instrument catalogue, in the same run as its bare peer. Run by hand:
//     build/<dir>/bench/market_data/bench_ctp_catalogue
//
// - DecodeInsert: 30,000 native instrument records (5 exchanges, 100 products, 60 delivery months)
//   decoded by their rules and inserted into a fresh catalogue.
// - BareSortedContracts: the same records' contract fields copied out of the bytes into Contract
//   values, unchecked, and sorted by contract key in a plain array.
// - WholeQuery: query_native_instrument_catalogue on a real native session over the bridge
//   stand-in, the 30,000 answers and the last one handed to the session's callback entry before
//   the query starts (the query's own work: send, polling, decoding, insertion, installation).
// - PacedFrontQuery/<rate>: the same 30,000 instruments from the stand-in playing a broker whose
//   line delivers <rate> records a second on average (0: as fast as its thread delivers), through
//   query_native_instrument_catalogue on the session's own callback state, its lanes at their
//   fixed 1,024 events: the reader takes each record as it arrives or the lane overflows.
// - PacedFrontBare/<rate>: its floor in the same run, the same query sent and its answers popped
//   from the same callback state and dropped: what the line itself takes.
// - PacedFrontStatement/<rate>, PacedFrontStatementBare/<rate>: the same for a statement of 5 MB
//   (10,486 pieces) read by run_ctp_read_query and assembled, beside its bare floor.
// Goals: DecodeInsert within 3 times the bare array; the whole query under 150 ms; a paced
// front's query and statement within 1.1 times their line, and no overflow at any pace.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/native_command.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "adapters/ctp/secret_text.hpp"
#include "adapters/ctp/services/accounts/settlement_records.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "ctp_bench_catalogue.hpp"
#include "ctp_stand_in_folder.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace async = ozmira_shared::async;
namespace native = tessaro::adapters::ctp::native;
namespace catalogue = tessaro::adapters::ctp::domain::marketdata;
namespace nats_payload = ozmira_shared::nats::nats_payload;
using Record = ozmira_bench::CtpBenchRecord;

constexpr std::size_t kRecords = ozmira_bench::kCtpBenchContracts;
constexpr std::int32_t kInstrumentAnswer = 10;

const std::vector<Record>& instrument_records() {
    return ozmira_bench::ctp_bench_instrument_records();
}

void DecodeInsert(benchmark::State& state) {
    const auto& records = instrument_records();
    for (auto _ : state) {
        catalogue::CtpInstrumentCatalogue built;
        for (const Record& record : records) {
            auto decoded = catalogue::decode_ctp_instrument_record(record);
            if (!decoded || !*decoded ||
                !catalogue::insert_ctp_catalogue_entry(built, std::move(**decoded))) {
                state.SkipWithError("a record was refused");
                return;
            }
        }
        benchmark::DoNotOptimize(built.contracts.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

std::string bare_text(const Record& record, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(record.data() + at));
}

void BareSortedContracts(benchmark::State& state) {
    const auto& records = instrument_records();
    for (auto _ : state) {
        std::vector<std::pair<std::string, nats_payload::Contract>> contracts;
        contracts.reserve(records.size());
        for (const Record& record : records) {
            std::int32_t year = 0, month = 0;
            std::memcpy(&year, record.data() + 428, sizeof year);
            std::memcpy(&month, record.data() + 432, sizeof month);
            char date[8];
            std::snprintf(date, sizeof date, "%04d%02d", year, month);
            nats_payload::Contract contract;
            contract.contract_date = date;
            contract.native_code = bare_text(record, 94);
            contract.expiry_date = bare_text(record, 419);
            std::memcpy(&contract.tick_size, record.data() + 448, sizeof contract.tick_size);
            std::string key =
                bare_text(record, 4) + "\\" + bare_text(record, 13) + "\\" + contract.contract_date;
            contracts.emplace_back(std::move(key), std::move(contract));
        }
        std::sort(contracts.begin(), contracts.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(contracts.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

void queue_instrument_answers(native::CtpCallbackState& state, std::int32_t request_id) {
    const auto& records = instrument_records();
    const Record none(catalogue::kCtpInstrumentPayloadBytes, 0);
    for (std::size_t i = 0; i <= records.size(); ++i) {
        const bool last = i == records.size();
        const Record& payload = last ? none : records[i];
        const native::CtpBridgeEvent event{state.session_token(),
                                           kInstrumentAnswer,
                                           native::kTraderApi,
                                           request_id,
                                           last ? 1 : 0,
                                           payload.data(),
                                           static_cast<std::uint32_t>(payload.size()),
                                           0};
        native::on_ctp_bridge_event(&state, &event);
    }
}

void WholeQuery(benchmark::State& state) {
    ozmira_bench::CtpStandInFolder folder(R"({"calls": [{"call": "query_instruments"}]})");
    async::Runtime runtime({.worker_threads = 1});
    auto started = ozmira_bench::start_ctp_stand_in_session(state, folder, runtime);
    if (!started) return;
    native::CtpNativeSession session = std::move(*started);
    // The bridge keeps the session's own callback state; the answers go to one with room for
    // them all, swapped in for the queries and out again before the release.
    auto own_callbacks = session.callback_state;
    bool failed = false;
    (void)runtime.block_on([&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            state.PauseTiming();
            // A fresh queue: the one-second spacing between sends is not what is measured.
            session.read_queries = tessaro::adapters::ctp::state::queries::CtpReadQueryQueue(
                tessaro::adapters::ctp::state::queries::CtpQueryInstant{});
            auto made =
                native::new_ctp_callback_state(7, native::kExpectedPayloadSizes, kRecords + 16);
            session.callback_state = made ? *made : nullptr;
            if (session.callback_state)
                queue_instrument_answers(*session.callback_state,
                                         session.read_queries.last_request_id() + 1);
            {
                tessaro::adapters::ctp::services::marketdata::CtpMarketState market;
                state.ResumeTiming();
                auto done = co_await tessaro::adapters::ctp::services::marketdata::
                    query_native_instrument_catalogue(
                        market, session, [](native::CtpNativeEvent) -> tessaro::Result<void> {
                            return tessaro::Ok;
                        });
                state.PauseTiming();
                failed = failed || !done || market.catalogue.contracts.size() != kRecords;
            }  // the catalogue's release is not the query's
            session.callback_state.reset();
            state.ResumeTiming();
        }
    }());
    session.callback_state = own_callbacks;
    (void)runtime.block_on(
        tessaro::adapters::ctp::services::lifecycle::native_session::release_ctp_native(
            std::move(session)));
    if (failed) state.SkipWithError("a query failed");
}

// A broker for the stand-in to play on a line of `rate` records a second (0: unpaced): with the
// benchmark's 30,000 instruments, or one and a statement of `statement_bytes` in code page 936.
std::string paced_broker_scenario(std::int64_t rate, bool catalogue,
                                  std::size_t statement_bytes = 0) {
    std::string instruments;
    const auto add = [&](const std::string& exchange, const std::string& code,
                         const std::string& id, int year, int month) {
        if (!instruments.empty()) instruments += ",";
        instruments += R"({"exchange":")" + exchange + R"(","product":")" + code +
                       R"(","instrument":")" + id + R"(","name":"a futures contract","year":)" +
                       std::to_string(year) + R"(,"month":)" + std::to_string(month) +
                       R"(,"multiple":10,"tick":0.5,"bid":5000})";
    };
    if (catalogue) {
        for (const char* exchange : ozmira_bench::kCtpBenchExchanges)
            for (int product = 0; product < ozmira_bench::kCtpBenchProducts; ++product) {
                const std::string code = ozmira_bench::ctp_bench_product(exchange[0], product);
                for (int month = 0; month < ozmira_bench::kCtpBenchMonths; ++month)
                    add(exchange, code, ozmira_bench::ctp_bench_instrument(code, month),
                        2025 + month / 12, 1 + month % 12);
            }
    } else {
        add("SHFE", "ag", "ag2606", 2026, 6);
    }
    // 100 bytes a line in code page 936 with its line feed: 24 characters of two bytes, 51 of one.
    const std::string line =
        "交易结算单 成交记录 Trade Record 持仓汇总 Positions 客户权益 平仓盈亏 手续费: "
        "1,234,567.89 CNY";
    std::string statement;
    for (std::size_t i = 0; i < statement_bytes / 100; ++i)
        statement += (statement.empty() ? "\"" : ",\"") + line + "\"";
    const std::string pace =
        rate > 0 ? R"("records_per_second":)" + std::to_string(rate) + "," : std::string();
    return R"({"broker":{"broker_id":"9999","user_id":"u1","password":"p1","investor_id":"u1",)"
           R"("account_id":"u1","trading_front":"tcp://127.0.0.1:1","market_data_front":)"
           R"("tcp://127.0.0.1:2","trading_day":"20260105","balance":1,"statement_day":)"
           R"("20260104","statement":[)" +
           statement + R"(],"tick_ms":60000,)" + pace + R"("instruments":[)" + instruments + "]}}";
}

// Runs `query` once per iteration on a native session of the stand-in playing `scenario`, after
// `prepare` once; a fresh read queue each time (the one-second spacing between sends is not what
// is measured). `records`: what one iteration reads.
template <class Prepare, class Query>
void run_paced_front(benchmark::State& state, const std::string& scenario, std::size_t records,
                     Prepare prepare, Query query) {
    ozmira_bench::CtpStandInFolder folder(scenario);
    async::Runtime runtime({.worker_threads = 1});
    auto started = ozmira_bench::start_ctp_stand_in_session(state, folder, runtime);
    if (!started) return;
    native::CtpNativeSession session = std::move(*started);
    std::string failure;
    (void)runtime.block_on([&]() -> asio::awaitable<void> {
        failure = co_await prepare(session);
        for (auto _ : state) {
            if (!failure.empty()) break;
            state.PauseTiming();
            session.read_queries = tessaro::adapters::ctp::state::queries::CtpReadQueryQueue(
                tessaro::adapters::ctp::state::queries::CtpQueryInstant{});
            state.ResumeTiming();
            failure = co_await query(session);
        }
    }());
    (void)runtime.block_on(
        tessaro::adapters::ctp::services::lifecycle::native_session::release_ctp_native(
            std::move(session)));
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}

asio::awaitable<std::string> nothing_to_prepare(native::CtpNativeSession&) {
    co_return std::string();
}

// The broker's trading login, made outside any coroutine: g++ 12 can destroy a temporary of a
// coroutine twice.
native::CtpNativeCommand trading_login_command() {
    return native::commands::Login{"9999", "u1", tessaro::adapters::ctp::CtpSecretText("p1"),
                                   native::kTraderApi, 2};
}

// The trading login the statement query needs; its answers are the first query's to drop.
asio::awaitable<std::string> trading_login(native::CtpNativeSession& session) {
    native::CtpNativeCommand login = trading_login_command();
    auto sent = co_await native::run_ctp_native_command(session, std::move(login));
    co_return sent ? std::string() : "the login was refused";
}

// The bare floor of a query: sent as `command`, its answers popped and dropped until the last
// of `answer_kind`, `expected` of them (0: any number).
asio::awaitable<std::string> bare_answers(native::CtpNativeSession& session,
                                          native::CtpNativeCommand command,
                                          std::uint32_t answer_kind, std::int32_t request,
                                          std::size_t expected) {
    auto sent = co_await native::run_ctp_native_command(session, std::move(command));
    if (!sent) co_return "the query was not sent";
    auto& callbacks = *session.callback_state;
    std::size_t records = 0;
    for (;;) {
        auto polled = native::poll_ctp_native_event(callbacks);
        if (!polled) co_return polled.error().error_key.value_or("the lane failed");
        if (!*polled) {
            co_await callbacks.notify().notified();
            continue;
        }
        if ((*polled)->kind != answer_kind || (*polled)->request_id != request) continue;
        ++records;
        if ((*polled)->is_last) break;
    }
    co_return expected == 0 || records == expected ? std::string() : "records were missing";
}

void PacedFrontQuery(benchmark::State& state) {
    run_paced_front(
        state, paced_broker_scenario(state.range(0), true), kRecords, nothing_to_prepare,
        [](native::CtpNativeSession& session) -> asio::awaitable<std::string> {
            tessaro::adapters::ctp::services::marketdata::CtpMarketState market;
            auto done = co_await tessaro::adapters::ctp::services::marketdata::
                query_native_instrument_catalogue(
                    market, session,
                    [](native::CtpNativeEvent) -> tessaro::Result<void> { return tessaro::Ok; });
            if (!done) co_return done.error().error_key.value_or("the query failed");
            if (market.catalogue.contracts.size() != kRecords) co_return "contracts were missing";
            co_return std::string();
        });
}

void PacedFrontBare(benchmark::State& state) {
    run_paced_front(
        state, paced_broker_scenario(state.range(0), true), kRecords, nothing_to_prepare,
        [](native::CtpNativeSession& session) -> asio::awaitable<std::string> {
            const std::int32_t request = session.read_queries.last_request_id() + 1;
            native::CtpNativeCommand query = native::commands::QueryInstruments{request};
            co_return co_await bare_answers(session, std::move(query), kInstrumentAnswer, request,
                                            kRecords);
        });
}

// The 5 MB statement: about 10,500 pieces of up to 500 bytes.
constexpr std::size_t kStatementBytes = std::size_t{5} * 1024 * 1024;
constexpr std::size_t kStatementPieces = kStatementBytes / 500;
constexpr std::int32_t kStatementAnswer = 17;

void PacedFrontStatement(benchmark::State& state) {
    run_paced_front(
        state, paced_broker_scenario(state.range(0), false, kStatementBytes), kStatementPieces,
        trading_login, [](native::CtpNativeSession& session) -> asio::awaitable<std::string> {
            native::CtpEventLanes lanes = native::new_ctp_event_lanes();
            auto rows = co_await native::run_ctp_read_query(
                session, lanes,
                tessaro::adapters::ctp::state::queries::CtpReadQueryKind::SettlementInfo, "9999",
                "u1");
            if (!rows) co_return rows.error().error_key.value_or("the query failed");
            auto statement =
                tessaro::adapters::ctp::services::accounts::assemble_ctp_settlement_statement(
                    *rows, "9999", "u1", "u1", "20260105");
            if (!statement) co_return statement.error().error_key.value_or("no statement");
            co_return statement->size() > kStatementBytes ? std::string() : "a short statement";
        });
}

void PacedFrontStatementBare(benchmark::State& state) {
    run_paced_front(state, paced_broker_scenario(state.range(0), false, kStatementBytes),
                    kStatementPieces, trading_login,
                    [](native::CtpNativeSession& session) -> asio::awaitable<std::string> {
                        const std::int32_t request = session.read_queries.last_request_id() + 1;
                        native::CtpNativeCommand query =
                            native::commands::QueryAccount{"9999", "u1", kStatementAnswer, request};
                        co_return co_await bare_answers(session, std::move(query), kStatementAnswer,
                                                        request, 0);
                    });
}

BENCHMARK(DecodeInsert)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BareSortedContracts)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(WholeQuery)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
// 20,000 records a second is about the pace of a front over a network; 100,000 one on the same
// machine; 0 the stand-in's thread at full speed.
BENCHMARK(PacedFrontQuery)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(PacedFrontBare)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(PacedFrontStatement)
    ->Arg(20'000)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(PacedFrontStatementBare)
    ->Arg(20'000)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
