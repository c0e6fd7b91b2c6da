// TradingReadiness: how far an authenticated broker session is from trading: still reconciling its
// account state, waiting for the user to acknowledge a settlement statement, ready, or without a
// settlement service. A state of its own, apart from whether the worker runs or its metadata is
// loaded.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::dtos::accounts {

enum class TradingReadiness : std::uint8_t {
    authenticated,    // signed in; account state still being reconciled
    action_required,  // a settlement statement awaits the user's acknowledgement
    trading_ready,    // account and settlement ready
    unavailable,      // the settlement service is unavailable
};

}  // namespace ozmira_shared::dtos::accounts

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::accounts::TradingReadiness> {
    using E = ozmira_shared::dtos::accounts::TradingReadiness;
    static constexpr auto decl =
        enumeration<E>("TradingReadiness", {{E::authenticated, "authenticated"},
                                            {E::action_required, "action_required"},
                                            {E::trading_ready, "trading_ready"},
                                            {E::unavailable, "unavailable"}})
            .doc(
                " Authentication and settlement readiness are separate from worker/metadata "
                "readiness.")
            .declared_in("ozmira_shared::dtos::accounts::trading_readiness");
};

OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::accounts::TradingReadiness);
