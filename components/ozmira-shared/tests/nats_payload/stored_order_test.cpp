// Reading back the stored child order of an amendment (its `requested_order` text) as a
// NewOutrightOrder: the leniencies the stored text may need (member order, extra members of any
// depth, the array form) and the refusals around the record (nothing but white space after it).
#include <gtest/gtest.h>

#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

// The helpers and tables below edit this text by position. It must end in the closing brace and
// keep its compact spelling, since the replacements count characters of pieces such as `"lots":2`.
constexpr const char* kStored =
    R"({"trader_account":"ACC1","exchange_name":"SHFE","contract_name":"ag","contract_date":"202501",)"
    R"("order_type":"limit","time_in_force":"day","order_side":"buy","lots":2,"price1":100.0,)"
    R"("open_close":"close_today","hedge_flag":"speculate","client_order_id":"c1","is_fixed_price":true})";

// The result is dereferenced without a check, so kStored must stay readable as a NewOutrightOrder
// whenever the record changes.
NewOutrightOrder stored() {
    return *codec::read_text<NewOutrightOrder>(kStored);
}

// Puts one more member before the closing brace: `"lots":2` turns the ending `true}` into
// `true,"lots":2}`. The caller passes name and value without a comma.
std::string with(std::string_view member) {
    std::string text = kStored;
    text.insert(text.size() - 1, "," + std::string(member));
    return text;
}

TEST(StoredOutrightOrder, ReadsBackWhatWasWritten) {
    NewOutrightOrder full = stored();
    full.order_type = OrderType::twap;
    full.price2 = 99.5;
    full.remarks = "r";
    // These values are matched to the members by position, so a change in the declaration order of
    // TwapOrderParams changes what they mean here.
    full.twap =
        TwapOrderParams{"2024-01-05T09:00:00Z", 1800, 120, 30, true, 1, 10, 0, 1, 0, 1, 1, 5, 30};
    full.pov = PovOrderParams{0.1, 10, std::nullopt, 0};
    // The stored order leaves the optional members out and the full one sets them, so both forms
    // make the round trip.
    for (const NewOutrightOrder& order : {stored(), full}) {
        auto back = codec::read_text<NewOutrightOrder>(*codec::write_text(order));
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, order);
    }
    // The members in reverse order read to the same record.
    const std::string reversed =
        R"({"is_fixed_price":true,"client_order_id":"c1","hedge_flag":"speculate","open_close":"close_today","price1":100,)"
        R"("lots":2,"order_side":"buy","time_in_force":"day","order_type":"limit","contract_date":"202501","contract_name":"ag",)"
        R"("exchange_name":"SHFE","trader_account":"ACC1"})";
    // `price1` is spelled 100 here and 100.0 in kStored; both give the same number, so the records
    // compare equal.
    EXPECT_EQ(codec::read_text<NewOutrightOrder>(reversed).value(), stored());
    // 20 positions, null at 9 and 14 to 19.
    EXPECT_EQ(
        codec::read_text<NewOutrightOrder>(
            R"(["ACC1","SHFE","ag","202501","limit","day","buy",2,100,null,"close_today","speculate","c1",true,null,null,null,null,null,null])")
            .value(),
        stored());
}

TEST(StoredOutrightOrder, ExtraMembersAreSkippedWithinTheNestingLimit) {
    EXPECT_TRUE(codec::read_text<NewOutrightOrder>(with(R"("legs":[{"a":1},{"b":[true,null]}])")));
    // Within the record's object 126 more levels read; past them the file is refused as the value
    // tree refuses it, however little of it the record reads.
    const auto deep = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // The record's own object is one level and the arrays add 126, which makes 127. With 127
    // arrays, as in the loop below, the depth is 128 and the read fails.
    auto read = codec::read_text<NewOutrightOrder>(with(R"("deep":)" + deep(126)));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, stored());
    for (const std::size_t n : {127, 1000}) {
        const std::string text = with(R"("deep":)" + deep(n));
        auto refused = codec::read_text<NewOutrightOrder>(text);
        ASSERT_FALSE(refused) << n;
        // The error must have the same text as the one from parsing into a value tree, so both
        // ways of reading report excessive depth alike.
        EXPECT_EQ(refused.error().text(), codec::parse_value(text).error().text()) << n;
    }
    // A nested record takes extra members too, and may leave its optional member out.
    auto twap = codec::read_text<NewOutrightOrder>(with(
        R"("twap":{"total_time_seconds":1,"slice_time_seconds":1,"order_size_variation_percent":0,"fak_fill":false,)"
        R"("initial_offset":0,"slice_time_variation_percent":0,"algo_type":0,"fak_retry_time":0,"last_slice_retry_time":0,)"
        R"("fak_offset":0,"soft_reject_limit":0,"reject_wait_time_seconds":0,"time_extension_percent":0,"note":"x"})"));
    ASSERT_TRUE(twap) << twap.error().text();
    // The first arrow goes through the read result and the second through the record's optional
    // `twap`, which the check above does not test separately.
    EXPECT_FALSE(twap->twap->start_time_utc);
}

TEST(StoredOutrightOrder, RefusesWhatIsNotOneWholeRecord) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The replacement lengths are those of the pieces replaced, quotes included: 7 for `"limit"`,
    // 6 for `"ACC1"` and 8 for `"lots":2`. The position found in kStored also holds for the text
    // from `with`, because that helper changes nothing before the last character.
    const Case refused[] = {
        {"empty", ""},
        {"white space only", " \n\t"},
        {"a byte order mark before", "\xEF\xBB\xBF" + std::string(kStored)},
        {"a second record", std::string(kStored) + kStored},
        {"a comma after", std::string(kStored) + ","},
        {"a comma before the closing brace",
         std::string(kStored).insert(std::string(kStored).size() - 1, ",")},
        {"a type as an object with a true member",
         with(R"("x":1)").replace(std::string(kStored).find(R"("limit")"), 7, R"({"limit":true})")},
        {"a type as an object with two members",
         std::string(kStored).replace(std::string(kStored).find(R"("limit")"), 7,
                                      R"({"limit":null,"day":null})")},
        {"trader_account null",
         std::string(kStored).replace(std::string(kStored).find(R"("ACC1")"), 6, "null")},
        {"lots 5.0", std::string(kStored).replace(std::string(kStored).find(R"("lots":2)"), 8,
                                                  R"("lots":5.0)")},
        {"lots 5e0", std::string(kStored).replace(std::string(kStored).find(R"("lots":2)"), 8,
                                                  R"("lots":5e0)")},
        {"a member twice with one value", with(R"("lots":2)")},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(codec::read_text<NewOutrightOrder>(c.text)) << c.name;

    // These are the near neighbours of the refusals above: a type as an object passes when its one
    // member is null, and `lots` takes a negative number down to the lowest 32-bit value,
    // -2147483648.
    const Case accepted[] = {
        {"white space after", std::string(kStored) + " \r\n\t"},
        {"a type as an object of one null member",
         std::string(kStored).replace(std::string(kStored).find(R"("limit")"), 7,
                                      R"({"limit":null})")},
        {"the smallest lots", std::string(kStored).replace(std::string(kStored).find(R"("lots":2)"),
                                                           8, R"("lots":-2147483648)")},
    };
    for (const auto& c : accepted) {
        auto read = codec::read_text<NewOutrightOrder>(c.text);
        // The streamed message is evaluated when the expectation fails, so `error()` is not called
        // on a successful read.
        EXPECT_TRUE(read) << c.name << ": " << read.error().text();
    }
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
