// The amendment check between the programs: the request the worker reads (its route identity
// beside the check's members) and the snapshot the desktop program reads back, with the exact
// texts of their refusals.
#include "ozmira_shared/domain/orders/amendment_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "support.hpp"

namespace ozmira_shared::domain::orders {
namespace {

namespace codec = ozmira_shared::codec;
using testing::kRoute;

// The member without surrounding braces, so it can be pasted at any place inside an object. Its
// values must match kRoute, because the tests compare the route they read with that constant.
constexpr const char* kTarget =
    R"("target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3})";

// The request's payload is written beside the target, with no "payload" member of its own. The
// second text leaves out reserve and candidate and adds unknown members, yet must equal the first
// request: a missing reserve is false, a missing candidate is empty. The native ids keep their
// given order, N2 before N1.
TEST(AmendmentCheckRequest, WrittenInMemberOrderAndReadInAnyOrder) {
    AmendmentCheckRequest request;
    request.target = kRoute;
    request.payload.account = "ACC";
    request.payload.native_ids = {"N2", "N1"};
    const std::string text = *codec::write_text(request);
    EXPECT_EQ(text,
              std::string("{") + kTarget +
                  R"(,"account":"ACC","reserve":false,"native_ids":["N2","N1"],"candidate":null})");
    EXPECT_EQ(codec::read_text<AmendmentCheckRequest>(text).value(), request);
    const std::string shuffled = R"({"native_ids":["N2","N1"],"x":{"y":[1]},)" +
                                 std::string(kTarget) + R"(,"z":[],"account":"ACC"})";
    EXPECT_EQ(codec::read_text<AmendmentCheckRequest>(shuffled).value(), request);
}

TEST(AmendmentCheckRequest, ReadingRules) {
    struct Case {
        std::string text;
        const char* error;  // nullptr: reads
    };
    // An explicit null is accepted for target and candidate but not for reserve, which may be
    // missing and otherwise has to be a real boolean: neither "true" nor 1 will do. The struct
    // names inside the messages are compared letter for letter like the rest.
    const Case cases[] = {
        {R"({"account":"A","native_ids":[]})", nullptr},
        {R"({"target":null,"account":"A","native_ids":[],"candidate":null})", nullptr},
        {R"({"account":"A","native_ids":[],"reserve":null})",
         "invalid type: null, expected a boolean"},
        {R"({"account":"A","native_ids":[],"reserve":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"account":"A","native_ids":[],"reserve":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"account":"A","native_ids":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"account":"A","native_ids":"N1"})",
         "invalid type: string \"N1\", expected a sequence"},
        {R"({"account":"A","account":"A","native_ids":[]})", "duplicate field `account`"},
        {R"({"native_ids":[]})", "missing field `account`"},
        {R"({"account":"A"})", "missing field `native_ids`"},
        {R"({"target":null,"target":null,"account":"A","native_ids":[]})",
         "duplicate field `target`"},
        {R"({"target":5,"account":"A","native_ids":[]})",
         "invalid type: integer `5`, expected struct AuthDisconnectRequest"},
        {R"(["A",false,[],null])", "invalid type: sequence, expected struct WorkerEvent"},
        {R"({"account":"A","native_ids":[]} {})", "trailing characters"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        auto r = codec::read_text<AmendmentCheckRequest>(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error().text());
            if (r) {
                EXPECT_FALSE(r->payload.reserve);
            }
        } else {
            // This ends the whole test at the first text that is wrongly accepted, since the next
            // line needs an error to look at. Rows after it are then not run.
            ASSERT_FALSE(r) << c.text;
            // The bare message is compared here, without the line and column that text() adds, so
            // the inputs can be edited without counting characters again.
            EXPECT_EQ(r.error().message, c.error) << c.text;
        }
    }
}

TEST(AmendmentSnapshotRecord, FormsAndRefusalsWithTheirPlace) {
    const std::string full =
        std::string("{") + kTarget +
        R"(,"orders":[{"contract_id":"X","status":"working"}],"requested_ids":["N1"],"reservation":"R1"})";
    const AmendmentSnapshot read = codec::read_text<AmendmentSnapshot>(full).value();
    EXPECT_EQ(read.target, kRoute);
    ASSERT_EQ(read.orders.size(), 1U);
    EXPECT_EQ(read.orders[0].status, nats::nats_payload::CanonicalOrderStatus::working);
    EXPECT_EQ(read.reservation, "R1");
    // Writing the snapshot and reading it again must lose nothing, including the reservation and
    // the order inside the list.
    EXPECT_EQ(codec::read_text<AmendmentSnapshot>(*codec::write_text(read)).value(), read);

    struct Case {
        std::string text;
        const char* error;  // the whole text, position included; nullptr: reads
    };
    // The same route as an object without its name, for the array form, where places stand for
    // names. It is 65 characters long, which the expected columns below depend on.
    const std::string target =
        R"({"adapter_type":"vkm","connection_id":"c1","worker_generation":3})";
    const Case cases[] = {
        {std::string("{") + kTarget + R"(,"orders":[],"requested_ids":[],"extra":[{}]})", nullptr},
        {"[" + target + R"(,[],[],null])", nullptr},
        {"[" + target + R"(,[],[]])",
         "invalid length 3, expected struct AmendmentSnapshot with 4 elements at line 1 column 73"},
        {"null", "invalid type: null, expected struct AmendmentSnapshot at line 1 column 4"},
        {std::string("{") + kTarget + R"(,"orders":[{}],"requested_ids":[]})",
         "missing field `contract_id` at line 1 column 88"},
        {std::string("{") + kTarget + R"(,"orders":[],"requested_ids":[],"reservation":"a",)" +
             "\n" + R"("reservation":"b"})",
         "duplicate field `reservation` at line 2 column 13"},
        {std::string("{") + kTarget + R"(,"orders":[],"requested_ids":[],})",
         "trailing comma at line 1 column 108"},
    };
    for (const auto& c : cases) {
        auto r = codec::read_text<AmendmentSnapshot>(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error().text());
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().text(), c.error) << c.text;
        }
    }
}

// The identity's value rules with the whole text a user or log sees.
TEST(OperationIdentityReading, ValueRulesWithTheirPlace) {
    // CREATED stands without quotes so that a number can take its place. It begins at column 211,
    // after 210 characters of text, and the expected columns follow from that.
    const std::string base =
        R"({"operation_id":"6f1c3a52-8d3e-4b7a-9c1e-2f4a5b6c7d8e","owner_profile":"p",)"
        R"("target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},)"
        R"("accounts":[],"order_ids":[],"action":"submit","created_ms":CREATED,"deadline_ms":2,"payload_hash":"h"})";
    const auto with_created = [&](const std::string& v) {
        std::string t = base;
        // Works on a copy, so the placeholder is still in the base text for the next call. The 7
        // is the length of the word CREATED.
        t.replace(t.find("CREATED"), 7, v);
        return t;
    };
    struct Case {
        std::string text;
        const char* error;
    };
    // A bad number is reported at its last character: "-1" at 212, "1.0" at 213, the twenty-digit
    // one at 230. That last number is two to the 64th, one more than fits, so it is read as a
    // floating point number and refused for its type, while -1 is still an integer and refused for
    // its value.
    const Case cases[] = {
        {"{}", "missing field `operation_id` at line 1 column 2"},
        {R"({"operation_id":5})",
         "invalid type: integer `5`, expected a string at line 1 column 17"},
        {with_created("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 212"},
        {with_created("1.0"),
         "invalid type: floating point `1.0`, expected u64 at line 1 column 213"},
        {with_created("18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 230"},
    };
    for (const auto& c : cases) {
        auto r = codec::read_text<OperationIdentity>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
    // One less than the refused number is the largest value that fits, and it must arrive with
    // every digit intact.
    EXPECT_EQ(codec::read_text<OperationIdentity>(with_created("18446744073709551615"))
                  .value()
                  .created_ms,
              18446744073709551615ULL);
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
