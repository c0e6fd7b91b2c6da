// Reading the operation events a worker publishes: `kind` and `data` in either order, each at
// most once, every variant needing its `data`, other members ignored.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "../nats_payload/reading.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"

namespace ozmira_shared::domain::orders {
namespace {

namespace codec = ozmira_shared::codec;

// Reads the event on its own, straight from text. The error wording is compared whole, so these
// rows also fix which fault is reported when a text has several.
TEST(OperationEventReading, TagAndContentInEitherOrderEachOnce) {
    // Bodies shared by the rows; they are spliced between raw string pieces, so the pieces around
    // them must supply the commas and the closing brace.
    const std::string received = R"({"operation_id":"op","account":"A"})";
    const std::string result = R"({"operation_id":"op","account":"A","accepted":false})";
    // With both members missing, `kind` is the one reported. A `kind` nested inside another
    // member, as in "y":{"kind":2}, is not taken for the tag. Variant names are matched with their
    // case, so `Receipt` is unknown. With `data` first and a bad tag after it, the tag is reported
    // and not the empty content. A null `data` counts as present but of the wrong type, hence no
    // "missing field" there.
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
            // Stops the test here on another variant, since the std::get below would throw.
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
        // Bound only after the variant is known to be a ProviderOperationResult.
        const auto& read = std::get<ProviderOperationResult>(event);
        EXPECT_FALSE(read.accepted);
        EXPECT_FALSE(read.inferred);
        EXPECT_EQ(read.error, std::nullopt);
    }
}

// An event as the worker publishes it, with the route's `target` beside `kind` and `data`: the
// tag and the content come to the event's reader as buffered content, where a tag may also be a
// one-member object whose value is null or empty, but never a number.
TEST(OperationEventReading, WorkerEventsReadTheirTagAndContentFromBufferedMembers) {
    // Kept without outer braces, as are the members of the rows, so that the loop can join the two
    // in either order.
    const std::string target =
        R"("target":{"adapter_type":"ctp","connection_id":"c9","worker_generation":4})";
    const std::string progress = R"({"worker":"received","provider":"not_dispatched"})";
    const std::string receipt = R"({"operation_id":"op","progress":)" + progress + "}";
    // Only the worker stage is set; the provider stage stays at its default, not_dispatched, and
    // the milestones stay all false. That equals what the progress text above reads to.
    OperationProgress admitted;
    admitted.worker = WorkerStage::received;
    const OrderOperationEvent receipt_event = OrderOperationReceipt{"op", admitted};
    const OrderOperationEvent received_event = ProviderReceived{"op", "A"};
    // The false and the empty last value are what a result gets when its text names neither
    // `inferred` nor `error`.
    const OrderOperationEvent result_event = ProviderOperationResult{"op", "A", true, false, {}};
    struct Case {
        const char* name;
        std::string members;
        // Set when the text must read; nullopt means that it must be refused with the message in
        // `error`.
        std::optional<OrderOperationEvent> want;
        std::string error;  // empty with `want`
    };
    // The variants differ in strictness. A receipt skips members it does not know, at its own
    // level and inside progress, while a provider_result refuses them, as with `reason`. In
    // progress the milestones may be left out, but full milestones do not make up for a missing
    // `worker`. Booleans are not converted from numbers, so "sent":1 fails. The content of
    // provider_received has to be an object with named members; ["op","A"] is refused though it
    // holds both values in order.
    const Case cases[] = {
        {"kind first", R"("kind":"receipt","data":)" + receipt, receipt_event, ""},
        {"data before kind", R"("data":)" + receipt + R"(,"kind":"receipt")", receipt_event, ""},
        {"tag as an object with null", R"("kind":{"receipt":null},"data":)" + receipt,
         receipt_event, ""},
        {"tag as an object with an empty object",
         R"("data":)" + receipt + R"(,"kind":{"receipt":{}})", receipt_event, ""},
        {"tag as an object with true", R"("kind":{"receipt":true},"data":)" + receipt, std::nullopt,
         "invalid type: boolean `true`, expected unit"},
        {"tag as an object of two members", R"("kind":{"receipt":null,"x":null},"data":)" + receipt,
         std::nullopt, "invalid value: map, expected map with a single key"},
        {"tag as the number 0", R"("kind":0,"data":)" + receipt, std::nullopt,
         "invalid type: integer `0`, expected string or map"},
        {"tag null", R"("kind":null,"data":)" + receipt, std::nullopt,
         "invalid type: null, expected string or map"},
        {"a second kind after the content",
         R"("kind":"receipt","data":)" + receipt + R"(,"kind":"receipt")", std::nullopt,
         "duplicate field `kind`"},
        {"receipt without data", R"("kind":"receipt")", std::nullopt, "missing field `data`"},
        {"data without kind", R"("data":)" + receipt, std::nullopt, "missing field `kind`"},
        {"receipt with members of other names",
         R"("kind":"receipt","data":{"x":1,"operation_id":"op","progress":{"worker":"received","y":[2],"provider":"not_dispatched"}})",
         receipt_event, ""},
        {"progress without worker or provider",
         R"("kind":"receipt","data":{"operation_id":"op","progress":{"milestones":{"backend":[true,true],"adapter":[true,true],"provider":[false,false]}}})",
         std::nullopt, "missing field `worker`"},
        {"a milestone given as 1",
         R"("kind":"receipt","data":{"operation_id":"op","progress":{"worker":"received","provider":"not_dispatched","milestones":{"backend":{"sent":1,"received":true},"adapter":[true,true],"provider":[false,false]}}})",
         std::nullopt, "invalid type: integer `1`, expected a boolean"},
        {"provider_received",
         R"("kind":"provider_received","data":{"account":"A","operation_id":"op"})", received_event,
         ""},
        {"provider_received as an array", R"("kind":"provider_received","data":["op","A"])",
         std::nullopt,
         "invalid type: sequence, expected struct variant OrderOperationEvent::ProviderReceived"},
        {"provider_result without inferred",
         R"("kind":"provider_result","data":{"operation_id":"op","account":"A","accepted":true})",
         result_event, ""},
        {"provider_result with a reason",
         R"("kind":"provider_result","data":{"operation_id":"op","account":"A","accepted":true,"reason":"x"})",
         std::nullopt,
         "unknown field `reason`, expected one of `operation_id`, `account`, `accepted`, "
         "`inferred`, `error`"},
        {"provider_result without accepted",
         R"("kind":"provider_result","data":{"operation_id":"op","account":"A"})", std::nullopt,
         "missing field `accepted`"},
    };
    for (const auto& c : cases) {
        // Every row runs twice, with the target before and after the event's members, because the
        // result must not depend on where the target stands. For "kind first" that gives target,
        // kind, data and then kind, data, target.
        for (const std::string& text :
             {"{" + target + "," + c.members + "}", "{" + c.members + "," + target + "}"}) {
            // Read without the helpers used above, since a row may expect either outcome and the
            // result is examined both ways below.
            auto read = codec::read_text<OrderOperationWorkerEvent>(text);
            if (c.want) {
                // The message is streamed only when the assertion fails, so error() is not called
                // on a successful read.
                ASSERT_TRUE(read) << c.name << ": " << read.error().text();
                EXPECT_TRUE(read->payload == *c.want) << c.name;
                // The target is checked for presence before it is dereferenced; this also shows
                // that the event's reader did not swallow it as one of its ignored members.
                ASSERT_TRUE(read->target) << c.name;
                EXPECT_EQ(read->target->connection_id, "c9") << c.name;
            } else {
                // Must end the test on a successful read, as there would be no error to compare
                // below.
                ASSERT_FALSE(read) << c.name;
                // The codec names a tag's content that is no unit "unit variant": such a text is
                // compared up to "expected unit", every other one whole.
                if (c.error.ends_with("expected unit"))
                    EXPECT_EQ(read.error().message.rfind(c.error, 0), 0U) << read.error().message;
                else
                    EXPECT_EQ(read.error().message, c.error) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
