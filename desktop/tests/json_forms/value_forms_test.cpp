// The value forms of the small closed vocabularies the program reads from bytes and text: the
// option style and kind (a name, or an object whose one member is the name and holds null), the
// monitoring operand's kind (a member anywhere in the operand, or the first element of its array
// form), the two endpoint lists of an environment's network settings, the panel transfer actions
// and the chart bar intervals. Each row reads one text; a value that reads is written back where
// the vocabulary has a writer.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/general_dm/settings_dm.hpp"
#include "domain/monitoring/monitor.hpp"
#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"  // the nesting record declared here
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"
#include "ozmira_shared/nats/nats_payload/option_style.hpp"

namespace {
namespace value_forms {

namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_halvo::domain::general_dm::EnvironmentNetworkSettings;
using ozmira_halvo::domain::monitoring::MonitorOperand;
using ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarIntervalDto;
using ozmira_halvo::dtos::window_dtos::PanelTransferCommand;

// What a text read as: the position of the value in its vocabulary (and, for the settings, the
// two list lengths), and the written text where the vocabulary has a writer.
struct Reading {
    // Holds a decimal position such as "2", a pair of list lengths such as "1,2", or "-" for an
    // absent option kind. It is kept as text so that one table can compare the results of all the
    // readers.
    std::string read;
    // Stays empty when the reader does not write the value back. A row must then leave its own
    // `written` empty too, because the two optionals are compared as they are.
    std::optional<std::string> written;
};
using Reader = std::function<ozmira_shared::Result<Reading, codec::Error>(const std::string&)>;

// The position is the enumerator's underlying number, so the rows depend on the numeric values of
// E: renumbering an enumeration changes what they must expect. `writes` is tested at run time, not
// compile time, so the `write_text` call has to compile for each E used here, including the
// interval, which passes false.
template <class E>
ozmira_shared::Result<Reading, codec::Error> read_enumeration(const std::string& text,
                                                              bool writes) {
    auto read = codec::read_text<E>(text);
    if (!read) return ozmira_shared::Err(read.error());
    Reading r{std::to_string(static_cast<int>(*read)), std::nullopt};
    // Writing the value just read, not the input text, shows the normal form: `{"ame" : null}`
    // reads as 1 and comes back as the plain name `"ame"`.
    if (writes) r.written = *codec::write_text(*read);
    return r;
}

// For a V that is a choice of alternatives, `index()` gives the zero-based place of the one that
// was read. The content of the alternative is not looked at, so a row proves which kind was chosen
// and not that its fields arrived.
template <class V>
ozmira_shared::Result<Reading, codec::Error> read_variant(const std::string& text) {
    auto read = codec::read_text<V>(text);
    if (!read) return ozmira_shared::Err(read.error());
    return Reading{std::to_string(read->index()), std::nullopt};
}

// Only the list lengths are reported, trade first. This is enough to tell a filled list from a
// member name that was passed over: `market_data` with one endpoint gives "0,0", while
// `marketData` with two gives a second number of 2.
ozmira_shared::Result<Reading, codec::Error> read_settings(const std::string& text) {
    auto read = codec::read_text<EnvironmentNetworkSettings>(text);
    if (!read) return ozmira_shared::Err(read.error());
    return Reading{
        std::to_string(read->trade.size()) + "," + std::to_string(read->market_data.size()),
        std::nullopt};
}

// An optional `c_p` as a contract holds it: null is no value ("-").
ozmira_shared::Result<Reading, codec::Error> read_contract_kind(const std::string& text) {
    // The text is spliced in unquoted as the value of `c_p`, so it must bring its own quotes or
    // braces. The other members are fixed and come before and after it, which makes the row's text
    // the only part that varies. An error position therefore counts within the whole contract, not
    // within the row's text.
    auto read = codec::read_text<payload::Contract>(R"({"contract_date":"2501","expiry_date":null,)"
                                                    R"("c_p":)" +
                                                    text +
                                                    R"(,"strike_price":null,"contract_term":null,)"
                                                    R"("tick_size":1})");
    if (!read) return ozmira_shared::Err(read.error());
    // The optional is tested before it is read: null gives "-", which cannot be confused with the
    // "0" that `call` gives.
    return Reading{read->c_p ? std::to_string(static_cast<int>(*read->c_p)) : "-", std::nullopt};
}

struct Row {
    const char* form;
    std::string text;
    // The leading "=" is what selects the branch in the loop, so a success such as "=0,1" must
    // carry it and a failure message must not begin with it.
    std::string want;  // "=" and the reading, or the failure's message
    // The default suits readers that write nothing. In a row that expects a failure this member is
    // not looked at.
    std::optional<std::string> written = std::nullopt;
};

TEST(ValueForms, EachVocabularyReadsItsOwnTextsExactlyAndRefusesEveryOther) {
    // The lambdas bind the `writes` argument, since a Reader takes the text alone. The functions
    // that already have that shape are stored directly.
    const Reader style = [](const std::string& t) {
        return read_enumeration<payload::OptionStyle>(t, true);
    };
    const Reader kind = [](const std::string& t) {
        return read_enumeration<payload::OptionKind>(t, true);
    };
    const Reader interval = [](const std::string& t) {
        return read_enumeration<MarketDataChartBarIntervalDto>(t, false);
    };
    const Reader operand = read_variant<MonitorOperand>;
    const Reader transfer = read_variant<PanelTransferCommand>;
    // The names here are the keys that the rows' `form` must match exactly. A new vocabulary needs
    // an entry here before its rows can run.
    const std::pair<const char*, Reader> readers[] = {
        {"style", style},
        {"kind", kind},
        {"c_p", read_contract_kind},
        {"operand", operand},
        {"settings", read_settings},
        {"transfer", transfer},
        {"interval", interval},
    };
    // The tail of the refusal message, shared by the rows that give an unknown name. The whole
    // message is compared, so the order and the backquotes in these lists matter as much as the
    // names.
    const std::string styles = "expected one of `euro`, `ame`, `ber`";
    const std::string kinds = "expected `call` or `put`";
    // The order here agrees with the alternatives' positions where a row checks it: `commit` is
    // fourth in the list and reads as 3.
    const std::string actions =
        "expected one of `register`, `dispose`, `prepare`, `commit`, `cancel`, `claim`, `reply`";
    const std::string intervals = "expected one of `1s`, `1m`, `5m`, `10m`, `15m`, `30m`";
    const std::string endpoint = R"({"ip":"10.0.0.1","port":9000})";
    const Row rows[] = {
        {"style", R"("euro")", "=0", R"("euro")"},
        {"style", R"("ame")", "=1", R"("ame")"},
        {"style", R"("ber")", "=2", R"("ber")"},
        {"style", R"( {"ame" : null} )", "=1", R"("ame")"},
        {"style", R"("EURO")", "unknown variant `EURO`, " + styles},
        {"style", R"("european")", "unknown variant `european`, " + styles},
        {"style", R"("Ame ")", "unknown variant `Ame `, " + styles},
        {"style", R"("")", "unknown variant ``, " + styles},
        {"style", "2", "expected value"},
        {"style", "", "EOF while parsing a value"},
        {"kind", R"("call")", "=0", R"("call")"},
        {"kind", R"("put")", "=1", R"("put")"},
        {"kind", R"("\u0070ut")", "=1", R"("put")"},
        {"kind", R"({"put":null})", "=1", R"("put")"},
        {"kind", R"("Call")", "unknown variant `Call`, " + kinds},
        {"kind", R"("c")", "unknown variant `c`, " + kinds},
        {"kind", R"("p")", "unknown variant `p`, " + kinds},
        {"kind", R"("PUT")", "unknown variant `PUT`, " + kinds},
        {"kind", "1", "expected value"},
        {"kind", "true", "expected value"},
        {"kind", "null", "expected value"},
        {"kind", R"({"put":1})", "invalid type: integer `1`, expected unit"},
        {"kind", R"({"put":null,"call":null})", "expected value"},
        {"kind", R"({"Put":null})", "unknown variant `Put`, " + kinds},
        {"kind", "{}", "expected value"},
        {"c_p", "null", "=-"},
        {"c_p", R"("call")", "=0"},
        {"c_p", R"({"put":null})", "=1"},
        {"c_p", "true", "expected value"},
        {"operand", R"({"contract_id":"X","field":"bid_price","kind":"market_data"})", "=0"},
        {"operand", R"({"value":2,"kind":"constant"})", "=1"},
        {"operand", R"(["constant",2])", "=1"},
        {"operand", R"({"kind":"Market_Data","contract_id":"X","field":"open"})",
         "unknown variant `Market_Data`, expected `market_data` or `constant`"},
        {"operand", R"({"kind":"constant","value":1,"kind":"constant"})", "duplicate field `kind`"},
        {"operand", R"({"value":1})", "missing field `kind`"},
        {"operand", "[]", "missing field `kind`"},
        {"operand", R"({"kind":true,"value":1})",
         "invalid type: boolean `true`, expected variant identifier"},
        {"settings", "{}", "=0,0"},
        {"settings",
         R"({"trade":[)" + endpoint + R"(],"marketData":[)" + endpoint + "," + endpoint + "]}",
         "=1,2"},
        {"settings", R"({"trade":[],"market_data":[)" + endpoint + "]}", "=0,0"},
        {"settings", R"({"Trade":[)" + endpoint + R"(],"note":{"a":[1,{"b":null}]}})", "=0,0"},
        {"settings", R"({"trade":null})", "invalid type: null, expected a sequence"},
        {"settings", R"({"marketData":null})", "invalid type: null, expected a sequence"},
        {"settings", R"({"trade":[],"trade":[]})", "duplicate field `trade`"},
        {"settings", "[[" + endpoint + "]]", "=1,0"},
        {"settings", "[[],[" + endpoint + "]]", "=0,1"},
        {"settings", "[[],[],[]]", "trailing characters"},
        {"settings", R"("trade")",
         "invalid type: string \"trade\", expected struct EnvironmentNetworkSettings"},
        {"transfer", R"({"transferId":"t1","action":"commit"})", "=3"},
        {"transfer", R"(["commit","t1"])", "=3"},
        {"transfer", R"({"action":"Commit","transferId":"t1"})",
         "unknown variant `Commit`, " + actions},
        {"transfer", R"({"action":"release","transferId":"t1"})",
         "unknown variant `release`, " + actions},
        {"interval", R"("10m")", "=3"},
        {"interval", R"("1s")", "=0"},
        {"interval", R"("30m")", "=5"},
        {"interval", R"("10M")", "unknown variant `10M`, " + intervals},
        {"interval", R"("1h")", "unknown variant `1h`, " + intervals},
        {"interval", R"("60s")", "unknown variant `60s`, " + intervals},
    };
    for (const auto& row : rows) {
        const Reader* reader = nullptr;
        // Binding by reference matters, because `reader` keeps the address of an element of
        // `readers` after this loop ends; a copied pair would be gone by then. The name is turned
        // into a string so that the characters are compared and not two pointers.
        for (const auto& [form, r] : readers)
            if (std::string(form) == row.form) reader = &r;
        // A misspelt form stops the whole test here, since the pointer is dereferenced next. The
        // checks further down let the remaining rows run.
        ASSERT_NE(reader, nullptr) << row.form;
        auto read = (*reader)(row.text);
        const std::string label = std::string(row.form) + " " + row.text;
        if (row.want.starts_with("=")) {
            // The streamed operands are evaluated only if the expectation fails, so `error()` is
            // not called on a result that holds a value.
            EXPECT_TRUE(read) << label << ": " << read.error().text();
            // An EXPECT does not leave the loop body, so this skips the dereferences below when
            // there is no value.
            if (!read) continue;
            EXPECT_EQ("=" + read->read, row.want) << label;
            EXPECT_EQ(read->written, row.written) << label;
        } else {
            EXPECT_FALSE(read) << label;
            if (read) continue;
            // The message is matched in full and without its position; the next check asks only
            // that a position is there, not where it points.
            EXPECT_EQ(read.error().message, row.want) << label;
            EXPECT_TRUE(read.error().has_position()) << label;
        }
    }
}

// Command arguments are read from the parsed value: every row that parses reads there as it
// reads from text.
TEST(ValueForms, TheParsedValueReadsAsTheText) {
    // Compares the two ways of reading one text: both must succeed or both fail, and two successes
    // must give equal values. Error messages are not compared, and neither outcome is fixed here,
    // so a text that both sides refuse passes.
    const auto same = [](const std::string& text, auto read_tree, auto read_text) {
        auto value = codec::parse_value(text);
        // Text that does not parse has no tree to read from, so it is passed over without a
        // failure.
        if (!value) return;
        auto from_tree = read_tree(*value);
        auto from_text = read_text(text);
        EXPECT_EQ(from_tree.has_value(), from_text.has_value()) << text;
        if (from_tree && from_text) {
            EXPECT_EQ(*from_tree, *from_text) << text;
        }
    };
    // The argument serves only to carry a type: its value is ignored, and `decltype(tag)` names
    // what the returned reader asks for. `text` below works in the same way.
    const auto tree = [](auto tag) {
        return [](const codec::Value& v) { return codec::read_value<decltype(tag)>(v); };
    };
    const auto text = [](auto tag) {
        return [](const std::string& t) { return codec::read_text<decltype(tag)>(t); };
    };
    for (const char* t : {R"("euro")", R"({"ber":null})", R"("EURO")", R"({"ame":1})", "{}",
                          R"({"ame":null,"ber":null})", "2", "true", "null"})
        same(t, tree(payload::OptionStyle{}), text(payload::OptionStyle{}));
    for (const char* t : {R"("put")", R"({"put":null})", R"({"put":{}})", R"({"put":[]})", R"("c")",
                          R"({"put":null,"call":null})", "1"})
        same(t, tree(payload::OptionKind{}), text(payload::OptionKind{}));
    for (const char* t : {R"("10m")", R"("10M")", R"({"1h":null})", R"({"5m":null})", "3"})
        same(t, tree(MarketDataChartBarIntervalDto{}), text(MarketDataChartBarIntervalDto{}));
}

// A chain of nodes, each an object whose list holds the next: the nth node's object is open at
// level 2n - 1, so the last node's option kind in its object form opens level 2n.
struct KindChain {
    std::optional<payload::OptionKind> kind;
    // A vector may be declared with the still incomplete enclosing type as its element, which lets
    // a node hold nodes of its own kind by value.
    std::vector<KindChain> next;
};

}  // namespace value_forms
}  // namespace

// A specialization must stand in a namespace that encloses the template, so the unnamed namespace
// is closed before it and opened again after. It must also come before the first
// `read_text<KindChain>`, which would otherwise use the general template.
template <>
struct ozmira_shared::codec::Describe<value_forms::KindChain> {
    using T = value_forms::KindChain;
    // Both members may be absent, and `chain_text` relies on that: its outer nodes write only
    // `next` and its last node only `kind`.
    static constexpr auto decl =
        record<T>("KindChain")
            .members(field("kind", &T::kind).defaulted(), field("next", &T::next).defaulted());
};

namespace {
namespace value_forms {

// Wraps the last node in `nodes - 1` outer ones, each opening an object and a list. With 2 nodes
// and the kind `"put"` the text is `{"next":[{"kind":"put"}]}`. The kind is inserted as it stands,
// so it needs its own quotes or braces.
std::string chain_text(int nodes, const std::string& kind) {
    std::string text;
    for (int i = 1; i < nodes; ++i) text += R"({"next":[)";
    text += R"({"kind":)" + kind + "}";
    for (int i = 1; i < nodes; ++i) text += "]}";
    return text;
}

// The reader allows 127 open levels: the object form of a kind counts one of them, where the name
// alone opens none.
TEST(ValueForms, TheObjectFormCountsOneNestingLevel) {
    // 62 outer nodes open 124 levels, the last node makes 125 and the kind's object 126, which is
    // within the limit.
    EXPECT_TRUE(codec::read_text<KindChain>(chain_text(63, R"({"put":null})")));
    // 63 outer nodes open 126 levels and the last node the 127th, so this chain fills the limit
    // exactly.
    EXPECT_TRUE(codec::read_text<KindChain>(chain_text(64, R"("put")")));
    // The same 64 nodes with the object form need a 128th level, so the kind's form alone decides
    // between this refusal and the success above.
    auto refused = codec::read_text<KindChain>(chain_text(64, R"({"put":null})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "recursion limit exceeded");
}

}  // namespace value_forms
}  // namespace
