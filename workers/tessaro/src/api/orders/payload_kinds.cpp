/*
 * Maps an order operation to its text and decodes a native order reference through the shared
 * codec; neither function keeps state.
 */
#include "api/orders/payload_kinds.hpp"

#include "ozmira_shared/codec/api.hpp"

namespace tessaro::api::orders::payload_kinds {

std::string_view operation_action_text(ozmira_shared::domain::orders::OperationAction action) {
    using ozmira_shared::domain::orders::OperationAction;
    switch (action) {
        case OperationAction::submit:
            return "Submit";
        case OperationAction::cancel:
            return "Cancel";
        case OperationAction::amend:
            return "Amend";
        case OperationAction::pause:
            return "Pause";
        case OperationAction::resume:
            return "Resume";
    }
    // Reached only by a value outside the five enumerators, since each case returns; the switch
    // has no default.
    return "";
}

// Takes the text without its "ctp:" prefix, as nothing here strips it.
Result<NativeOrderReference, ozmira_shared::codec::Error> read_native_order_reference(
    std::string_view text) {
    return ozmira_shared::codec::read_text<NativeOrderReference>(text);
}

}  // namespace tessaro::api::orders::payload_kinds
