// The answers to the worker's information requests: the report envelope (presence kept exactly,
// bodies merged, reports of one id kept in arrival order), the accounts report, contract metadata,
// symbols and the symbol, contract and instrument reports, each decoded to exactly the value
// beside it or failing with its exact text and path.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::decoded_as;
using test_frames::frame;
using test_frames::hex;
using test_frames::length_field;
using test_frames::repeat;
using test_frames::wire_key;

// ServerMsg.information_reports holding these report bodies.
Bytes reports(std::initializer_list<Bytes> bodies) {
    // Wraps each body in field 1 of the envelope. The body 08 07 18 00, for example, becomes 0A 04
    // 08 07 18 00, and several bodies simply follow each other.
    Bytes out;
    for (const Bytes& b : bodies) {
        const Bytes f = length_field(1, b);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

ServerMsg with_reports(std::vector<InformationReport> list) {
    ServerMsg m;
    m.information_reports = std::move(list);
    return m;
}

// Sets the id alone. The status stays 0 and every optional member absent, so each case adds just
// what its bytes carry.
InformationReport report(std::uint32_t id) {
    InformationReport r;
    r.id = id;
    return r;
}

Symbol symbol(std::string id) {
    Symbol s;
    s.id = std::move(id);
    return s;
}

// A name for the trace, the bytes of a whole envelope and the value they must decode to. The
// comparison is on the full ServerMsg, so an unexpected extra member fails as well.
struct ReportCase {
    std::string name;
    Bytes bytes;
    ServerMsg expected;
};

std::vector<ReportCase> report_cases() {
    std::vector<ReportCase> cases;
    // Field 2 is not sent, so is_report_complete must be absent. Reading it as false would claim
    // something the sender did not say.
    cases.push_back({"only id 7 and status 0: completion absent, no body",
                     reports({frame({0x08, 0x07, 0x18, 0x00})}), with_reports({report(7)})});
    // The skipped numbers use different wire types, because each has its own way to find the end:
    // a varint, eight bytes, a length, four bytes. The status is not sent either, and its default
    // 0 still equals the expected report.
    cases.push_back(
        {"numbers 10 to 14 and 26 skipped",
         reports({frame({0x08, 0x07, 0x50, 0x01, wire_key(11, 1), repeat(0, 8), wire_key(12, 2),
                         0x00, wire_key(13, 5), repeat(0, 4), wire_key(14, 0), 0x02,
                         length_field(26, frame({0x08, 0x01}))})}),
         with_reports({report(7)})});
    {
        InformationReport r = report(1);
        // Field 24 comes twice within one report. Its two bodies merge, so the symbol lists are
        // joined to a and b, while a plain text that comes twice is replaced by the later one.
        r.symbol_list_report.emplace().symbols = {symbol("a"), symbol("b")};
        r.text_message = "second";
        cases.push_back(
            {"a body twice merges; a text twice keeps the second",
             reports(
                 {frame({0x08, 0x01, 0x22, 0x05, "first",
                         length_field(24, length_field(1, frame({0x0A, 0x01, "a"}))), 0x22, 0x06,
                         "second", length_field(24, length_field(1, frame({0x0A, 0x01, "b"})))})}),
             with_reports({r})});
    }
    {
        // Any nonzero varint counts as true, so 2 reads as true. The second report sends 0, which
        // is false but present and must differ from a report that leaves the field out.
        InformationReport complete = report(1);
        complete.is_report_complete = true;
        InformationReport more = report(1);
        more.is_report_complete = false;
        cases.push_back(
            {"is_report_complete 2 is true, 0 present and false",
             reports({frame({0x08, 0x01, 0x10, 0x02}), frame({0x08, 0x01, 0x10, 0x00})}),
             with_reports({complete, more})});
    }
    {
        InformationReport r = report(3);
        // Field 27 arrives with length 0. That still says which kind of report was sent, so the
        // member must be present with default content. The status 0x64 is 100 and does not turn
        // the decode into an error.
        r.contract_metadata_report.emplace();
        r.status_code = 100;
        cases.push_back({"an empty body is present; a failure status kept as sent",
                         reports({frame({0x08, 0x03, 0x18, 0x64, length_field(27, {})})}),
                         with_reports({r})});
    }
    {
        // Merging applies to a body repeated inside one report, not to separate reports that share
        // an id. These three must stay three entries, in the order of arrival. The last one leaves
        // is_report_complete out, so it must remain absent there.
        std::vector<InformationReport> three(3, report(9));
        three[0].is_report_complete = false;
        three[0].symbol_category_list_report.emplace().symbol_categories.emplace_back().id = "1";
        three[1].is_report_complete = false;
        three[1].symbol_category_list_report.emplace().symbol_categories.emplace_back().id = "2";
        three[2].symbol_category_list_report.emplace().symbol_categories.emplace_back().id = "3";
        cases.push_back(
            {"three reports of one id kept in arrival order",
             reports({frame({0x08, 0x09, 0x10, 0x00,
                             length_field(23, length_field(1, frame({0x0A, 0x01, "1"})))}),
                      frame({0x08, 0x09, 0x10, 0x00,
                             length_field(23, length_field(1, frame({0x0A, 0x01, "2"})))}),
                      frame({0x08, 0x09,
                             length_field(23, length_field(1, frame({0x0A, 0x01, "3"})))})}),
             with_reports(three)});
    }
    {
        // Written whole: an accounts report of one brokerage, one sales series and one account.
        InformationReport r = report(1);
        // The bytes of this case are written out in full, without the length helpers, so every
        // nested length is checked by hand: 0x2F for the report, 0x29 for the accounts report,
        // 0x27 for the brokerage, 0x1E for the series and 0x12 for the account. A change to any
        // text moves all the lengths around it.
        r.is_report_complete = true;
        // The references taken here point into r itself. They stay valid because each list gets a
        // single element, and r is copied into the expected message only after everything is
        // filled in.
        Brokerage& b = r.accounts_report.emplace().brokerages.emplace_back();
        b.id = 4;
        b.name = "FCM";
        SalesSeries& series = b.sales_series.emplace_back();
        series.number = "S1";
        series.name = "desk";
        Account& a = series.accounts.emplace_back();
        // Account ids are zigzag-encoded: 101 becomes 202, the bytes 0xCA 0x01. The brokerage id 4
        // above is a plain varint and stays 0x04.
        a.account_id = 101;
        a.brokerage_account_number = "A-101";
        a.name = "Main";
        // The frame sends this field as 0x28 0x00, so a false that was sent has to be held as
        // false.
        a.is_view_only = false;
        cases.push_back({"an accounts report, written whole",
                         frame({0x0A, 0x2F, 0x08, 0x01,    0x10,   0x01,  0x2A,   0x29, 0x0A,
                                0x27, 0x08, 0x04, 0x12,    0x03,   "FCM", 0x1A,   0x1E, 0x0A,
                                0x02, "S1", 0x12, 0x04,    "desk", 0x1A,  0x12,   0x08, 0xCA,
                                0x01, 0x12, 0x05, "A-101", 0x1A,   0x04,  "Main", 0x28, 0x00}),
                         with_reports({r})});
    }
    {
        // Written whole: a symbol list report of two symbols, one with its contract.
        InformationReport r = report(2);
        std::vector<Symbol>& symbols = r.symbol_list_report.emplace().symbols;
        Symbol& zc = symbols.emplace_back(symbol("ZC"));
        zc.name = "Corn";
        ContractMetadata& cm = zc.contract_metadata.emplace();
        cm.contract_id = 7;
        // Doubles travel as eight bytes, lowest first: 0.25 is six zero bytes, then 0xD0 0x3F. The
        // value appears twice in the frame, under key 0x19 for the scale and 0x39 for the tick
        // size.
        cm.correct_price_scale = 0.25;
        cm.tick_size = 0.25;
        // Added last, since growing the vector may move its elements and leave zc and cm pointing
        // at freed memory. Both must be complete before this line.
        symbols.push_back(symbol("ZW"));
        cases.push_back({"a symbol list report, written whole",
                         frame({0x0A, 0x2D, 0x08, 0x02,   0xC2, 0x01, 0x28, 0x0A, 0x20, 0x0A, 0x02,
                                "ZC", 0x12, 0x04, "Corn", 0x32, 0x14, 0x08, 0x07, 0x19, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00,   0xD0, 0x3F, 0x39, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0xD0, 0x3F,   0x0A, 0x04, 0x0A, 0x02, "ZW"}),
                         with_reports({r})});
    }
    return cases;
}

TEST(CqgWebapiInformationReports, FramesDecodeToTheirReports) {
    for (const ReportCase& c : report_cases()) {
        SCOPED_TRACE(c.name);
        // Goes through the public entry point for server frames, so the envelope and the report
        // inside it are decoded together.
        const auto decoded = decode_cqg_server_msg(c.bytes);
        ASSERT_TRUE(decoded) << decoded.error().render();
        EXPECT_EQ(*decoded, c.expected);
    }
}

// Decodes single bodies as the root of a frame, which keeps the bytes short and tests each
// message's own rules without an envelope.
TEST(CqgWebapiInformationReports, AccountsKeepWhatArrives) {
    const auto accounts = decoded_as<AccountsReport>(
        frame({0x0A, 0x05, 0x08, 0x01, 0x12, 0x01, "B", 0x0A, 0x00, 0x12, 0x02, 0xFF, 0xFE}));
    ASSERT_EQ(accounts.brokerages.size(), 2U);
    // The second brokerage arrives with length 0 and is kept as a default entry. Dropping it would
    // change the count and positions of the list.
    EXPECT_EQ(accounts.brokerages[1], Brokerage{});
    // The signature is raw bytes: 0xFF 0xFE is not valid UTF-8 and would be refused in a text
    // field.
    EXPECT_EQ(accounts.signature, (std::vector<std::byte>{std::byte{0xFF}, std::byte{0xFE}}));

    EXPECT_EQ(decoded_as<Account>(frame({0x38, 0x01})), Account{}) << "field 7 is skipped";
    // Zigzag again: an odd number n stands for -(n + 1) / 2, so 3 gives -2.
    EXPECT_EQ(decoded_as<Account>(frame({0x08, 0x03})).account_id, -2);
    // An empty string between two others is an element. The list must keep all three, so that
    // positions match what was sent.
    EXPECT_EQ(
        decoded_as<Account>(frame({0x52, 0x01, "a", 0x52, 0x00, 0x52, 0x01, "c"})).contributor_ids,
        (std::vector<std::string>{"a", "", "c"}));
    // The group info comes twice, each time with one field. The two must merge, so the first id is
    // still there after the second part has set the type. The id is zigzag (3 is -2), the type a
    // plain 2.
    const auto group =
        decoded_as<Account>(frame({0x9A, 0x01, 0x02, 0x08, 0x03, 0x9A, 0x01, 0x02, 0x10, 0x02}));
    ASSERT_TRUE(group.account_group_info);
    EXPECT_EQ(group.account_group_info->main_account_id, -2);
    EXPECT_EQ(group.account_group_info->group_type, 2U);

    const auto rate = decoded_as<CurrencyRate>(frame({0x0A, 0x01, "x", 0x12, 0x03, "USD"}));
    EXPECT_EQ(rate.currency, "USD");
    // The frame holds no rate. As this member is not optional, absence reads as 0.0 and cannot be
    // told apart from a rate of zero that was sent.
    EXPECT_EQ(rate.rate, 0.0);
    // The brokerage id is required in the rates and optional in the rate sources.
    EXPECT_EQ(decoded_as<BrokerageCurrencyRates>({}).brokerage_id, 0U);
    EXPECT_FALSE(decoded_as<BrokerageCurrencyRateSources>({}).brokerage_id);
}

TEST(CqgWebapiInformationReports, ContractMetadataKeepsWhatArrives) {
    const auto empty = decoded_as<ContractMetadata>({});
    EXPECT_EQ(empty, ContractMetadata{});
    // A caller that divides or multiplies by the scale gets a plain 0.0 when none was sent and has
    // to handle that itself.
    EXPECT_EQ(empty.correct_price_scale, 0.0) << "no scale is substituted";

    // Numbers the message does not hold must be skipped whatever wire type they come with, so
    // every wire type is tried for each of them.
    for (const std::uint32_t hole : {19U, 24U, 25U, 36U, 37U, 38U, 64U, 65U, 92U, 500U}) {
        SCOPED_TRACE(hole);
        // In order: a varint, eight bytes, a length with one byte, four bytes, then a group that
        // opens, holds a field and closes. The contract_id 7 at the end is read correctly only if
        // each skip stopped at the right byte.
        const Bytes skipped = frame({wire_key(hole, 0), 0x01, wire_key(hole, 1), repeat(0, 8),
                                     wire_key(hole, 2), 0x01, 0xAA, wire_key(hole, 5), repeat(0, 4),
                                     wire_key(hole, 3), 0x08, 0x01, wire_key(hole, 4), 0x08, 0x07});
        EXPECT_EQ(decoded_as<ContractMetadata>(skipped).contract_id, 7U);
        // An end-group tag without its start is refused even for a number that would be skipped.
        // The error names no field, since none of the message's fields was being read.
        const auto end_group = wire::decode_frame<ContractMetadata>(wire_key(hole, 4));
        ASSERT_FALSE(end_group);
        EXPECT_EQ(end_group.error().render(),
                  "failed to decode Protobuf message: unexpected end group tag");
    }

    // One frame covers several repeat rules at once: entries of a list, a single message sent in
    // two parts, numbers sent packed and one by one, and a plain number sent twice.
    const auto values = decoded_as<ContractMetadata>(
        frame({0xBA, 0x01, 0x09, 0x09, repeat(0, 7), 0x40, 0xBA, 0x01, 0x00,        //
               0xA2, 0x04, 0x02, 0x08, 0x05,         0xA2, 0x04, 0x02, 0x10, 0x06,  //
               0xDA, 0x04, 0x02, 0x01, 0x02,         0xD8, 0x04, 0x03,              //
               0x88, 0x01, 0x02, 0x88, 0x01,         0x03, 0x58, 0x02}));
    ASSERT_EQ(values.tick_sizes_by_price.size(), 2U);
    EXPECT_EQ(values.tick_sizes_by_price[0].tick_size, 2.0);
    // The entry with length 0 stays in the list as a default value, as with the brokerages.
    EXPECT_EQ(values.tick_sizes_by_price[1], TickSizeByPrice{});
    ASSERT_TRUE(values.conversion_metadata);
    // The first part carries only this id and the second only the hedge id. Both are present
    // afterwards, so the second part did not replace the first.
    EXPECT_EQ(values.conversion_metadata->currency_rate_contract_id, 5U);
    EXPECT_EQ(values.conversion_metadata->currency_hedge_contract_id, 6U);
    // The values 1 and 2 arrive packed under one length, the 3 alone with a varint key. A reader
    // has to accept both forms for the same field and append them in order.
    EXPECT_EQ(values.bar_building_tick_types, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(values.session_info_id, -2) << "2 then 3: the last, zigzag";
    EXPECT_EQ(values.is_most_active, true);
}

TEST(CqgWebapiInformationReports, SymbolsAndTheirReportsKeepWhatArrives) {
    EXPECT_EQ(decoded_as<Symbol>({}), Symbol{});
    const auto with_product = decoded_as<Symbol>(frame({0x72, 0x00}));
    ASSERT_TRUE(with_product.product_metadata) << "an empty field 14 is present";
    // The product metadata itself is present, yet the id inside it is still absent. Presence is
    // tracked separately at each level.
    EXPECT_FALSE(with_product.product_metadata->product_id);
    EXPECT_EQ(
        decoded_as<Symbol>(frame({0x62, 0x01, "1", 0x62, 0x01, "2", 0x62, 0x01, "3"})).category_ids,
        (std::vector<std::string>{"1", "2", "3"}));
    // Two entries: one whose currency is sent as an empty text, one with no content at all. Both
    // count, so the list has two elements.
    const auto security = decoded_as<SecurityMetadata>(frame({0x6A, 0x02, 0x0A, 0x00, 0x6A, 0x00}));
    ASSERT_EQ(security.processing_metadata.size(), 2U);
    EXPECT_EQ(security.processing_metadata[0].currency, "");
    EXPECT_EQ(security.processing_metadata[1], ProcessingMetadata{});

    // Numbers 6 and 11 to 16 of an option maturity are not held: skipped, the rest kept.
    const auto maturity = decoded_as<OptionMaturityMetadata>(
        frame({0x30, 0x01, 0x5A, 0x01, 0xAA, 0x60, 0x02, 0x6D, repeat(0, 4), 0x71, repeat(0, 8),
               0x78, 0x00, 0x80, 0x01, 0x05, 0x0A, 0x01, "m"}));
    // Built by hand with nothing but the id. Comparing the whole value shows that none of the
    // skipped numbers ended up in another member.
    OptionMaturityMetadata only_id;
    only_id.id = "m";
    EXPECT_EQ(maturity, only_id);

    const auto category = decoded_as<SymbolCategory>(frame({0x28, 0x02, 0x30, 0x03}));
    EXPECT_TRUE(category.can_filter);
    // The exchange id is zigzag-encoded as well, so the 3 on the wire is -2.
    EXPECT_EQ(category.exchange_id, -2);

    // Only the deleted flag is sent. The contract metadata is held as a plain member, so code
    // reading a resolution finds default values there and cannot tell from the member alone that
    // none was sent.
    const auto resolution = decoded_as<SymbolResolutionReport>(frame({0x10, 0x01}));
    EXPECT_EQ(resolution.deleted, true);
    EXPECT_EQ(resolution.contract_metadata, ContractMetadata{}) << "required, so always held";
    EXPECT_EQ(decoded_as<AtTheMoneyStrikeReport>(frame({0x08, 0x03})).strike, -2);
    // Even numbers halve to positive values under zigzag, so 4 gives 2. Together with the line
    // above this covers both signs, and the next line covers the absent strike.
    EXPECT_EQ(decoded_as<AtTheMoneyStrikeReport>(frame({0x08, 0x04})).strike, 2);
    EXPECT_FALSE(decoded_as<AtTheMoneyStrikeReport>({}).strike);

    // The same symbol field arrives twice, first with an id and then with a name. If the later
    // part replaced the earlier one, the id would be empty.
    const auto merged = decoded_as<SymbolReport>(
        frame({0x0A, 0x03, 0x0A, 0x01, "s", 0x0A, 0x06, 0x12, 0x04, "name"}));
    ASSERT_TRUE(merged.symbol);
    EXPECT_EQ(merged.symbol->id, "s");
    EXPECT_EQ(merged.symbol->name, "name");
}

// An error names the innermost field first and then each enclosing field out to the envelope, so
// the text shows which message type failed and by which way it was reached.
TEST(CqgWebapiInformationReports, MalformedFieldsFailWithTheirPath) {
    // The same ContractMetadata field appears under two different parents, so the path must come
    // from the actual nesting and not from the type. A wrong wire type, a value cut short and
    // invalid UTF-8 each have their own wording. In the underflow case a field of eight bytes gets
    // only one.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {reports({frame({0x0A, 0x00})}),
         "InformationReport.id: ServerMsg.information_reports: invalid wire type: LengthDelimited "
         "(expected Varint)"},
        {reports({length_field(
             5, length_field(1, length_field(3, length_field(3, frame({0x1A, 0x01, 0xC3})))))}),
         "Account.name: SalesSeries.accounts: Brokerage.sales_series: AccountsReport.brokerages: "
         "InformationReport.accounts_report: ServerMsg.information_reports: invalid string value: "
         "data "
         "is not UTF-8 encoded"},
        {reports({length_field(5, length_field(1, frame({0x22, 0x00})))}),
         "Brokerage.r#type: AccountsReport.brokerages: InformationReport.accounts_report: "
         "ServerMsg.information_reports: invalid wire type: LengthDelimited (expected Varint)"},
        {reports({length_field(24, length_field(1, length_field(6, frame({0x38, 0x01}))))}),
         "ContractMetadata.tick_size: Symbol.contract_metadata: SymbolListReport.symbols: "
         "InformationReport.symbol_list_report: ServerMsg.information_reports: invalid wire type: "
         "Varint (expected SixtyFourBit)"},
        {reports({length_field(17, length_field(1, length_field(6, frame({0x39, 0x00}))))}),
         "ContractMetadata.tick_size: InstrumentGroupItem.contract_metadata: "
         "InstrumentGroupReport.instruments: InformationReport.instrument_group_report: "
         "ServerMsg.information_reports: buffer underflow"},
        {reports({length_field(27, length_field(1, frame({0xA1, 0x05, repeat(0, 8)})))}),
         "ContractMetadata.close_sources: ContractMetadataReport.contract_metadata: "
         "InformationReport.contract_metadata_report: ServerMsg.information_reports: invalid wire "
         "type: SixtyFourBit (expected Varint)"},
        {reports({length_field(27, length_field(1, length_field(54, frame({0x0A, 0x01, 0xFF}))))}),
         "ContributorParameters.contributor_id: ContractMetadata.contributor_parameters: "
         "ContractMetadataReport.contract_metadata: InformationReport.contract_metadata_report: "
         "ServerMsg.information_reports: invalid string value: data is not UTF-8 encoded"},
    };
    // The trace shows the bytes of the failing case. An ASSERT ends the whole test, so cases after
    // a frame that wrongly decodes are not run.
    for (const auto& [bytes, error] : cases) {
        SCOPED_TRACE(hex(bytes));
        const auto decoded = decode_cqg_server_msg(bytes);
        ASSERT_FALSE(decoded);
        // The prefix is the same for every decode error, so the table holds only the part after
        // it.
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
    // Decoded as a root, so the path holds just the message's own field. Key 0x28 announces a
    // varint where the balance needs eight bytes, and the mismatch is reported instead of the
    // field being skipped as unknown.
    const auto balance = wire::decode_frame<Balance>(frame({0x28, 0x01}));
    ASSERT_FALSE(balance);
    EXPECT_EQ(
        balance.error().render(),
        "failed to decode Protobuf message: Balance.balance: invalid wire type: Varint (expected "
        "SixtyFourBit)");
    const auto event = wire::decode_frame<CalendarEventValue>(frame({0x08, 0x01}));
    ASSERT_FALSE(event);
    EXPECT_EQ(
        event.error().render(),
        "failed to decode Protobuf message: CalendarEventValue.value: invalid wire type: Varint "
        "(expected SixtyFourBit)");
    // The first contributor is valid and the second is not. The decode fails as a whole and
    // returns no partial account. The path names the field but not the position of the bad
    // element.
    const auto contributor =
        wire::decode_frame<Account>(frame({0x52, 0x01, "a", 0x52, 0x01, 0xFF}));
    ASSERT_FALSE(contributor);
    EXPECT_EQ(
        contributor.error().render(),
        "failed to decode Protobuf message: Account.contributor_ids: invalid string value: data is "
        "not UTF-8 encoded");
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
