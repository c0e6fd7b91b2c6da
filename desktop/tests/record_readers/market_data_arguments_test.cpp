// The market-data commands' argument records as the commands read them, from the parsed argument:
// the object and array forms, the source kind, the generation and revision tokens carried as
// decimal strings, and the surface key of an option contract.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace market_data_arguments {

namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::dtos::marketdata_dtos;

// One text to read and its outcome. A row that should be read sets `want` and leaves `error`
// empty, as `error` is not looked at then; a refused row sets `want` to none.
template <class T>
struct Row {
    std::string text;
    std::optional<T> want;
    std::string error;  // the reader's message when `want` is none
};

// Reads every row as the command does, from the parsed argument.
template <class T>
void expect_rows(const std::vector<Row<T>>& rows) {
    // The ASSERT macros leave this helper at the first row that fails them, so later rows go
    // unread, while the calling test carries on with its next statement.
    for (const auto& row : rows) {
        auto value = codec::parse_value(row.text);
        // A text that does not parse is a mistake in the row and not a refusal by the reader, so
        // it is told apart here, before the value is dereferenced. Texts of refused rows have to
        // be well-formed JSON too.
        ASSERT_TRUE(value) << row.text;
        auto read = codec::read_value<T>(*value);
        if (row.want) {
            ASSERT_TRUE(read) << row.text << ": " << read.error().text();
            EXPECT_EQ(*read, *row.want) << row.text;
        } else {
            ASSERT_FALSE(read) << row.text;
            EXPECT_EQ(read.error().message, row.error) << row.text;
        }
    }
}

// The codec names an object's non-null value where a unit variant belongs "unit variant", where
// these records' readers say "unit": the text is compared up to "expected unit".
void expect_unit_refusal(const std::string& text) {
    auto read = codec::read_value<MarketDataSourceIdDto>(*codec::parse_value(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().kind, codec::ErrorKind::invalid_type) << text;
    // The search text begins with the comma, so it matches both "expected unit" and "expected unit
    // variant". The part before it is left open; the kind checked above pins the refusal to a
    // wrong type.
    EXPECT_NE(read.error().message.find(", expected unit"), std::string::npos)
        << read.error().message;
}

// A text that leaves out primaryId and subId and one that gives them as null both read as this
// value, which the other tests reuse as the source of their records.
const MarketDataSourceIdDto kMainWindow{MarketDataSourceType::window, "main", std::nullopt,
                                        std::nullopt};

// An object is matched by member name: order is free, unknown members are skipped and the two ids
// may be missing. An array is matched by position and needs all four elements, with null for an id
// that is none. So {"kind":"window","source":"main"} is read, while ["window","main"] is refused
// with "invalid length 2".
TEST(MarketDataSourceIdReading, ObjectAndArrayForms) {
    const MarketDataSourceIdDto panel{MarketDataSourceType::window, "main", "dock-1", "p1"};
    // One of the rows that lead here also holds "Kind":5. Member names are matched with their
    // case, so that member is skipped as unknown and the 5 is not tried as a kind.
    const MarketDataSourceIdDto task{MarketDataSourceType::task, "monitoring", "central",
                                     std::nullopt};
    // Array elements are read in order before the length is judged: ["window",5] fails on the 5 as
    // a wrong type, not on its length of 2. An id given as "" stays a present, empty text and does
    // not become none.
    expect_rows<MarketDataSourceIdDto>({
        {R"({"kind":"window","source":"main"})", kMainWindow, ""},
        {R"({"kind":"window","source":"main","primaryId":null,"subId":null})", kMainWindow, ""},
        {R"({"subId":"p1","primaryId":"dock-1","source":"main","kind":"window"})", panel, ""},
        {R"({"kind":"task","source":"monitoring","primaryId":"central","note":{"any":[1]},"Kind":5})",
         task, ""},
        {R"({"kind":{"task":null},"source":"monitoring","primaryId":"central"})", task, ""},
        {R"({"kind":"window","source":"","primaryId":"","subId":""})",
         MarketDataSourceIdDto{MarketDataSourceType::window, "", "", ""}, ""},
        {R"(["window","main",null,null])", kMainWindow, ""},
        {R"(["task","monitoring","central",null])", task, ""},
        {R"(["window","main"])", std::nullopt,
         "invalid length 2, expected struct MarketDataSourceIdDto with 4 elements"},
        {R"(["window","main",null])", std::nullopt,
         "invalid length 3, expected struct MarketDataSourceIdDto with 4 elements"},
        {R"(["window","main",null,null,"extra"])", std::nullopt,
         "invalid length 5, expected fewer elements in array"},
        {R"(["window",5])", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"({"kind":"Window","source":"main"})", std::nullopt,
         "unknown variant `Window`, expected `window` or `task`"},
        {R"({"kind":"TASK","source":"monitoring"})", std::nullopt,
         "unknown variant `TASK`, expected `window` or `task`"},
        {R"({"kind":{"task":null,"window":null},"source":"m"})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {R"({"kind":{},"source":"m"})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {R"({"kind":1,"source":"m"})", std::nullopt,
         "invalid type: integer `1`, expected string or map"},
        {R"({"kind":"window","source":7})", std::nullopt,
         "invalid type: integer `7`, expected a string"},
        {R"({"kind":"window","source":"main","subId":["p1"]})", std::nullopt,
         "invalid type: sequence, expected a string"},
        {R"({"kind":"window"})", std::nullopt, "missing field `source`"},
        {R"({"source":"main"})", std::nullopt, "missing field `kind`"},
        {R"("main")", std::nullopt,
         "invalid type: string \"main\", expected struct MarketDataSourceIdDto"},
        {"null", std::nullopt, "invalid type: null, expected struct MarketDataSourceIdDto"},
    });
    // A map names a variant by its single key, and the value beside the key has to be null, even
    // where the key is a known kind.
    expect_unit_refusal(R"({"kind":{"task":1},"source":"monitoring"})");
    expect_unit_refusal(R"({"kind":{"task":{}},"source":"monitoring"})");
    expect_unit_refusal(R"({"kind":{"window":"main"},"source":"main"})");

    // A member given twice in the text of the argument is refused, whatever the values.
    auto twice =
        codec::read_text<MarketDataSourceIdDto>(R"({"kind":"window","source":"a","source":"a"})");
    // Both values are "a", so equal values do not excuse the repeat. This goes through read_text,
    // which works from the text itself, where the rows above hand over a value already parsed.
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `source`");
}

// Both tokens become unsigned 64-bit numbers. One leading plus and leading zeros are accepted, a
// minus is refused even before 0, and spaces are not trimmed. A JSON number is refused even when
// it is whole, as 7 and 7.0 show.
TEST(MarketDataSourceTokens, GenerationAndRevisionAreDecimalStrings) {
    // Fixes the source and the symbol, so that rows differ in the two tokens alone. The symbol
    // here and the one in `text` are the same SHFE\ag\202501: one is escaped for C++, the other
    // for JSON inside a raw string.
    const auto reconcile = [](std::uint64_t generation, std::uint64_t revision) {
        return MarketDataSourceReconcileDto{
            kMainWindow, generation, revision, {"SHFE\\ag\\202501"}};
    };
    // Takes raw JSON for each token, quotes included: R"("7")" puts a text into the record and "7"
    // a number. A row that gives one argument gets revision "1", which is why those rows expect
    // reconcile(7, 1).
    const auto text = [](const std::string& generation, const std::string& revision = R"("1")") {
        return R"({"source":{"kind":"window","source":"main"},"generation":)" + generation +
               R"(,"revision":)" + revision + R"(,"symbols":["SHFE\\ag\\202501"]})";
    };
    constexpr const char* kInvalidDigit = "invalid digit found in string";
    // 18446744073709551615 is the largest unsigned 64-bit number, and one more is refused instead
    // of wrapping to 0. The limit is on the value and not on the count of characters:
    // "+018446744073709551615" has 22 characters and is still read.
    expect_rows<MarketDataSourceReconcileDto>({
        {text(R"("7")"), reconcile(7, 1), ""},
        {text(R"("+7")"), reconcile(7, 1), ""},
        {text(R"("007")"), reconcile(7, 1), ""},
        {text(R"("0")", R"("000")"), reconcile(0, 0), ""},
        {text(R"("18446744073709551615")", R"("+018446744073709551615")"),
         reconcile(18446744073709551615ULL, 18446744073709551615ULL), ""},
        {text("7"), std::nullopt, "invalid type: integer `7`, expected a string"},
        {text("7.0"), std::nullopt, "invalid type: floating point `7.0`, expected a string"},
        {text("null"), std::nullopt, "invalid type: null, expected a string"},
        {text(R"("")"), std::nullopt, "cannot parse integer from empty string"},
        {text(R"("-1")"), std::nullopt, kInvalidDigit},
        {text(R"("-0")"), std::nullopt, kInvalidDigit},
        {text(R"("+")"), std::nullopt, kInvalidDigit},
        {text(R"("-")"), std::nullopt, kInvalidDigit},
        {text(R"("++7")"), std::nullopt, kInvalidDigit},
        {text(R"(" 7")"), std::nullopt, kInvalidDigit},
        {text(R"("7 ")"), std::nullopt, kInvalidDigit},
        {text(R"("7a")"), std::nullopt, kInvalidDigit},
        {text(R"("0x7")"), std::nullopt, kInvalidDigit},
        {text(R"("1e3")"), std::nullopt, kInvalidDigit},
        {text(R"("18446744073709551616")"), std::nullopt, "number too large to fit in target type"},
        {text(R"("99999999999999999999999")"), std::nullopt,
         "number too large to fit in target type"},
        // Digits are read in order: the overflow comes before the bad character after it.
        {text(R"("184467440737095516160x")"), std::nullopt,
         "number too large to fit in target type"},
        {text(R"("1")", R"("")"), std::nullopt, "cannot parse integer from empty string"},
        {text(R"("1")", "2"), std::nullopt, "invalid type: integer `2`, expected a string"},
    });

    // From the text of an argument the same rules hold.
    auto from_text = codec::read_text<MarketDataSourceReconcileDto>(text(R"("0042")"));
    ASSERT_TRUE(from_text) << from_text.error().text();
    // Leading zeros do not switch to octal: "0042" is 42, where an octal reading would give 34.
    EXPECT_EQ(from_text->generation, 42U);
    auto bad_text = codec::read_text<MarketDataSourceReconcileDto>(text(R"("4 2")"));
    ASSERT_FALSE(bad_text);
    EXPECT_EQ(bad_text.error().message, kInvalidDigit);
    auto number_text = codec::read_text<MarketDataSourceReconcileDto>(text("42"));
    ASSERT_FALSE(number_text);
    EXPECT_EQ(number_text.error().message, "invalid type: integer `42`, expected a string");
}

TEST(MarketDataArgumentReading, ReconcileReleaseAndSymbolBatches) {
    // Symbols are kept as given, order and repeats included: ["b","a","b"] arrives as three
    // entries. An empty list is a valid record. A wrong symbol fails the whole record, with a
    // message that names neither the member nor the index.
    expect_rows<MarketDataSourceReconcileDto>({
        {R"({"symbols":[],"revision":"2","generation":"1","source":["window","main",null,null]})",
         MarketDataSourceReconcileDto{kMainWindow, 1, 2, {}}, ""},
        {R"([{"kind":"window","source":"main"},"1","2",["b","a","b"]])",
         MarketDataSourceReconcileDto{kMainWindow, 1, 2, {"b", "a", "b"}}, ""},
        {R"([{"kind":"window","source":"main"},"1","2"])", std::nullopt,
         "invalid length 3, expected struct MarketDataSourceReconcileDto with 4 elements"},
        {R"({"source":{"kind":"window","source":"main"},"revision":"2","symbols":[]})",
         std::nullopt, "missing field `generation`"},
        {R"({"source":{"kind":"window","source":"main"},"generation":"1","revision":"2","symbols":"a"})",
         std::nullopt, "invalid type: string \"a\", expected a sequence"},
        {R"({"source":{"kind":"window","source":"main"},"generation":"1","revision":"2","symbols":[1]})",
         std::nullopt, "invalid type: integer `1`, expected a string"},
        {"5", std::nullopt,
         "invalid type: integer `5`, expected struct MarketDataSourceReconcileDto"},
    });
    expect_rows<MarketDataSourceReleaseDto>({
        {R"({"source":{"kind":"task","source":"monitoring"},"generation":"3","revision":"9"})",
         MarketDataSourceReleaseDto{
             {MarketDataSourceType::task, "monitoring", std::nullopt, std::nullopt}, 3, 9},
         ""},
        {R"([["window","main",null,null],"3","9"])", MarketDataSourceReleaseDto{kMainWindow, 3, 9},
         ""},
        {R"([["window","main",null,null],"3"])", std::nullopt,
         "invalid length 2, expected struct MarketDataSourceReleaseDto with 3 elements"},
        {R"([["window","main",null,null],"3","9",[]])", std::nullopt,
         "invalid length 4, expected fewer elements in array"},
        {R"({"source":{"kind":"window","source":"main"},"generation":"3","revision":"-9"})",
         std::nullopt, "invalid digit found in string"},
        {R"({"generation":"3","revision":"9"})", std::nullopt, "missing field `source`"},
        {"[]", std::nullopt,
         "invalid length 0, expected struct MarketDataSourceReleaseDto with 3 elements"},
        {"true", std::nullopt,
         "invalid type: boolean `true`, expected struct MarketDataSourceReleaseDto"},
    });
    // An empty batch has to be given as []. Leaving `symbols` out is a missing field and null is a
    // wrong type, unlike the ids of a source, for which both mean none.
    expect_rows<MarketDataSubRequestDto>({
        {R"({"source":{"kind":"window","source":"main"},"symbols":[]})",
         MarketDataSubRequestDto{kMainWindow, {}}, ""},
        {R"([["window","main",null,null],["x","x"]])",
         MarketDataSubRequestDto{kMainWindow, {"x", "x"}}, ""},
        {R"([["window","main",null,null]])", std::nullopt,
         "invalid length 1, expected struct MarketDataSubRequestDto with 2 elements"},
        {R"({"source":{"kind":"window","source":"main"},"symbols":null})", std::nullopt,
         "invalid type: null, expected a sequence"},
        {R"({"source":{"kind":"window","source":"main"}})", std::nullopt,
         "missing field `symbols`"},
        {R"("x")", std::nullopt,
         "invalid type: string \"x\", expected struct MarketDataSubRequestDto"},
    });
}

// The option kind follows the rules of the source kind: a lower-case name, or a map with that name
// as its key and null beside it. The member is spelled optionKind; option_kind is an unknown name,
// so the record is refused for the missing one.
TEST(MarketDataArgumentReading, SurfaceItemsAndTheirKinds) {
    const MarketDataSurfaceSubItemDto silver_call{"SHFE", "ag", OptionKind::call};
    expect_rows<MarketDataSurfaceSubItemDto>({
        {R"({"exchange":"SHFE","product":"ag","optionKind":"call"})", silver_call, ""},
        {R"(["SHFE","ag",{"put":null}])",
         MarketDataSurfaceSubItemDto{"SHFE", "ag", OptionKind::put}, ""},
        {R"({"exchange":"SHFE","product":"ag","optionKind":"CALL"})", std::nullopt,
         "unknown variant `CALL`, expected `call` or `put`"},
        {R"({"exchange":"SHFE","product":"ag","option_kind":"call"})", std::nullopt,
         "missing field `optionKind`"},
        {R"(["SHFE","ag"])", std::nullopt,
         "invalid length 2, expected struct MarketDataSurfaceSubItemDto with 3 elements"},
        {"1", std::nullopt,
         "invalid type: integer `1`, expected struct MarketDataSurfaceSubItemDto"},
    });
    // Elements of one list may mix forms: an array and an object with the same contents yield
    // silver_call twice, with no merging of equals. An item's refusal becomes the refusal of the
    // whole request.
    expect_rows<MarketDataSurfaceSubRequestDto>({
        {R"({"source":{"kind":"window","source":"main"},"items":[]})",
         MarketDataSurfaceSubRequestDto{kMainWindow, {}}, ""},
        {R"([["window","main",null,null],[["SHFE","ag","call"],{"exchange":"SHFE","product":"ag","optionKind":"call"}]])",
         MarketDataSurfaceSubRequestDto{kMainWindow, {silver_call, silver_call}}, ""},
        {R"({"source":{"kind":"window","source":"main"},"items":[{"exchange":"SHFE","product":"ag"}]})",
         std::nullopt, "missing field `optionKind`"},
        {R"({"source":{"kind":"window","source":"main"},"items":{}})", std::nullopt,
         "invalid type: map, expected a sequence"},
        {R"([["window","main",null,null]])", std::nullopt,
         "invalid length 1, expected struct MarketDataSurfaceSubRequestDto with 2 elements"},
        {"null", std::nullopt,
         "invalid type: null, expected struct MarketDataSurfaceSubRequestDto"},
    });
}

// The key is the first two parts of the contract id, each with its backslash, followed by the name
// of the kind passed in. For SHFE\ag\202501\C\5000 and put it is SHFE\ag\put: parts from the third
// on have no influence.
TEST(SurfaceKeyForContract, ExchangeProductAndKind) {
    struct Case {
        const char* contract_id;
        OptionKind kind;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"SHFE\\ag\\202501", OptionKind::call, "SHFE\\ag\\call"},
        {"x\\y\\202501", OptionKind::put, "x\\y\\put"},
        {"a\\b\\", OptionKind::call, "a\\b\\call"},
        {"SHFE\\ag\\202501\\C\\5000", OptionKind::put, "SHFE\\ag\\put"},
        {"\\\\", OptionKind::call, "\\\\call"},
        {"a", OptionKind::call, std::nullopt},
        {"a\\b", OptionKind::put, std::nullopt},
        {"", OptionKind::call, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(surface_key_for_contract(c.contract_id, c.kind), c.want) << c.contract_id;
    // The key of a contract is the key of its surface item.
    const MarketDataSurfaceSubItemDto item{"SHFE", "ag", OptionKind::call};
    EXPECT_EQ(surface_key_for_contract("SHFE\\ag\\202501", item.option_kind),
              item.exchange + "\\" + item.product + "\\call");
}

}  // namespace market_data_arguments
}  // namespace
