/*
 * Turns a reconcile status into fixed text; the returned views point at string literals, so they
 * never dangle, and a value outside the four cases reads as Idle.
 */
#include "ozmira_subscriptions/dtos/subscriptions/subscription_dto.hpp"

namespace ozmira_subscriptions::dtos::subscriptions::subscription_dto {

std::string_view to_string(ReconcileStatusDto status) noexcept {
    switch (status) {
        case ReconcileStatusDto::Idle:
            return "Idle";
        case ReconcileStatusDto::Pending:
            return "Pending";
        case ReconcileStatusDto::InFlight:
            return "InFlight";
        case ReconcileStatusDto::Failed:
            return "Failed";
    }
    return "Idle";
}

}  // namespace ozmira_subscriptions::dtos::subscriptions::subscription_dto
