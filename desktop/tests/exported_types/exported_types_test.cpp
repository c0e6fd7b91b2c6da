// The desktop program's exported types: the registration the program runs at start-up (and
// tools/typegen runs to write the front end's definitions), and the command reply wrapper.
#include "bootstrap/exported_types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dtos/api_result.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_options_engine_math/exported_types.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/types/shared_exported_types.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace types = ozmira_shared::types;
using ozmira_halvo::dtos::ApiResult;
using ozmira_shared::error::ApiError;

TEST(ApiResultForm, ResultIsAlwaysWritten) {
    EXPECT_EQ(*codec::write_text(ApiResult<codec::Unit>{}), R"({"result":null})");
    EXPECT_EQ(*codec::write_text(ApiResult<std::optional<std::string>>{}), R"({"result":null})");
    EXPECT_EQ(*codec::write_text(ApiResult<std::vector<int>>{{1, 2}}), R"({"result":[1,2]})");
    EXPECT_EQ(
        *codec::write_text(ApiResult<ApiError>{
            ApiError{"OR0001", "Operation invalid", std::nullopt, std::nullopt, {}}}),
        R"({"result":{"errorCode":"OR0001","errorMsg":"Operation invalid","errorAction":null,"errorFields":[]}})");
}

TEST(ApiResultForm, IsDescribedWithItsTypeParameter) {
    codec::TypeCollection collection;
    const auto d = codec::named_description<ApiResult<std::vector<int>>>(collection);
    EXPECT_EQ(codec::typescript_export(d), "export type ApiResult<T> = { result: T }");
    EXPECT_TRUE(d.doc.empty());
    EXPECT_TRUE(collection.definitions.empty());
    // A reply's own type refers to it with its argument.
    EXPECT_EQ(codec::typescript_shape(codec::type_reference<ApiResult<ApiError>>(collection)),
              "ApiResult<ApiError>");
}

TEST(ExportedTypes, TheProgramRegistersItsOwnThePricingAndTheSharedTypesUnderDistinctIdentities) {
    types::ExportedTypeRegistry all, shared, pricing;
    ozmira_halvo::bootstrap::register_exported_types(all);
    types::register_shared_exported_types(shared);
    ozmira_options_engine_math::register_exported_types(pricing);
    // No identity of one group is taken by another: the program's own records (ApiResult,
    // WindowFile, the two audit records, the eight of the order alerts, the order and fill views,
    // the ping telemetry, the three event unions, the strategy contract rename, the two of the
    // login start-up status, the three linked-window records, the price metadata, the five of the
    // Greeks and the surface, the products phase and the twelve of the monitoring snapshot) come
    // on top.
    EXPECT_EQ(all.size(), shared.size() + pricing.size() + 43);
    EXPECT_TRUE(all.find(codec::type_identity<ApiResult<codec::Unit>>()));
    EXPECT_TRUE(
        all.find(codec::type_identity<ozmira_halvo::infra::persistence::dtos::WindowFile>()));
    // Two types named OptionKind, the shared one and the pricing component's.
    int option_kinds = 0;
    for (const auto& [identity, entry] : all.entries())
        option_kinds += identity.name == "OptionKind";
    EXPECT_EQ(option_kinds, 2);
}

}  // namespace
