// The product provider commands: "set_product_market_data_providers" ("edits", a list of
// {"product", "expected", "provider"} read here as it came, so that anything but a list of such
// records is "PC0001.invalidRequest" before the edit runs), "set_product_market_data_provider"
// (one edit's three members) and "get_product_market_data_providers" (the signed-in user's
// choices). Each answers the user's product key -> connection id map.
// "get_adapter_market_data_providers" and "set_adapter_market_data_provider" ("adapter",
// "expected", "provider") read and change the user's adapter type -> connection id map through
// the "adapter_market_data" queue; each answers that map.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>

#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::marketdata_api {

using ProductProviderChoices = std::map<std::string, std::string>;

boost::asio::awaitable<ozmira_shared::Result<ProductProviderChoices>>
set_product_market_data_providers(platform::shell::AppHandle app,
                                  ozmira_shared::codec::Value edits);

boost::asio::awaitable<ozmira_shared::Result<ProductProviderChoices>>
set_product_market_data_provider(platform::shell::AppHandle app, std::string product,
                                 std::optional<std::string> expected,
                                 std::optional<std::string> provider);

ozmira_shared::Result<ProductProviderChoices> get_product_market_data_providers(
    const platform::shell::AppHandle& app);

using AdapterProviderChoices = std::map<std::string, std::string>;

boost::asio::awaitable<ozmira_shared::Result<AdapterProviderChoices>>
get_adapter_market_data_providers(platform::shell::AppHandle app);

boost::asio::awaitable<ozmira_shared::Result<AdapterProviderChoices>>
set_adapter_market_data_provider(platform::shell::AppHandle app, std::string adapter,
                                 std::optional<std::string> expected, std::string provider);

}  // namespace ozmira_halvo::api::marketdata_api
