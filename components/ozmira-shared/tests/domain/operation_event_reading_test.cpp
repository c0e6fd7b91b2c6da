// Reading the operation events a worker publishes: `kind` and `data` in either order, each at
// most once, every variant needing its `data`, other members ignored.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "../nats_payload/reading.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"

namespace ozmira_shared::domain::orders {
namespace {

namespace codec = ozmira_shared::codec;

TEST(OperationEventReading, TagAndContentInEitherOrderEachOnce) {
    const std::string received = R"({"operation_id":"op","account":"A"})";
    const std::string result = R"({"operation_id":"op","account":"A","accepted":false})";
    const struct {
        std::string text;
        std::string error;  // empty: reads
    } cases[] = {
        {R"({"kind":"provider_received","data":)" + received + "}", ""},
        {R"({"data":)" + received + R"(,"kind":"provider_received"})", ""},
        {R"({"x":1,"data":)" + received + R"(,"y":{"kind":2},"kind":"provider_received","z":[]})",
         ""},
        {R"({"kind":"provider_received"})", "missing field `data`"},
        {R"({"data":)" + received + "}", "missing field `kind`"},
        {R"({"other":1})", "missing field `kind`"},
        {"{}", "missing field `kind`"},
        {R"({"kind":"provider_received","kind":"provider_received","data":)" + received + "}",
         "duplicate field `kind`"},
        {R"({"kind":"provider_received","data":)" + received + R"(,"kind":"provider_received"})",
         "duplicate field `kind`"},
        {R"({"data":)" + received + R"(,"data":)" + received + R"(,"kind":"provider_received"})",
         "duplicate field `data`"},
        {R"({"kind":"provider_received","data":)" + received + R"(,"data":)" + received + "}",
         "duplicate field `data`"},
        {R"({"kind":"Receipt","data":{}})",
         "unknown variant `Receipt`, expected one of `receipt`, `provider_received`, "
         "`provider_result`"},
        {R"({"data":{},"kind":"provider_rejected"})",
         "unknown variant `provider_rejected`, expected one of `receipt`, `provider_received`, "
         "`provider_result`"},
        {R"({"kind":"provider_result","data":{"operation_id":"op","account":"A"}})",
         "missing field `accepted`"},
        {R"({"kind":"provider_received","data":null})",
         "invalid type: null, expected struct variant OrderOperationEvent::ProviderReceived"},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            const auto event = ozmira_shared::testing::read_ok<OrderOperationEvent>(c.text);
            ASSERT_TRUE(std::holds_alternative<ProviderReceived>(event)) << c.text;
            EXPECT_EQ(std::get<ProviderReceived>(event), (ProviderReceived{"op", "A"})) << c.text;
        } else {
            EXPECT_EQ(ozmira_shared::testing::read_error<OrderOperationEvent>(c.text), c.error)
                << c.text;
        }
    }

    // A result without `inferred` and `error`: not inferred, no error, in either order.
    for (const std::string& text : {R"({"kind":"provider_result","data":)" + result + "}",
                                    R"({"data":)" + result + R"(,"kind":"provider_result"})"}) {
        const auto event = ozmira_shared::testing::read_ok<OrderOperationEvent>(text);
        ASSERT_TRUE(std::holds_alternative<ProviderOperationResult>(event)) << text;
        const auto& read = std::get<ProviderOperationResult>(event);
        EXPECT_FALSE(read.accepted);
        EXPECT_FALSE(read.inferred);
        EXPECT_EQ(read.error, std::nullopt);
    }
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
