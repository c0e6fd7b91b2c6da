// The VKM login exchange: the one REST conversation that proves a user's credentials to the back
// end. Checks the user name and password, posts them to /user/login (building, and for an IP
// endpoint pinning, the REST client first) and returns the successful reply's `result`. Used by
// the login and by the session recovery's re-login with the stored credentials.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::vkm::services::session::login_service {

// US0001/US0002 before any traffic; the REST client's and the certificate's errors; HT0001-3;
// the back end's rejection (VKM0001, "VKM0001.userLoginFailed" for bad credentials); US0004 for a
// success without `result`. No deadline of its own: the caller bounds the login.
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::codec::Value>> vkm_login_exchange(
    infra::rest::NetworkEndpoint endpoint,
    ozmira_shared::nats::nats_payload::AuthLoginRequest request);

// The session recovery's credential re-login: the same exchange.
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::codec::Value>>
relogin_vkm_with_credentials(infra::rest::NetworkEndpoint endpoint,
                             ozmira_shared::nats::nats_payload::AuthLoginRequest request);

}  // namespace tessaro::adapters::vkm::services::session::login_service
