/*
 * Instantiates the audit records' codecs and decides which held events a filter selects. The
 * matcher's constructor turns the filter's non-blank members into a short list of conditions, and
 * its call operator tests an event against them, all of which must hold. The filter's `limit`
 * plays no part in matching.
 */
#include "dtos/orders_dtos/order_audit_dto.hpp"

#include <string_view>
#include <type_traits>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/utils/white_space.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::orders_dtos::OrderAuditEvent);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::orders_dtos::OrderAuditFilter);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::orders_dtos::OrderAuditSnapshot);

namespace ozmira_halvo::dtos::orders_dtos {
namespace {

using ozmira_shared::utils::white_space::trim_white_space;

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: the bytes of other characters must be equal as they are.
bool equal_ascii_folded(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Most held values have no white space at either end: skip the trim's look at both ends.
std::string_view trimmed(std::string_view text) noexcept {
    if (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        const auto last = static_cast<unsigned char>(text.back());
        // An end byte from 0x21 to 0x7F is no white space; one from 0x80 up may belong to a longer
        // character, so it is left to the full trim.
        if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return text;
    }
    return trim_white_space(text);
}

}  // namespace

// The conditions keep views into the filter's strings, so the filter must outlive the matcher and
// stay unchanged.
OrderAuditMatcher::OrderAuditMatcher(const OrderAuditFilter& filter) {
    const auto ask = [&](const std::optional<std::string>& wanted, auto member) {
        if (!wanted) return;
        const std::string_view want = trim_white_space(*wanted);
        if (want.empty()) return;  // a blank value asks nothing
        // The eight calls below fill at most the array's eight slots; a further filter member
        // needs a larger array.
        Condition& condition = conditions_[count_++];
        // The member pointer's type picks the slot at compile time: `action` and `status` are
        // plain strings, the other six optional.
        if constexpr (std::is_same_v<decltype(member),
                                     std::optional<std::string> OrderAuditEventInput::*>) {
            condition.optional = member;
        } else {
            condition.required = member;
        }
        condition.wanted = want;
    };
    ask(filter.connection_id, &OrderAuditEventInput::connection_id);
    ask(filter.order_id, &OrderAuditEventInput::order_id);
    ask(filter.client_order_id, &OrderAuditEventInput::client_order_id);
    ask(filter.original_order_id, &OrderAuditEventInput::original_order_id);
    ask(filter.related_order_id, &OrderAuditEventInput::related_order_id);
    ask(filter.account, &OrderAuditEventInput::account);
    ask(filter.action, &OrderAuditEventInput::action);
    ask(filter.status, &OrderAuditEventInput::status);
}

bool OrderAuditMatcher::operator()(const OrderAuditEvent& event) const {
    for (std::size_t i = 0; i < count_; ++i) {
        const Condition& condition = conditions_[i];
        const std::string* held = nullptr;
        if (condition.required) {
            held = &(event.input.*condition.required);
        } else if (const auto& value = event.input.*condition.optional; value) {
            held = &*value;
        } else {
            return false;  // an absent member never matches
        }
        // A held " Filled " meets a wanted "FILLED": trimmed here, then compared without ASCII
        // case.
        if (!equal_ascii_folded(trimmed(*held), condition.wanted)) return false;
    }
    // Also reached with no conditions, so a filter that is blank throughout selects every event.
    return true;
}

bool OrderAuditFilter::matches(const OrderAuditEvent& event) const {
    return OrderAuditMatcher(*this)(event);
}

}  // namespace ozmira_halvo::dtos::orders_dtos
