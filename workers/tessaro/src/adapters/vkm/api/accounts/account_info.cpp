/*
 * Turns account messages into records and stores each under the generation held by the session's
 * tag. Opening or resetting a session empties the store and keeps the generation that the reset
 * returns. Both public handlers run through one template, and the argument type selects the
 * decoder. The tag is read only after a record has been built, so a message that fails to decode
 * or names no account touches neither lock.
 */
#include "adapters/vkm/api/accounts/account_info.hpp"

#include <cmath>

#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::api::accounts::account_info {
namespace {
using ozmira_shared::utils::white_space::trim_white_space;

// Zero and negative amounts pass unchanged; only a missing or non-finite figure becomes null.
std::optional<double> vkm_account_figure(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}
}  // namespace

std::uint64_t VkmSessionTag::read() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::shared_ptr<VkmSessionTag> new_vkm_session_tag(AccountStateStore& store) {
    auto tag = std::make_shared<VkmSessionTag>();
    // No tag lock is needed, since no other thread can hold this tag before it is returned.
    tag->generation_ = store.lock_account_state().reset_account_store({});
    return tag;
}

void reset_vkm_account_session(VkmSessionTag& tag, AccountStateStore& store) {
    // Held across the store's reset, so a concurrent `read` waits and gets the new generation, and
    // two resets cannot leave the older one in the tag.
    std::lock_guard lock(tag.mutex_);
    tag.generation_ = store.lock_account_state().reset_account_store({});
}

std::optional<AccountRecord> build_vkm_account_record(
    const dtos::accounts::account_dto::VkmAccount& account, double received_at_ms) {
    // A view into `account`, which must outlive it; the record takes its own copy below.
    const std::string_view account_id = trim_white_space(account.TraderAccount);
    if (account_id.empty()) return std::nullopt;
    AccountRecord record;
    record.account_id = std::string(account_id);
    if (account.Currency) {
        const std::string_view currency = trim_white_space(*account.Currency);
        if (!currency.empty()) record.currency = std::string(currency);
    }
    record.values.balance = vkm_account_figure(account.Balance);
    record.values.equity = vkm_account_figure(account.Equity);
    record.values.cash = vkm_account_figure(account.Cash);
    record.values.used_margin = vkm_account_figure(account.UsedMargin);
    record.values.reported_closed_pl = vkm_account_figure(account.ClosedPL);
    record.values.unrealized_pl = vkm_account_figure(account.UnPL);
    record.values.commission = vkm_account_figure(account.Commission);
    // Set whatever the figures hold, so a record whose figures are all null is still ready.
    record.status = ozmira_shared::domain::accounts::AccountDataStatus::ready;
    record.received_at_ms = received_at_ms;
    record.removed = false;
    return record;
}

namespace {

// The decoding entry point of each kind of message.
auto decode_account(const ozmira_shared::codec::Value& message) {
    return dtos::decoding::payload_decoding::decode_vkm_account(message, "VKM0002");
}
// Takes the frame by non-const reference, as does the public frame handler, so a const frame does
// not fit this path.
auto decode_account(dtos::decoding::vkm_frame::VkmFrame& frame) {
    return dtos::decoding::payload_decoding::decode_vkm_frame_account(frame, "VKM0002");
}

// One message, parsed or a frame.
template <class Message>
Result<void, ApiError> handle_account_message(Message& message, const VkmSessionTag& tag,
                                              AccountStateStore& store) {
    // Overload resolution picks the decoder: a parsed message deduces `Message` as a const
    // `Value`, a frame as a mutable `VkmFrame`.
    auto account = decode_account(message);
    if (!account) return Err(std::move(account).error());
    auto record = build_vkm_account_record(
        *account, static_cast<double>(::tessaro::infra::time::now_unix_ms()));
    if (!record) return Ok;
    // The tag is read and released before the store is locked.
    const std::uint64_t generation = tag.read();
    // A reset may slip in after the tag was read. If 7 was read and the store has moved on to 8,
    // the record arrives under 7 and is dropped, and the call still returns Ok.
    store.lock_account_state().replace_account_entries(generation, std::move(*record));
    return Ok;
}

}  // namespace

Result<void, ApiError> handle_vkm_account_info(const ozmira_shared::codec::Value& message,
                                               const VkmSessionTag& tag, AccountStateStore& store) {
    return handle_account_message(message, tag, store);
}

Result<void, ApiError> handle_vkm_account_info(dtos::decoding::vkm_frame::VkmFrame& frame,
                                               const VkmSessionTag& tag, AccountStateStore& store) {
    return handle_account_message(frame, tag, store);
}

}  // namespace tessaro::adapters::vkm::api::accounts::account_info
