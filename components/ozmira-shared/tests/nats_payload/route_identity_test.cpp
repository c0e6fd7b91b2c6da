// The worker route identity beyond its plain forms: the strict reader's refusals, inside a
// container, and the indented form of the operation journal.
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

// Success is reported as the text "read", so that refusals and the one accepted form can share a
// single table of expected strings.
std::string error_of(std::string_view text) {
    auto read = codec::read_text<AuthDisconnectRequest>(text);
    return read ? "read" : read.error().message;
}

TEST(RouteIdentity, RefusesAnythingButTheThreeMembersOnce) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The extra member is refused by its name, although its value is null, and a repeated member
    // is refused even when it comes last. The final row shows the limits of this strictness:
    // member order is free and empty strings pass, since the reader checks form and not content.
    const Case cases[] = {
        {R"({"adapter_type":"vkm","connection_id":"c","worker_generation":1,"extra":null})",
         "unknown field `extra`, expected one of `adapter_type`, `connection_id`, "
         "`worker_generation`"},
        {R"({"worker_generation":1,"adapter_type":"vkm","connection_id":"c","adapter_type":"cqg"})",
         "duplicate field `adapter_type`"},
        {R"({"adapter_type":"vkm","worker_generation":1})", "missing field `connection_id`"},
        {R"({"adapter_type":"vkm","connection_id":"c","worker_generation":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"adapter_type":"vkm","connection_id":"c","worker_generation":null})",
         "invalid type: null, expected u64"},
        {R"({"worker_generation":2,"connection_id":"","adapter_type":""})", "read"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
    // Generations tell two identities of one connection apart.
    EXPECT_NE((AuthDisconnectRequest{"ctp", "c", 1}), (AuthDisconnectRequest{"ctp", "c", 2}));
}

TEST(RouteIdentity, InAContainerAndIndented) {
    TargetedOutrightOrderRequest body;
    // This generation is 2^64 - 1, the largest u64. A double could not hold it exactly, so the
    // digits below also show that it is written as an integer.
    body.target = AuthDisconnectRequest{"vkm", "Desk 1", 18446744073709551615ULL};
    body.request.action = CancelOutrightOrder{"A1", std::nullopt};
    const std::string pretty = *codec::write_pretty(body);
    EXPECT_EQ(pretty.rfind("{\n  \"target\": {\n    \"adapter_type\": \"vkm\",\n    "
                           "\"connection_id\": \"Desk 1\",\n"
                           "    \"worker_generation\": 18446744073709551615\n  },",
                           0),
              0U)
        << pretty;
    // A target holding one member more fails the whole body; no target, no member at all.
    std::string text = *codec::write_text(body);
    // The unchanged text must read first; otherwise the refusal after the insertion would prove
    // nothing about the extra member.
    EXPECT_EQ(codec::read_text<TargetedOutrightOrderRequest>(text).value(), body);
    // The insertion point is just before a key of the target, so `extra` lands inside the target
    // and not beside it.
    text.insert(text.find("\"worker_generation\""), R"("extra":1,)");
    EXPECT_FALSE(codec::read_text<TargetedOutrightOrderRequest>(text));
    body.target.reset();
    // An empty target is left out altogether and is not written as null. The search covers the
    // whole body text, so no other name or value in it may contain the word.
    EXPECT_EQ(codec::write_text(body)->find("target"), std::string::npos);
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
