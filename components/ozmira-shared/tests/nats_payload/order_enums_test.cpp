/*
 * Pins the wire names, numeric positions and display names of the order enums to literal
 * expectations, so that renaming or reordering an enumerator fails here. Each enum's names are
 * written and read back in index order through one shared helper. Separate cases then send one
 * enum's accepted and refused spellings through the text, value-tree and buffered-content readers
 * and check the exact refusal message. The display names are a second set of spellings, and the
 * cases keep them apart from the names used on the wire. The tests share no state and can run in
 * any order.
 */
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

// The list position is cast straight to the enum, so names must be given in declaration order,
// starting at 0 and without gaps. The loop covers just the listed names, so a new enumerator needs
// an entry in its list to be checked.
template <class E>
void expect_names(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const E value = static_cast<E>(i);
        EXPECT_EQ(*codec::write_text(value), "\"" + names[i] + "\"") << names[i];
        auto back = codec::read_text<E>("\"" + names[i] + "\"");
        // The result is dereferenced on the next line, so a failed read has to stop here. The
        // assertion leaves this helper alone; the calling test goes on with its next enum.
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, value);
    }
}

TEST(OrderEnums, WireNamesInIndexOrderRoundTrip) {
    expect_names<OrderKind>({"outright", "strategy"});
    expect_names<CanonicalOrderSide>({"buy", "sell"});
    expect_names<OrderType>({"market", "limit", "stop", "stop_limit", "float_limit", "others",
                             "trailing_stop", "twap", "fak_algo", "parked_limit", "parked_stop",
                             "parked_stop_limit", "pov"});
    expect_names<TimeInForce>({"day", "gtc", "gtd"});
    // The enumerator behind "auto" is spelt `automatic`, because `auto` is a reserved word in C++;
    // the wire name keeps the short form.
    expect_names<CanonicalOpenClose>({"open", "close", "close_today", "auto", "open_close",
                                      "close_open", "none", "auto_oc_split"});
    expect_names<CanonicalHedgeFlag>({"speculate", "hedge", "arbitrage", "all"});
    expect_names<CanonicalOrderStatus>({"submitted",
                                        "queued",
                                        "sent",
                                        "working",
                                        "amend_pending",
                                        "cancel_pending",
                                        "filled",
                                        "cancelled",
                                        "expired",
                                        "rejected",
                                        "unconfirmed_filled",
                                        "unconfirmed_part_filled",
                                        "held_order",
                                        "transferred",
                                        "others",
                                        "armed",
                                        "triggered",
                                        "part_filled",
                                        "bal_cancelled",
                                        "cancel_held_order",
                                        "external_cancelled",
                                        "sender_disconnected",
                                        "completed",
                                        "paused",
                                        "parked"});
    // The progress rules build status masks on these positions.
    EXPECT_EQ(status_position(CanonicalOrderStatus::part_filled), 17U);
    // Parked is the last of the 25 names, so a mask with one bit per position needs bits 0 to 24.
    EXPECT_EQ(status_position(CanonicalOrderStatus::parked), 24U);
}

// The same name read through the three paths a record reader takes: JSON text, a parsed value
// tree, and buffered content (a record read in two steps). Only buffered content takes an empty
// object as the unit value of the object form.
TEST(OrderEnums, FormsAcrossTheThreeReadingPaths) {
    // The three flags say whether each path accepts the text. Every accepted row must give `gtc`,
    // so the expected value needs no column of its own.
    struct Case {
        const char* json;
        bool text, tree, content;
    };
    const Case cases[] = {
        {R"("gtc")", true, true, true},
        {R"({"gtc":null})", true, true, true},
        {R"({ "gtc" : null })", true, true, true},
        {R"({"gtc":{}})", false, false, true},
        {R"({"gtc":0})", false, false, false},
        {R"({"gtc":null,"day":null})", false, false, false},
        {R"({})", false, false, false},
        {R"(1)", false, false, false},
        {R"(true)", false, false, false},
        {R"(null)", false, false, false},
        {R"(["gtc"])", false, false, false},
        {R"("Gtc")", false, false, false},
        {R"("GTC")", false, false, false},
        {R"(" gtc")", false, false, false},
        {R"("gtc ")", false, false, false},
        {R"({"Gtc":null})", false, false, false},
    };
    for (const auto& c : cases) {
        auto text = codec::read_text<TimeInForce>(c.json);
        EXPECT_EQ(static_cast<bool>(text), c.text) << "text " << c.json;
        if (text) {
            EXPECT_EQ(*text, TimeInForce::gtc) << c.json;
        }
        // Every row is well-formed JSON, even those the enum refuses. A failure to parse therefore
        // points at the table or the parser and ends the test, while a refusal by the enum is an
        // ordinary expected result.
        auto parsed = codec::parse_value(c.json);
        ASSERT_TRUE(parsed) << c.json;
        auto tree = codec::read_value<TimeInForce>(*parsed);
        EXPECT_EQ(static_cast<bool>(tree), c.tree) << "tree " << c.json;
        auto held = codec::parse_content(c.json);
        ASSERT_TRUE(held) << c.json;
        auto content = codec::read_content<TimeInForce>(*held);
        EXPECT_EQ(static_cast<bool>(content), c.content) << "content " << c.json;
        if (content) {
            EXPECT_EQ(*content, TimeInForce::gtc) << c.json;
        }
    }
}

TEST(OrderEnums, NamesAreExactAndNeverFallBack) {
    // The spellings produced by the display functions, "StopLimit" and "stoplimit", must not read
    // back, nor may the bare index 3, although `stop_limit` sits at position 3.
    for (const char* refused : {R"("StopLimit")", R"("STOP_LIMIT")", R"("stoplimit")",
                                R"(" stop_limit")", R"("stop_limit ")", R"("iceberg")", "3"}) {
        auto r = codec::read_text<OrderType>(refused);
        EXPECT_FALSE(r) << refused;
    }
    EXPECT_EQ(codec::read_text<OrderType>(R"("iceberg")").error().message,
              "unknown variant `iceberg`, expected one of `market`, `limit`, `stop`, "
              "`stop_limit`, `float_limit`, `others`, `trailing_stop`, `twap`, `fak_algo`, "
              "`parked_limit`, `parked_stop`, `parked_stop_limit`, `pov`");
    EXPECT_EQ(codec::read_text<OrderType>(R"({"twap":null})").value(), OrderType::twap);
    // Comparing integers catches a reordering that comparing enumerators would miss, since the
    // enumerator would move together with its name.
    EXPECT_EQ(static_cast<int>(codec::read_text<OrderType>(R"("stop_limit")").value()), 3);
    EXPECT_EQ(static_cast<int>(codec::read_text<CanonicalOrderStatus>(R"("working")").value()), 3);
    EXPECT_EQ(static_cast<int>(
                  codec::read_text<CanonicalOrderStatus>(R"("unconfirmed_part_filled")").value()),
              11);
    EXPECT_EQ(static_cast<int>(codec::read_text<CanonicalOrderStatus>(R"("parked")").value()), 24);
    // An escaped name is matched after its escapes are resolved.
    EXPECT_EQ(codec::read_text<TimeInForce>(R"("\u0067tc")").value(), TimeInForce::gtc);
}

TEST(OrderEnums, DisplayNamesAndTheirLowerCaseForms) {
    const std::pair<OrderType, const char*> types[] = {
        {OrderType::market, "Market"},
        {OrderType::stop_limit, "StopLimit"},
        {OrderType::trailing_stop, "TrailingStop"},
        {OrderType::fak_algo, "FakAlgo"},
        {OrderType::parked_stop_limit, "ParkedStopLimit"},
        {OrderType::pov, "Pov"},
    };
    for (const auto& [v, display] : types) {
        EXPECT_EQ(display_name(v), display);
        std::string lower(display);
        // std::tolower is undefined for negative values other than EOF, and plain char may be
        // signed, hence the step through unsigned char.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower_display_name(v), lower);
    }
    // Writing uses the wire name in each output form: compact, pretty and value tree. Pretty
    // output equals compact output here because a lone string has nothing to indent.
    EXPECT_EQ(*codec::write_text(OrderType::parked_stop_limit), R"("parked_stop_limit")");
    EXPECT_EQ(*codec::write_pretty(OrderType::parked_stop_limit), R"("parked_stop_limit")");
    EXPECT_EQ(codec::to_value(OrderType::parked_stop_limit)->as_string(), "parked_stop_limit");
    // The lower-case display form has no underscore, so it differs from the wire name `stop_limit`
    // and can't stand in for it.
    EXPECT_EQ(lower_display_name(OrderType::stop_limit), "stoplimit");
    EXPECT_EQ(display_name(CanonicalOpenClose::close_today), "CloseToday");
    EXPECT_EQ(display_name(CanonicalOpenClose::auto_oc_split), "AutoOcSplit");
    EXPECT_EQ(display_name(CanonicalOpenClose::automatic), "Auto");
    EXPECT_EQ(display_name(TimeInForce::gtd), "Gtd");
    EXPECT_EQ(display_name(CanonicalHedgeFlag::arbitrage), "Arbitrage");
    EXPECT_EQ(display_name(CanonicalOrderSide::sell), "Sell");
    EXPECT_EQ(lower_display_name(CanonicalOrderSide::buy), "buy");
    // The last order type, `pov`, is at 12, so 13 is the first value past the end. Such a value
    // yields an empty name.
    EXPECT_EQ(display_name(static_cast<OrderType>(13)), "");
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
