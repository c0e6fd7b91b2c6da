// The reading rules the own catalogue's products and the latency stamps add to the worker records:
// an own product refuses any member it does not declare (so one extra member makes a catalogue
// file unreadable), its kind is exact; stamps are unsigned 64-bit or null and may come as a short
// array; the records that are not short-array records name their expected length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace {
namespace record_rules {

namespace np = ozmira_shared::nats::nats_payload;
using ozmira_halvo::domain::metadata_dm::HalvoProduct;
using ozmira_halvo::domain::metadata_dm::HalvoProductKind;
using ozmira_shared::codec::ErrorKind;

// One row of a refusal table. `text` is a whole JSON text read as the record type under test,
// `kind` must match exactly, and `message` need only occur somewhere in the error's message, so a
// row can leave out the wording around it.
struct Refusal {
    const char* name;
    std::string text;
    ErrorKind kind;
    std::string message;  // what the message must hold (the member, value or count named)
};

// `T` appears only in the read, not in the parameters, so callers have to name it. The ASSERT
// inside returns from this helper alone: when one row is accepted by mistake, the rows after it
// are skipped but the calling test goes on with its next table.
template <class T>
void expect_refusals(const std::vector<Refusal>& rows) {
    for (const auto& row : rows) {
        // Adds the row's name to failures inside the loop, which would otherwise all point at the
        // same lines.
        SCOPED_TRACE(row.name);
        auto read = ozmira_shared::codec::read_text<T>(row.text);
        // This has to stop the row, because the checks below use `read.error()`, which is there
        // only when the read failed.
        ASSERT_FALSE(read) << row.text;
        EXPECT_EQ(read.error().kind, row.kind) << read.error().text();
        // An empty `message` is found at position 0 and so passes for any error text; such rows
        // check the kind and the position alone.
        EXPECT_NE(read.error().message.find(row.message), std::string::npos) << read.error().text();
        EXPECT_TRUE(read.error().has_position());
    }
}

TEST(RecordRules, AnOwnProductRefusesWhatItDoesNotDeclare) {
    const std::string mappings =
        R"("mappings":[{"adapter_type":"vkm","adapter_exchange_name":"SHFE","product_name":"ag"}])";
    // In the raw string the two backslashes reach the reader as a JSON escape, so the id is
    // `SHFE\ag`. The kind comes here as an object with one member, `{"forward":null}`, and must
    // give the same enum value as the plain string would.
    auto read = ozmira_shared::codec::read_text<HalvoProduct>(
        R"({"id":"SHFE\\ag","kind":{"forward":null},)" + mappings + "}");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->kind, HalvoProductKind::forward);
    ASSERT_EQ(read->mappings.size(), 1U);
    // The same record written by position: the outer array is the list, the next one a product as
    // id, kind, mappings, and the innermost a mapping as adapter type, exchange name, product
    // name. `ag` in the last place must therefore land in `product_name`.
    auto as_array = ozmira_shared::codec::read_text<std::vector<HalvoProduct>>(
        R"([["SHFE\\ag","future",[["vkm","SHFE","ag"]]]])");
    ASSERT_TRUE(as_array) << as_array.error().text();
    EXPECT_EQ(as_array->at(0).mappings.at(0).product_name, "ag");

    // Each text is a list, as in a catalogue file, so a fault in one product has to fail the whole
    // read: in the first row product `a` is good and the extra `note` in `b` still refuses both.
    // By position a product needs all three values, and `null` does not count as an empty list of
    // mappings.
    expect_refusals<std::vector<HalvoProduct>>({
        {"an extra member in the second product",
         R"([{"id":"a","kind":"future","mappings":[]},{"id":"b","kind":"future","mappings":[],"note":1}])",
         ErrorKind::unknown_field, "`note`, expected one of `id`, `kind`, `mappings`"},
        {"an empty object", "[{}]", ErrorKind::missing_field, "`id`"},
        {"the kind in capitals", R"([{"id":"a","kind":"Future","mappings":[]}])",
         ErrorKind::unknown_variant, "`Future`, expected `future` or `forward`"},
        {"two values", R"([["a","future"]])", ErrorKind::invalid_length,
         "struct HalvoProduct with 3 elements"},
        {"a mapping with an extra member",
         R"([{"id":"a","kind":"future","mappings":[{"adapter_type":"vkm","adapter_exchange_name":"X","product_name":"Y","z":0}]}])",
         ErrorKind::unknown_field, "`z`"},
        {"mappings null", R"([{"id":"a","kind":"future","mappings":null}])",
         ErrorKind::invalid_type, "null"},
    });
}

TEST(RecordRules, StampsAreUnsignedOrNullAndMayComeShort) {
    // Values fill the stamps in order: 1 goes to `vkm_received_ms`, null leaves `sent_to_nats_ms`
    // unset, 3 goes to `backend_received_ms`. The array ends there, and a stamp it did not reach,
    // such as `chart_timestamp_ms`, is unset too rather than an error.
    auto short_array = ozmira_shared::codec::read_text<np::PipelineTimestamps>("[1,null,3]");
    ASSERT_TRUE(short_array) << short_array.error().text();
    EXPECT_EQ(short_array->vkm_received_ms, 1U);
    EXPECT_FALSE(short_array->sent_to_nats_ms);
    EXPECT_EQ(short_array->backend_received_ms, 3U);
    EXPECT_FALSE(short_array->chart_timestamp_ms);
    // 18446744073709551615 is 2^64 - 1, the largest value a stamp can hold. The member `unknown`
    // with its nested value must be skipped whole, where an own product would refuse it.
    auto widest = ozmira_shared::codec::read_text<np::PipelineTimestamps>(
        R"({"frontend_rendered_ms":18446744073709551615,"unknown":[1,{"a":2}]})");
    ASSERT_TRUE(widest) << widest.error().text();
    EXPECT_EQ(widest->frontend_rendered_ms, 18446744073709551615ULL);

    // The two kinds of number error differ: -1 is an integer outside the allowed range and gives
    // `invalid_value`, while 2^64 and 1.5 give `invalid_type`. An array may be short but not long,
    // so eleven values fail as `trailing`. Null is fine for a single stamp but not for the record
    // itself.
    expect_refusals<np::PipelineTimestamps>({
        {"a negative stamp", R"({"vkm_received_ms":-1})", ErrorKind::invalid_value, "-1"},
        {"a stamp past 64 bits", R"({"vkm_received_ms":18446744073709551616})",
         ErrorKind::invalid_type, ""},
        {"a stamp with a fraction", R"({"chart_sequence":1.5})", ErrorKind::invalid_type, ""},
        {"a stamp given twice", R"({"sent_to_nats_ms":1,"sent_to_nats_ms":1})",
         ErrorKind::duplicate_field, "`sent_to_nats_ms`"},
        {"eleven values", "[0,0,0,0,0,0,0,0,0,0,0]", ErrorKind::trailing, ""},
        {"null in place of the record", "null", ErrorKind::invalid_type, "null"},
    });
}

TEST(RecordRules, FixedLengthRecordsNameTheirLength) {
    // Too few and too many values fail differently. Seven leave the eighth member without a value,
    // so the error names the expected 8; with nine, the first eight are read and the ninth is left
    // over, which is `trailing`.
    expect_refusals<np::Product>({
        {"seven values", R"([1,"SHFE",true,null,"ag",1,1])", ErrorKind::invalid_length,
         "struct Product with 8 elements"},
        {"nine values", R"([1,"SHFE",true,null,"ag",1,1,"",0])", ErrorKind::trailing, ""},
    });
    // One value short of seven. The six given have to fit their members, or the read would stop at
    // a wrong type before it came to the missing one.
    expect_refusals<np::StrategyContract>({
        {"six values", R"(["n","d","f",1,1,"1"])", ErrorKind::invalid_length,
         "struct StrategyContract with 7 elements"},
    });
    expect_refusals<np::StrategyLegContract>({
        {"fourteen values", "[1,\"e\",\"c\",\"d\",1,1,1,1,1,\"a\",1,1,1,1]",
         ErrorKind::invalid_length, "struct StrategyLegContract with 15 elements"},
    });
}

}  // namespace record_rules
}  // namespace
