// The instrument list the CTP benchmarks run over: 30,000 native instrument records (5
// exchanges, 100 products each, 60 delivery months each) as the front sends them, and the
// catalogue they decode into. Product codes are the exchange's own ("Dp7" on DCE), so an
// instrument id names one exchange's contract, as the exchanges list them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"

namespace ozmira_bench {

using CtpBenchRecord = std::vector<std::uint8_t>;

inline constexpr std::array<const char*, 5> kCtpBenchExchanges = {"SHFE", "DCE", "CZCE", "INE",
                                                                  "GFEX"};
inline constexpr int kCtpBenchProducts = 100;
inline constexpr int kCtpBenchMonths = 60;
inline constexpr std::size_t kCtpBenchContracts =
    kCtpBenchExchanges.size() * kCtpBenchProducts * kCtpBenchMonths;
// The multiple every contract is listed with.
inline constexpr std::int32_t kCtpBenchMultiple = 10;

// The product code of `product` on the exchange whose name starts with `exchange`.
inline std::string ctp_bench_product(char exchange, int product) {
    return std::string(1, exchange) + "p" + std::to_string(product);
}

// The instrument id of `product`'s contract `month` months after January 2025.
inline std::string ctp_bench_instrument(const std::string& product, int month) {
    char instrument[32];
    std::snprintf(instrument, sizeof instrument, "%s%02d%02d", product.c_str(), 25 + month / 12,
                  1 + month % 12);
    return instrument;
}

// The contract key the catalogue files that contract under.
inline std::string ctp_bench_contract_key(const char* exchange, int product, int month) {
    char date[8];
    std::snprintf(date, sizeof date, "%04d%02d", 2025 + month / 12, 1 + month % 12);
    return std::string(exchange) + "\\" + ctp_bench_product(exchange[0], product) + "\\" + date;
}

inline void ctp_bench_put_text(CtpBenchRecord& record, std::size_t at, const std::string& text) {
    std::memcpy(record.data() + at, text.data(), text.size());
}
inline void ctp_bench_put_i32(CtpBenchRecord& record, std::size_t at, std::int32_t value) {
    std::memcpy(record.data() + at, &value, sizeof value);
}
inline void ctp_bench_put_f64(CtpBenchRecord& record, std::size_t at, double value) {
    std::memcpy(record.data() + at, &value, sizeof value);
}

// The front's 30,000 instrument records, exchange by exchange, product by product, month by month.
inline const std::vector<CtpBenchRecord>& ctp_bench_instrument_records() {
    static const std::vector<CtpBenchRecord> records = [] {
        namespace marketdata = tessaro::adapters::ctp::domain::marketdata;
        std::vector<CtpBenchRecord> made;
        made.reserve(kCtpBenchContracts);
        for (const char* exchange : kCtpBenchExchanges) {
            for (int product = 0; product < kCtpBenchProducts; ++product) {
                const std::string code = ctp_bench_product(exchange[0], product);
                for (int month = 0; month < kCtpBenchMonths; ++month) {
                    CtpBenchRecord record(marketdata::kCtpInstrumentPayloadBytes, 0);
                    ctp_bench_put_i32(record, 0, 1);
                    ctp_bench_put_text(record, 4, exchange);
                    ctp_bench_put_text(record, 13, code);
                    ctp_bench_put_text(record, 94, ctp_bench_instrument(code, month));
                    ctp_bench_put_text(record, 175, "a futures contract");
                    ctp_bench_put_text(record, 419, "20250115");
                    ctp_bench_put_i32(record, 428, 2025 + month / 12);
                    ctp_bench_put_i32(record, 432, 1 + month % 12);
                    ctp_bench_put_i32(record, 436, kCtpBenchMultiple);
                    ctp_bench_put_i32(record, 440, 0x31);
                    ctp_bench_put_i32(record, 444, 1);
                    ctp_bench_put_f64(record, 448, 0.5);
                    made.push_back(std::move(record));
                }
            }
        }
        return made;
    }();
    return records;
}

// The catalogue those records decode into; empty when one was refused, which a benchmark checks
// by its size.
inline const tessaro::adapters::ctp::domain::marketdata::CtpInstrumentCatalogue&
ctp_bench_catalogue() {
    namespace marketdata = tessaro::adapters::ctp::domain::marketdata;
    static const marketdata::CtpInstrumentCatalogue catalogue = [] {
        marketdata::CtpInstrumentCatalogue built;
        for (const CtpBenchRecord& record : ctp_bench_instrument_records()) {
            auto entry = marketdata::decode_ctp_instrument_record(record);
            if (!entry || !*entry ||
                !marketdata::insert_ctp_catalogue_entry(built, std::move(**entry)))
                return marketdata::CtpInstrumentCatalogue{};
        }
        return built;
    }();
    return catalogue;
}

}  // namespace ozmira_bench
