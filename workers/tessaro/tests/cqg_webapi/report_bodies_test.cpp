// The information report bodies nothing reads yet (account, entitlement and limit reports, session
// schedules, calendar events, reference lists): each still decodes to exactly the value beside it
// or fails the frame with its exact text and path, and every body number of the report is held.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::decoded_as;
using test_frames::frame;
using test_frames::hex;
using test_frames::length_field;
using test_frames::wire_key;

// One report's bytes (decoded as a root) and the report they give.
struct BodyCase {
    // Shown by SCOPED_TRACE when the comparison fails, so it states the rule the bytes exercise.
    std::string name;
    Bytes report;
    // Held by value, so a test can push a report, change its local copy and push it again without
    // disturbing the earlier case.
    InformationReport expected;
};

// Compares whole reports, so a byte landing in the wrong field fails as surely as a missing one.
// EXPECT_EQ lets the remaining cases run after a mismatch, and the hex dump shows the bytes that
// were decoded.
void expect_body_cases(const std::vector<BodyCase>& cases) {
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded_as<InformationReport>(c.report), c.expected) << hex(c.report);
    }
}

// Whole server messages and the exact error each fails with.
void expect_body_failures(const std::vector<std::pair<Bytes, std::string>>& cases) {
    // Each pair holds the complete message and the error text without its common prefix. The text
    // lists the path from the innermost field outwards, ending at ServerMsg.information_reports,
    // and then the cause.
    for (const auto& [bytes, error] : cases) {
        SCOPED_TRACE(hex(bytes));
        const auto decoded = decode_cqg_server_msg(bytes);
        // A message that decodes has no error to render, so this must stop before the next line.
        // ASSERT_FALSE returns from this helper only: the later pairs of the list go unchecked,
        // while the calling test carries on.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

// ServerMsg.information_reports holding one report of these bytes.
Bytes in_server_msg(const Bytes& report) {
    // The failure cases need this wrapper because their expected paths end in
    // ServerMsg.information_reports. The value cases decode the report as a root and leave it out.
    return length_field(1, report);
}

// Covers the repeated, singular and flag shapes of these reports: repeated messages append, a
// singular field sent twice keeps the later value, and a flag sent as 0 is not the same as a flag
// left out.
TEST(CqgWebapiReportBodies, AccountAndLimitReports) {
    std::vector<BodyCase> cases;
    {
        InformationReport r;
        TradingFeatureEntitlementEntry& e = r.brokerage_trading_feature_entitlement_report.emplace()
                                                .trading_feature_entitlements.emplace_back();
        // A key byte is the field number times 8 plus the wire type, so 0x08 is field 1 and 0x10
        // is field 2, both varints. Zigzag turns an odd n into -(n + 1) / 2, so 7 gives -4;
        // sending 7 in both fields shows that only the first is zigzag.
        e.account_id = -4;
        e.entitlement = 7;
        cases.push_back({"account_id zigzag 7 is -4, entitlement 7 stays 7",
                         length_field(32, length_field(1, frame({0x08, 0x07, 0x10, 0x07}))), r});
    }
    {
        InformationReport r;
        HistoricalOrdersReport& history = r.historical_orders_report.emplace();
        // The entries set different fields, order_id under key 0x22 and status under 0x18, so
        // swapping or merging them would show. The trailing 0x10, 0x01 belongs to the outer report
        // and sets its flag.
        history.order_statuses.resize(2);
        history.order_statuses[0].order_id = "1";
        history.order_statuses[1].status = 3;
        history.order_status_limit_reached = true;
        cases.push_back(
            {"historical orders: two statuses in order, one flag, the other absent",
             length_field(15, frame({length_field(1, frame({0x22, 0x01, "1"})),
                                     length_field(1, frame({0x18, 0x03})), 0x10, 0x01})),
             r});
    }
    {
        InformationReport r;
        r.order_status_report.emplace();
        cases.push_back({"an order status report of length 0: no status", length_field(33, {}), r});
        // The same r grows through three cases: no status, a status with nothing set, then a
        // filled one. The bytes 0x0A, 0x00 are field 1 with length 0, which must create the inner
        // message and not be taken for its absence.
        r.order_status_report->order_status.emplace();
        cases.push_back({"an empty order status is present at its default",
                         length_field(33, frame({0x0A, 0x00})), r});
        // The first occurrence gives order_id "a"; the second gives status 2 and order_id "b". The
        // field is singular, so one status remains and the later order_id stands.
        r.order_status_report->order_status->order_id = "b";
        r.order_status_report->order_status->status = 2;
        cases.push_back({"an order status twice merges into one",
                         length_field(33, frame({0x0A, 0x03, 0x22, 0x01, "a", 0x0A, 0x05, 0x18,
                                                 0x02, 0x22, 0x01, "b"})),
                         r});
    }
    {
        InformationReport r;
        // Key 0x18 is field 3 as a varint, and 0x0A stays 10. Read as zigzag it would be 5, so the
        // case also pins down the plain encoding.
        r.care_auto_activation_parameters_report.emplace().parameters.emplace_back().max_order_qty =
            10;
        cases.push_back({"care parameters with only max_order_qty",
                         length_field(42, length_field(1, frame({0x18, 0x0A}))), r});
    }
    {
        InformationReport r;
        ApiLimitEntry& e = r.api_limit_report.emplace().limit_entries.emplace_back();
        // Field 1 arrives as 1 and then as 2, and the last one wins. Key 0x20 is field 4, where
        // 0x3C is 60.
        e.limit = 2;
        e.period_sec = 60;
        e.description.emplace().text = "x";
        // The append may move the vector's storage and leave e dangling, so all writes through e
        // come before it. The empty entry on the wire must still count as an element.
        r.api_limit_report->limit_entries.emplace_back();
        cases.push_back(
            {"a limit twice keeps the second; an empty entry appends",
             length_field(
                 31, frame({length_field(1, frame({0x08, 0x01, 0x08, 0x02, 0x20, 0x3C,
                                                   length_field(5, frame({0x12, 0x01, "x"}))})),
                            length_field(1, {})})),
             r});
    }
    {
        InformationReport r;
        // emplace() with nothing added is the expected value: the body is present with an empty
        // list, which differs from a report that has no such body.
        r.api_limit_report.emplace();
        cases.push_back(
            {"an empty limit report is present with no entries", length_field(31, {}), r});
    }
    {
        InformationReport r;
        AccountRiskParameters& p =
            r.account_risk_parameters_report.emplace().account_risk_parameters.emplace_back();
        p.account_id = -2;
        // The flag is optional: 0x10, 0x00 must give a value of false. Leaving this assignment out
        // would expect an absent flag instead.
        p.use_realtime_currency_rates = false;
        cases.push_back({"risk parameters: a flag sent as 0 is present and false",
                         length_field(44, length_field(1, frame({0x08, 0x03, 0x10, 0x00}))), r});
    }
    {
        // The lists of messages other families own, each at its own number.
        InformationReport r;
        // The first balance is empty and the second has account_id -2 (zigzag 3), so a decoder
        // that dropped empty elements would give one balance and fail. The reference is to the
        // vector and not to an element, so it survives both appends.
        std::vector<Balance>& balances = r.last_statement_balances_report.emplace().balances;
        balances.emplace_back();
        balances.emplace_back().account_id = -2;
        // The rates and the rate sources both carry brokerage_id under key 0x08. The values 3 and
        // 4 differ so that exchanging bodies 8 and 43 would be noticed.
        r.currency_rates_report.emplace().brokerage_currency_rates.emplace_back().brokerage_id = 3;
        r.currency_rate_sources_report.emplace()
            .brokerage_rate_sources.emplace_back()
            .brokerage_id = 4;
        r.order_entitlement_report.emplace().order_entitlements.emplace_back().is_synthetic = true;
        r.algo_strategy_definition_report.emplace()
            .algo_strategy_definitions.emplace_back()
            .abbreviation = "TWAP";
        // The five bodies stand in the order of their numbers, 7, 8, 22, 28 and 43, side by side
        // in one report, so decoding one must leave the others in place.
        cases.push_back({"balances, rates, rate sources, entitlements and algorithmic strategies",
                         frame({length_field(7, frame({length_field(1, {}),
                                                       length_field(1, frame({0x10, 0x03}))})),
                                length_field(8, length_field(1, frame({0x08, 0x03}))),
                                length_field(22, length_field(1, frame({0x10, 0x01}))),
                                length_field(28, length_field(1, frame({0x0A, 0x04, "TWAP"}))),
                                length_field(43, length_field(1, frame({0x08, 0x04})))}),
                         r});
    }
    expect_body_cases(cases);

    // Three causes at different depths: key 0x15 is field 2 with wire type 5 where a varint is
    // due; 0x80 announces another varint byte that never comes; 0xC3 opens a two-byte UTF-8
    // sequence that has no second byte.
    expect_body_failures({
        {in_server_msg(length_field(44, length_field(1, frame({0x15, 0x00, 0x00, 0x00, 0x00})))),
         "AccountRiskParameters.use_realtime_currency_rates: "
         "AccountRiskParametersReport.account_risk_parameters: "
         "InformationReport.account_risk_parameters_report: ServerMsg.information_reports: "
         "invalid wire type: ThirtyTwoBit (expected Varint)"},
        // The input ends inside the period's varint.
        {in_server_msg(length_field(31, length_field(1, frame({0x20, 0x80})))),
         "ApiLimitEntry.period_sec: ApiLimitReport.limit_entries: "
         "InformationReport.api_limit_report: "
         "ServerMsg.information_reports: invalid varint"},
        {in_server_msg(
             length_field(31, length_field(1, length_field(5, frame({0x12, 0x01, 0xC3}))))),
         "Text.text: ApiLimitEntry.description: ApiLimitReport.limit_entries: "
         "InformationReport.api_limit_report: ServerMsg.information_reports: invalid string value: "
         "data is not UTF-8 encoded"},
    });
}

// Covers nested schedules, days_of_week in packed and unpacked form, and zigzag offsets and times.
// The failures then separate a varint that overruns its packed run from one that runs out of
// input.
TEST(CqgWebapiReportBodies, SessionSchedulesAndTimeRanges) {
    std::vector<BodyCase> cases;
    {
        InformationReport r;
        r.session_information_report.emplace().session_info_id = -4;
        cases.push_back(
            {"only session_info_id, zigzag 7 is -4", length_field(9, frame({0x08, 0x07})), r});
    }
    {
        InformationReport r;
        // Field 8 is sent twice, as one length-delimited byte (0x42, 0x01, 0xAA) and as a varint
        // (0x40, 0x05). Both must be skipped whole, or the bytes after the key would be read as
        // fields.
        r.session_information_report.emplace().session_segments.emplace_back().deleted = true;
        cases.push_back(
            {"a segment without its id holds 0; its field 8 is skipped",
             length_field(9, length_field(2, frame({0x10, 0x01, 0x42, 0x01, 0xAA, 0x40, 0x05}))),
             r});
    }
    {
        InformationReport r;
        SessionSegment& segment =
            r.session_information_report.emplace().session_segments.emplace_back();
        // Zigzag 5 is -3. The references taken below point into different vectors, and none of
        // those vectors grows again while a reference into it is in use.
        segment.session_segment_id = -3;
        SessionSchedule& schedule = segment.session_schedules.emplace_back();
        schedule.name = "A";
        SessionDay& day = schedule.session_days.emplace_back();
        // Key 0x0A opens a packed run of five bytes, 1 to 5, and key 0x08 then sends 6 on its own.
        // Both forms append to one list in wire order, so neither may clear what the other left.
        day.days_of_week = {1, 2, 3, 4, 5, 6};
        // Zigzag 3 is -2, while original_day_of_week below keeps its raw 9; as zigzag, 9 would
        // give -5.
        day.pre_open_offset = -2;
        day.original_day_of_week = 9;
        schedule.session_holidays.emplace_back();
        TradingDay& trading = segment.trading_days.emplace_back();
        // Two unpacked elements, the first being 0. A zero in a repeated field is an element like
        // any other and must not be dropped as a default. The start offset is zigzag 4, which is
        // 2.
        trading.days_of_week = {0, 7};
        trading.start_offset = 2;
        SessionHoliday& holiday = segment.daily_holidays.emplace_back();
        holiday.holiday_date = 1;
        holiday.holiday_name = "H";
        cases.push_back(
            {"five days packed then one more unpacked; days, holidays and trading days in place",
             length_field(
                 9, length_field(
                        2, frame({0x08, 0x05,
                                  length_field(
                                      5, frame({0x0A, 0x01, "A",
                                                length_field(2, frame({0x0A, 0x05, 0x01, 0x02, 0x03,
                                                                       0x04, 0x05, 0x08, 0x06, 0x10,
                                                                       0x03, 0x30, 0x09})),
                                                length_field(3, {})})),
                                  length_field(6, frame({0x08, 0x00, 0x08, 0x07, 0x10, 0x04})),
                                  length_field(7, frame({0x08, 0x02, 0x12, 0x01, "H"}))}))),
             r});
    }
    {
        InformationReport r;
        // The element is left default-constructed: fields missing from the wire read as zero or an
        // empty name and raise no error.
        r.session_timerange_report.emplace().session_time_ranges.emplace_back();
        cases.push_back({"an empty session time range: every required value zero, truncated absent",
                         length_field(20, length_field(1, {})), r});
    }
    {
        InformationReport r;
        r.session_timerange_report.emplace().truncated = false;
        cases.push_back(
            {"truncated sent as 0 is present and false", length_field(20, frame({0x10, 0x00})), r});
    }
    {
        InformationReport r;
        SessionTimeRange& range =
            r.session_timerange_report.emplace().session_time_ranges.emplace_back();
        // The numbers are zigzag: wire 1, 2, 4, 3 and 6 give -1, 1, 2, -2 and 3. All five differ,
        // so exchanging any two fields fails the case.
        range.pre_open_utc_time = -1;
        range.open_utc_time = 1;
        range.close_utc_time = 2;
        range.post_close_utc_time = -2;
        range.trade_date = 3;
        range.session_name = "day";
        cases.push_back(
            {"a session time range, written whole",
             length_field(20, length_field(1, frame({0x08, 0x01, 0x10, 0x02, 0x18, 0x04, 0x20, 0x03,
                                                     0x28, 0x06, 0x32, 0x03, "day"}))),
             r});
    }
    {
        InformationReport r;
        TradingDayTimeRangeReport& report = r.trading_day_timerange_report.emplace();
        // Wire 2 is zigzag for 1. The key 0x10 after the range belongs to the outer report and
        // sets truncated.
        report.trading_day_time_ranges.emplace_back().trade_date = 1;
        report.truncated = true;
        cases.push_back(
            {"a trading day time range with only trade_date",
             length_field(21, frame({length_field(1, frame({0x08, 0x02})), 0x10, 0x01})), r});
    }
    expect_body_cases(cases);

    // A session day or a trading day inside a segment of a session description.
    const auto session_day = [](const Bytes& day) {
        // The schedule starts with an empty name (0x0A, 0x00) and holds the day under test as
        // field 2. The expected path begins inside the day, so the name itself must decode without
        // error.
        return in_server_msg(length_field(
            9, length_field(2, length_field(5, frame({0x0A, 0x00, length_field(2, day)})))));
    };
    const auto trading_day = [](const Bytes& day) {
        // One level shallower than a session day: field 6 of the segment holds the trading day
        // directly, with no schedule between them. This is why trading_path lacks the
        // SessionSchedule step.
        return in_server_msg(length_field(9, length_field(2, length_field(6, day))));
    };
    const std::string day_path =
        "SessionDay.days_of_week: SessionSchedule.session_days: SessionSegment.session_schedules: "
        "SessionInformationReport.session_segments: InformationReport.session_information_report: "
        "ServerMsg.information_reports: ";
    const std::string trading_path =
        "TradingDay.days_of_week: SessionSegment.trading_days: "
        "SessionInformationReport.session_segments: InformationReport.session_information_report: "
        "ServerMsg.information_reports: ";
    // In 0x0A, 0x02, 0x01, 0x81, 0x01 the run covers 0x01 and 0x81. The second varint takes the
    // 0x01 behind the run and is complete as 129, so the error is the exceeded length. With 0x0A,
    // 0x01, 0x81 no byte follows anywhere, so the varint itself is invalid. Adding bytes after
    // such a day would change which error is due.
    expect_body_failures({
        {session_day(frame({0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})),
         day_path + "invalid wire type: SixtyFourBit (expected Varint)"},
        // A packed run of two bytes whose second varint goes on past it.
        {session_day(frame({0x0A, 0x02, 0x01, 0x81, 0x01})),
         day_path + "delimited length exceeded"},
        {trading_day(frame({0x0A, 0x02, 0x01, 0x81, 0x01})),
         trading_path + "delimited length exceeded"},
        // The input ends inside the run's last varint.
        {session_day(frame({0x0A, 0x01, 0x81})), day_path + "invalid varint"},
        {trading_day(frame({0x0A, 0x01, 0x81})), trading_path + "invalid varint"},
        {in_server_msg(length_field(20, length_field(1, frame({0x32, 0x01, 0xFF})))),
         "SessionTimeRange.session_name: SessionTimeRangeReport.session_time_ranges: "
         "InformationReport.session_timerange_report: ServerMsg.information_reports: invalid "
         "string value: data is not UTF-8 encoded"},
    });
}

// Covers events with nested details and values, two-byte keys for field numbers of 16 and above,
// and the provider and event type lists.
TEST(CqgWebapiReportBodies, CalendarReports) {
    std::vector<BodyCase> cases;
    {
        InformationReport r;
        CalendarEventListReport& list = r.calendar_event_list_report.emplace();
        CalendarEvent& first = list.calendar_events.emplace_back();
        // Set before the next emplace_back, which may move the events and invalidate this
        // reference.
        first.provider_id = -1;
        CalendarEvent& second = list.calendar_events.emplace_back();
        second.provider_id = 1;
        // The wire sends field 4 (0x20) before field 3 (0x1A), so the decoder may not rely on
        // ascending field numbers.
        second.event_has_time = false;
        // The seconds are a plain varint: 5 stays 5, where zigzag would give -3.
        second.event_utc_timestamp.emplace().seconds = 5;
        second.details.emplace_back().description = "a";
        CalendarEventValue& actual = second.details.emplace_back().actual_value.emplace();
        // A double is eight bytes, least significant first. Seven zeros and then 0x40 give the
        // bits 0x4000000000000000, which is 2.0.
        actual.value = 2.0;
        actual.unit = "%";
        // Key 0x70 is 112, or 14 times 8, so field 14; its zigzag 3 is -2. Just before it, 0x88,
        // 0x01 is the two-byte key 136 for field 17, whose value 1 is skipped.
        second.country_id = -2;
        // The key 0x82, 0x01 is 2 + 128 = 130, or 16 times 8 plus 2: field 16, length-delimited.
        // It follows the skipped field, so skipping one byte too many or too few would lose it.
        second.provider_event_category_id = "c";
        cases.push_back(
            {"provider 1 is -1 and 2 is 1; time flag 0 present; two details; field 17 skipped",
             length_field(
                 46, frame({length_field(1, frame({0x08, 0x01})),
                            length_field(
                                1, frame({0x08, 0x02, 0x20, 0x00, 0x1A, 0x02, 0x08, 0x05,
                                          length_field(12, frame({0x12, 0x01, "a"})),
                                          length_field(
                                              12, length_field(4, frame({0x09, 0x00, 0x00, 0x00,
                                                                         0x00, 0x00, 0x00, 0x00,
                                                                         0x40, 0x12, 0x01, "%"}))),
                                          0x88, 0x01, 0x01, 0x70, 0x03, 0x82, 0x01, 0x01, "c"}))})),
             r});
    }
    {
        InformationReport r;
        // The case sends key 0x1A alone, so only this timestamp may appear; a decoder that mixed
        // it up with the oldest one would fail here.
        r.calendar_event_list_report.emplace().latest_available_utc_timestamp.emplace().seconds = 5;
        cases.push_back({"only the latest timestamp: no events, the oldest absent",
                         length_field(46, frame({0x1A, 0x02, 0x08, 0x05})), r});
    }
    {
        InformationReport r;
        CalendarEventProvider& provider =
            r.calendar_event_provider_list_report.emplace().providers.emplace_back();
        // Zigzag 6 is 3. The provider is filled before the second one is appended, since that
        // append may invalidate the reference.
        provider.id = 3;
        provider.name = "P";
        provider.deleted = false;
        r.calendar_event_provider_list_report->providers.emplace_back();
        CalendarEventType& type = r.calendar_event_type_list_report.emplace().types.emplace_back();
        // The two ids are zigzag 1 and 2, giving -1 and 1. The strings "d" and "dd" differ in
        // length and content, so exchanging fields 4 and 6 shows.
        type.country_id = -1;
        type.provider_id = 1;
        type.provider_event_detail_id = "d";
        type.detail_description = "dd";
        type.deleted = true;
        cases.push_back(
            {"providers and event types",
             frame({length_field(47, frame({length_field(1, frame({0x08, 0x06, 0x12, 0x01, "P",
                                                                   0x20, 0x00})),
                                            length_field(1, {})})),
                    length_field(48, length_field(1, frame({0x08, 0x01, 0x10, 0x02, 0x22, 0x01, "d",
                                                            0x32, 0x02, "dd", 0x38, 0x01})))}),
             r});
    }
    expect_body_cases(cases);

    // 0xFF can never occur in UTF-8. In the second case key 0x08 names the right field, 1, but
    // with the varint wire type, while a double needs eight fixed bytes; the path runs through
    // four nested messages.
    expect_body_failures({
        {in_server_msg(length_field(47, length_field(1, frame({0x1A, 0x01, 0xFF})))),
         "CalendarEventProvider.description: CalendarEventProviderListReport.providers: "
         "InformationReport.calendar_event_provider_list_report: ServerMsg.information_reports: "
         "invalid string value: data is not UTF-8 encoded"},
        {in_server_msg(length_field(
             46, length_field(1, length_field(12, length_field(4, frame({0x08, 0x01})))))),
         "CalendarEventValue.value: CalendarEventDetail.actual_value: CalendarEvent.details: "
         "CalendarEventListReport.calendar_events: InformationReport.calendar_event_list_report: "
         "ServerMsg.information_reports: invalid wire type: Varint (expected SixtyFourBit)"},
    });
}

// Covers exchanges, market state attributes, countries, contributors and dialects: plain and
// zigzag numbers side by side, nested repeated values, and a string field sent twice.
TEST(CqgWebapiReportBodies, ReferenceMetadataReports) {
    std::vector<BodyCase> cases;
    {
        InformationReport r;
        ExchangeMetadata& exchange =
            r.exchange_metadata_report.emplace().exchange_metadata.emplace_back();
        // The wire holds 5 for both this field and contributor_type. Only this one is zigzag, -(5
        // + 1) / 2 = -3, so treating both alike fails the case.
        exchange.exchange_id = -3;
        exchange.contributor_type = 5;
        exchange.abbreviation = "CME";
        cases.push_back(
            {"exchange_id zigzag 5 is -3, contributor_type 5 stays 5",
             length_field(38, length_field(1, frame({0x08, 0x05, 0x10, 0x05, 0x1A, 0x03, "CME"}))),
             r});
    }
    {
        InformationReport r;
        std::vector<MarketStateAttributeMetadata>& attributes =
            r.market_state_metadata_report.emplace().market_state_attribute_metadata;
        MarketStateAttributeMetadata& state = attributes.emplace_back();
        state.name = "state";
        state.level = 2;
        // Three values are expected in wire order, each with only its own fields set. The third
        // has a description and deleted = 0 but no value, so nothing may carry over from the
        // element before it.
        state.value_metadata.resize(3);
        state.value_metadata[0].value = "open";
        state.value_metadata[1].value = "closed";
        state.value_metadata[2].description = "halted";
        state.value_metadata[2].deleted = false;
        // The reference named state is finished with by now, as this append may move the
        // attributes. The new one holds only the flag from 0x20, 0x01.
        attributes.emplace_back().deleted = true;
        cases.push_back(
            {"three values in wire order; an attribute without values",
             length_field(
                 36,
                 frame({length_field(
                            1, frame({0x0A, 0x05, "state", 0x10, 0x02,
                                      length_field(3, frame({0x0A, 0x04, "open"})),
                                      length_field(3, frame({0x0A, 0x06, "closed"})),
                                      length_field(3, frame({0x12, 0x06, "halted", 0x18, 0x00}))})),
                        length_field(1, frame({0x20, 0x01}))})),
             r});
    }
    {
        InformationReport r;
        CountryMetadata& country = r.country_list_report.emplace().countries.emplace_back();
        country.country_id = 1;
        // "US" comes first and "DE" second under the same key, 0x32. The later string must replace
        // the earlier one; appending to it would give "USDE".
        country.country_code = "DE";
        r.contributor_metadata_report.emplace().contributor_metadata.emplace_back().deleted = false;
        r.dialect_metadata_result.emplace().regular_expression = "^[A-Z]+$";
        cases.push_back(
            {"a country code twice keeps the second; deleted 0 is false; a dialect without id",
             frame({length_field(30, length_field(1, frame({0x20, 0x00}))),
                    length_field(45, length_field(1, frame({0x08, 0x02, 0x32, 0x02, "US", 0x32,
                                                            0x02, "DE"}))),
                    length_field(49, frame({0x12, 0x08, "^[A-Z]+$"}))}),
             r});
    }
    expect_body_cases(cases);

    // Key 0x12 is field 2 as length-delimited. At attribute level that is the numeric level, so
    // the wire type is wrong. Inside a value it is the description, where the type fits and the
    // byte 0xFF is at fault.
    expect_body_failures({
        {in_server_msg(length_field(36, length_field(1, frame({0x12, 0x00})))),
         "MarketStateAttributeMetadata.level: "
         "MarketStateMetadataReport.market_state_attribute_metadata: "
         "InformationReport.market_state_metadata_report: ServerMsg.information_reports: invalid "
         "wire type: LengthDelimited (expected Varint)"},
        {in_server_msg(
             length_field(36, length_field(1, length_field(3, frame({0x12, 0x01, 0xFF}))))),
         "MarketStateValueMetadata.description: MarketStateAttributeMetadata.value_metadata: "
         "MarketStateMetadataReport.market_state_attribute_metadata: "
         "InformationReport.market_state_metadata_report: ServerMsg.information_reports: invalid "
         "string value: data is not UTF-8 encoded"},
    });
}

// Every body number the report knows takes an empty body as present, each into a field of its
// own; the numbers it does not know are skipped.
TEST(CqgWebapiReportBodies, EveryBodyNumberIsHeld) {
    // Keeps each decoded report so that every new one can be compared with all earlier ones.
    std::vector<InformationReport> bodies;
    for (std::uint32_t number = 5; number <= 49; ++number) {
        // The range 5 to 49 has 45 numbers; leaving out 10 to 14 and 26 makes 39, the size checked
        // after the loop. A newly supported number must be taken out of this condition and out of
        // the unknown list, and the count raised.
        if ((number >= 10 && number <= 14) || number == 26) continue;
        SCOPED_TRACE(number);
        const InformationReport r = decoded_as<InformationReport>(length_field(number, {}));
        // An empty body leaves nothing but the presence of its field. If the decoder skipped the
        // number, the result would equal a default report.
        EXPECT_NE(r, InformationReport{}) << "the body was skipped";
        // Two empty bodies put into the same field would give equal reports, so inequality with
        // every earlier one shows that each number has a field to itself.
        for (const InformationReport& other : bodies)
            EXPECT_NE(r, other) << "two numbers, one field";
        bodies.push_back(r);
    }
    EXPECT_EQ(bodies.size(), 39U);
    // These are the numbers left out of the loop, plus 50, the first one past its end. An unknown
    // number must decode without error and leave the report at its default.
    for (const std::uint32_t unknown : {10U, 11U, 12U, 13U, 14U, 26U, 50U}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(decoded_as<InformationReport>(length_field(unknown, {})), InformationReport{});
    }
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
