/*
 * Hands out quote ids and finds quotes by id.
 */
#include "ozmira_options_engine_math/surface/quote_store.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace ozmira_options_engine_math::surface::quote_store {

// Stops the process before the counter could wrap and repeat an id.
QuoteId QuoteStore::take_id() {
    if (next_id_ == std::numeric_limits<QuoteId>::max()) {
        std::fputs("QuoteStore exhausted QuoteId space\n", stderr);
        std::abort();
    }
    return next_id_++;
}

// Returns null for an unknown id.
const SurfaceQuote* QuoteStore::find(QuoteId id) const {
    const auto it = quotes_.find(id);
    return it == quotes_.end() ? nullptr : &it->second;
}

}  // namespace ozmira_options_engine_math::surface::quote_store
