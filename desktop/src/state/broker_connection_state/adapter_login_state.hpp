// The login places: at most three broker logins run at once and at most sixteen more wait for a
// place to run, each for at most 30 seconds. A running place is held for a whole login (the
// connect request up to its end, by the task that runs it, whoever still waits for its reply); a
// waiting place only while its holder waits for a running one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

#include "ozmira_shared/async/semaphore.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::broker_connection_state {

using ozmira_shared::async::SemaphorePermit;

inline constexpr std::size_t kRunningLoginPlaces = 3;
inline constexpr std::size_t kWaitingLoginPlaces = 16;
// How long a login waits for a running place, and how often meanwhile it checks that its request
// is still current.
inline constexpr std::chrono::seconds kLoginPlaceWait{30};
inline constexpr std::chrono::milliseconds kLoginPlaceWatch{50};

class AdapterLoginState {
public:
    AdapterLoginState();

    ozmira_shared::async::Semaphore& running_places() noexcept { return running_; }
    ozmira_shared::async::Semaphore& waiting_places() noexcept { return waiting_; }

    // Takes a running place for a request that `still_current` tells current (its user still
    // signed in, its adapter revision still the newest):
    // 1. not current: "AM0001.staleEdit";
    // 2. a waiting place without waiting; all taken: "AM0001.busy";
    // 3. a running place, waited for behind earlier waiters for at most 30 s on the runtime's
    //    clock while a watch checks every 50 ms that the request is still current: no longer
    //    current: "AM0001.staleEdit"; the 30 s passed or the places closed: "AM0001.busy";
    // 4. current once more with the place ("AM0001.staleEdit" otherwise); the waiting place goes
    //    back.
    // The running place is the caller's to hold until its login has ended. No place is kept on
    // any refusal, nor when the caller stops waiting.
    boost::asio::awaitable<ozmira_shared::Result<SemaphorePermit>> take_login_place(
        std::function<bool()> still_current);

private:
    ozmira_shared::async::Semaphore running_;
    ozmira_shared::async::Semaphore waiting_;
};

}  // namespace ozmira_halvo::state::broker_connection_state
