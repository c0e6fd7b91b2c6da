// Account figures of the VKM back end ("pbAccountInfo") in the worker's account store, and the tag
// that ties them to the connection that delivered them.
//
// Every connection of a websocket session opens an account session of its own: right after the
// connect (before the authentication frame) the store is reset to an empty list under a new
// generation, and that generation goes into the session's `VkmSessionTag`. An account message is
// stored only while the store's generation is still the tag's, so figures of an earlier connection
// or of a session that another login replaced never land. When the connection goes down, the
// session's status step marks the tagged accounts disconnected, which also moves the store's
// generation on.
//
// Lock order: the tag's mutex before the store's lock, never the other way round; the router
// releases the tag before it locks the store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "adapters/vkm/dtos/accounts/account_dto.hpp"
#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/accounts/account.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "state/accounts/account_state.hpp"

namespace tessaro::adapters::vkm::api::accounts::account_info {

using ozmira_shared::domain::accounts::AccountRecord;
using ozmira_shared::error::ApiError;
using ::tessaro::state::accounts::account_state::AccountStateStore;

// The account-store generation the session's current connection opened.
class VkmSessionTag {
public:
    VkmSessionTag() = default;
    VkmSessionTag(const VkmSessionTag&) = delete;
    VkmSessionTag& operator=(const VkmSessionTag&) = delete;

    std::uint64_t read() const;

private:
    friend std::shared_ptr<VkmSessionTag> new_vkm_session_tag(AccountStateStore& store);
    friend void reset_vkm_account_session(VkmSessionTag& tag, AccountStateStore& store);
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
};

// A session's tag over a fresh account session of `store` (reset to an empty list).
std::shared_ptr<VkmSessionTag> new_vkm_session_tag(AccountStateStore& store);

// The connect step: a new account session of `store` (empty list, new generation) whose
// generation `tag` now holds; the previous connection's figures are gone before the new connection
// can deliver any.
void reset_vkm_account_session(VkmSessionTag& tag, AccountStateStore& store);

// The record of one back-end account: the account id trimmed of white space (none when nothing is
// left), the currency trimmed (absent when blank), the seven figures the back end sends (a figure
// that is absent, infinite or not a number is null; the others are null), `ready`, not removed.
std::optional<AccountRecord> build_vkm_account_record(
    const dtos::accounts::account_dto::VkmAccount& account, double received_at_ms);

// The router's "pbAccountInfo" handler: decodes the message (VKM0002 for a back-end error reply,
// the decoder's error otherwise), builds the record with the current time and stores it while the
// store's generation is `tag`'s: in place over the account's one entry of the same currency, else
// as the account's only entry. A message without an account id, or one of an outdated connection,
// is dropped without an error.
Result<void, ApiError> handle_vkm_account_info(const ozmira_shared::codec::Value& message,
                                               const VkmSessionTag& tag, AccountStateStore& store);
// The same for a websocket frame (the account read from its own text when it holds one).
Result<void, ApiError> handle_vkm_account_info(dtos::decoding::vkm_frame::VkmFrame& frame,
                                               const VkmSessionTag& tag, AccountStateStore& store);

}  // namespace tessaro::adapters::vkm::api::accounts::account_info
