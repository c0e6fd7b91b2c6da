// The front end's outright order commands that reach the order services.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::orders_api {

// The arguments of "reconcile_order_amendment": the order row's connection, trading account and
// the chain's original client order id.
struct ReconcileOrderAmendmentArgs {
    std::string connectionId;   // NOLINT: its wire name
    std::string account;        // NOLINT: its wire name
    std::string clientOrderId;  // NOLINT: its wire name
};

// Settles the named amendment chain left "unknown" from the worker's answers; never sends an order.
boost::asio::awaitable<ozmira_shared::Result<void>> reconcile_order_amendment(
    platform::shell::AppHandle app, ReconcileOrderAmendmentArgs args);

}  // namespace ozmira_halvo::api::orders_api

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::api::orders_api::ReconcileOrderAmendmentArgs> {
    using T = ozmira_halvo::api::orders_api::ReconcileOrderAmendmentArgs;
    static constexpr auto decl =
        record<T>("ReconcileOrderAmendmentArgs")
            .members(field("connectionId", &T::connectionId), field("account", &T::account),
                     field("clientOrderId", &T::clientOrderId));
};
