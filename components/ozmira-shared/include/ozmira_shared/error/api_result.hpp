// ApiResult<T>: the body of every command reply that succeeds, {"result": <value>}.
//
// A reply without a value is ApiResult<codec::Unit> and an absent optional value stays a member
// written as null: `result` is never left out. A failed command replies with the bare ApiError
// instead, never with this wrapper.
#pragma once

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::error {

template <class T>
struct ApiResult {
    T result{};

    friend bool operator==(const ApiResult&, const ApiResult&) = default;
};

}  // namespace ozmira_shared::error

template <class T>
struct ozmira_shared::codec::Describe<ozmira_shared::error::ApiResult<T>> {
    using R = ozmira_shared::error::ApiResult<T>;
    static constexpr auto decl = record<R>("ApiResult").members(field("result", &R::result));
};
