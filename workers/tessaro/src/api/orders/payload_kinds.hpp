// Texts of the worker's own payload kinds that stand beside its readers:
// - the text form of an order operation's kind ("Submit", "Cancel", "Amend", "Pause",
//   "Resume"), used only inside the worker (the in-flight keys of the operation registry);
// - the six-element native order reference that follows "ctp:" in a CTP order identifier
//   (the session's two identity texts, its trading day, the two numbers of the native order key
//   and the native order reference), read strictly: "a tuple of size 6".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "main/result.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"

namespace tessaro::api::orders::payload_kinds {

std::string_view operation_action_text(ozmira_shared::domain::orders::OperationAction action);

using NativeOrderReference =
    std::tuple<std::string, std::string, std::string, std::int32_t, std::int32_t, std::string>;

inline constexpr std::string_view kCtpOrderIdPrefix = "ctp:";

// The text after "ctp:" as a six-element reference: white space around it only; an array of
// text, text, text, i32, i32, text and nothing more.
Result<NativeOrderReference, ozmira_shared::codec::Error> read_native_order_reference(
    std::string_view text);

}  // namespace tessaro::api::orders::payload_kinds
