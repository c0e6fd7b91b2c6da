// ApiResult<T>: the body of every command reply that succeeds, {"result": <value>}.
//
// A reply without a value is ApiResult<codec::Unit> and an absent optional value stays a member
// written as null: `result` is never left out. A failed command replies with the bare ApiError
// instead, never with this wrapper. The front end's generated definitions carry it as
// `ApiResult<T> = { result: T }`.
#pragma once

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos {

template <class T>
struct ApiResult {
    T result{};

    friend bool operator==(const ApiResult&, const ApiResult&) = default;
};

}  // namespace ozmira_halvo::dtos

template <class T>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::ApiResult<T>> {
    using R = ozmira_halvo::dtos::ApiResult<T>;
    static constexpr auto decl = record<R>("ApiResult")
                                     .declared_in("ozmira_halvo::dtos::api_result")
                                     .members(field("result", &R::result));
    using generic_form = ozmira_halvo::dtos::ApiResult<TypeParameter<"T">>;
};
