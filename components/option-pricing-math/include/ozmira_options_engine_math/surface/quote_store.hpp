// QuoteStore: the points of one implied-volatility surface under ids that are never reused.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"

namespace ozmira_options_engine_math::surface::quote_store {

using engine::pricing_engine::Diagnostics;

using QuoteId = std::uint64_t;

// One stored point.
struct SurfaceQuote {
    std::optional<double> aux_value;  // a second value carried with the point (a bid/ask width)
    Diagnostics diagnostics;          // of the solve that produced `iv`
    double iv = 0.0;
    std::int64_t updated_ms = 0;
    bool interpolated = false;  // false for every stored point
};

class QuoteStore {
public:
    // A new id: 1 first, then one more each time. Handing out 2^64 - 1 would exhaust the id space;
    // that is fatal ("QuoteStore exhausted QuoteId space"), since a surface cannot go on without
    // ids and can never reach it in practice.
    QuoteId take_id();

    void put(QuoteId id, const SurfaceQuote& quote) { quotes_.insert_or_assign(id, quote); }
    const SurfaceQuote* find(QuoteId id) const;
    void erase(QuoteId id) { quotes_.erase(id); }

    bool empty() const noexcept { return quotes_.empty(); }
    std::size_t size() const noexcept { return quotes_.size(); }
    QuoteId next_id() const noexcept { return next_id_; }

private:
    friend struct QuoteStoreTestAccess;
    std::unordered_map<QuoteId, SurfaceQuote> quotes_;
    QuoteId next_id_ = 1;
};

}  // namespace ozmira_options_engine_math::surface::quote_store
