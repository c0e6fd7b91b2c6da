/*
 * Builds VKM commands for outright orders, choosing the builder by order type and stopping at the
 * first failed check. TWAP and POV orders have their parameters checked before any code table is
 * read; plain orders have their time in force checked and their type label mapped first. All three
 * kinds then map side, open/close and hedge flag in one shared step, fill a data object and turn
 * it into a codec value. The mapping helpers come from the strategy order service and are given
 * this family's error code. Amendments and cancels need no tables and cannot be refused here.
 * Nothing is kept between calls, so a result depends on the arguments alone.
 */
#include "adapters/vkm/services/orders/outright_order_ops_service.hpp"

#include <cmath>
#include <utility>

#include "adapters/vkm/dtos/orders/order_command_dto.hpp"
#include "adapters/vkm/services/orders/strategy_order_ops_service.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/decimal.hpp"

namespace tessaro::adapters::vkm::services::orders::outright_order_ops_service {

namespace {

namespace command_dto = dtos::orders::order_command_dto;
namespace strategy = strategy_order_ops_service;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::utils::Decimal;

// Handed to the shared mapping helpers as well, so a failed lookup for an outright order carries
// this code and not the strategy one.
constexpr std::string_view kOutrightOrderError = "OR1002";
// The longest order reference of a TWAP order, in characters.
constexpr std::size_t kTwapOrderReferenceLimit = 100;

// Base of the parameter errors in this file: the code is fixed, while message and key vary.
// Mapping failures do not start here; they come from the strategy service and may get their key
// replaced in map_side_open_close_hedge.
ApiError outright_param_error(std::string_view message, std::string_view key) {
    return api_error_from_code(kOutrightOrderError).with_message(message).with_key(key);
}

// Every error built here has the same key, so only the "field" entry and the message tell one bad
// TWAP parameter from another.
ApiError twap_check_error(std::string_view message, std::string_view field) {
    return outright_param_error(message, "OR1002.twapParamsInvalid").with_field("field", field);
}

// NaN fails every range: each check is written so that a comparison with NaN refuses.
bool finite_at_least(double value, double low) {
    return std::isfinite(value) && value >= low;
}
// Both ends are allowed. For the order size variation, 100 passes here but is refused later, when
// the smallest slice size comes out as 0.
bool finite_percent(double value) {
    return std::isfinite(value) && value >= 0 && value <= 100;
}

// Counts characters of UTF-8 text by skipping continuation bytes, those whose top two bits are 10.
// An "é" is two bytes, the second a continuation byte, so it counts once. The text is not checked
// for being valid UTF-8.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Reads exactly `count` ASCII digits starting at `at`; signs and spaces fail. After a failure
// `value` may hold part of the number, so it may be used only when the result is true.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value) {
    // The length is tested before any character is read, so the loop below cannot index past the
    // end of the text.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The month must already be known to be 1 to 12, since it indexes the table directly. Century
// years are leap years only when divisible by 400: February has 29 days in 2000 and 28 in 1900.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The slice count of a TWAP order, total / slice time, divided as the decimals the user typed
// (3.3 / 1.1 is exactly 3, where binary floats give 3.0000000000000004). Times too large for a
// decimal are divided as floats, whole within 2^-52.
struct TwapSliceCount {
    // The quotient as a double, used for the average slice size. The three flags are worked out
    // separately, from the decimal quotient where there is one, so rounding in this double does
    // not change them.
    double value = 0;
    bool below_two = false;
    bool is_one = false;
    bool whole = false;
};

// Exponent 0 gives 1, so the mantissa of a quotient without decimal places is divided by 1 and
// stays as it is.
Decimal::Mantissa power_of_ten(unsigned exponent) {
    Decimal::Mantissa p = 1;
    while (exponent-- > 0) p *= 10;
    return p;
}

// For 45 s in slices of 18 s the quotient is 2.5, mantissa 25 with scale 1. 25 / 10 gives an
// integral part of 2, so `below_two` is false, and the scale makes `whole` false. The slice time
// must not be 0, which the range check ensures before this runs.
TwapSliceCount twap_slice_count(double total, double slice) {
    TwapSliceCount count;
    const auto t = Decimal::from_double(total);
    const auto s = Decimal::from_double(slice);
    // Empty when either time has no decimal form or the division yields none; the float path below
    // then decides.
    const auto q = t && s ? Decimal::divide(*t, *s) : std::nullopt;
    if (q) {
        // Wholeness is read from the scale, so the quotient has to be in normal form first:
        // mantissa 30 with scale 1 is 3, yet would count as not whole.
        const Decimal n = q->normalized();
        const Decimal::Mantissa integral = n.mantissa() / power_of_ten(n.scale());
        count.value = n.to_double();
        count.whole = n.scale() == 0;
        count.below_two = integral < 2;
        count.is_one = count.whole && integral == 1;
        return count;
    }
    count.value = total / slice;
    // From 2 upward neighbouring doubles lie at least 2^-51 apart, so there the tolerance admits
    // exact whole numbers only.
    count.whole = std::fabs(count.value - std::round(count.value)) <= 0x1p-52;
    count.below_two = count.value < 2.0;
    count.is_one = count.value == 1.0;
    return count;
}

Result<void, ApiError> validate_twap_slices(std::int32_t lots,
                                            const payload::TwapOrderParams& twap) {
    const TwapSliceCount slices =
        twap_slice_count(twap.total_time_seconds, twap.slice_time_seconds);
    if (lots == 1) {
        if (!slices.is_one) return Err(twap_single_lot_slice_error());
    } else if (slices.below_two) {
        return Err(twap_slice_count_error("total time should be at least 2 time slices"));
    } else if (!slices.whole) {
        return Err(twap_slice_count_error("total time should be a multiple of time slice"));
    }
    return {};
}

// Compares the average slice with the sizes the variation allows. For 12 lots in 3 slices at 25
// percent the average is 4, the largest 5 and the smallest 3. The slice count must be positive, so
// this runs after validate_twap_slices.
Result<void, ApiError> validate_twap_order_size_range(std::int32_t lots, double slice_count,
                                                      double variation_percent) {
    const double average = static_cast<double>(lots) / slice_count;
    const double largest = average * (1 + variation_percent / 100);
    const double smallest = average * (1 - variation_percent / 100);
    // Once lots, times and percentage have passed their range checks, a variation of 100 percent
    // is what fails here, because the smallest size becomes 0.
    if (average > largest || average < smallest || smallest <= 0 || largest <= 0)
        return Err(twap_check_error("invalid min/max order size", "order_size_variation_percent"));
    return {};
}

// Applies to algo type 1 only; the other types pass whatever these three values are. The general
// range check lets each of them be 0, while here the two counts must be at least 1 and the wait
// longer than 0.
Result<void, ApiError> validate_twap_fak_params(const payload::TwapOrderParams& twap) {
    if (twap.algo_type != 1) return {};
    if (twap.fak_retry_time < 1)
        return Err(twap_check_error("invalid FAK Retry Times", "fak_retry_time"));
    if (twap.soft_reject_limit < 1)
        return Err(twap_check_error("invalid Reject Limit", "soft_reject_limit"));
    if (!(twap.reject_wait_time_seconds > 0))
        return Err(twap_check_error("invalid Reject Wait Time", "reject_wait_time_seconds"));
    return {};
}

// The first TWAP parameter out of range, by name.
std::optional<std::string_view> twap_param_out_of_range(std::int32_t lots,
                                                        const payload::TwapOrderParams& twap) {
    // Checks run from top to bottom and the first failure names the field, so reordering them
    // changes which error is reported when several values are bad. The names are those the error
    // shows: the quantity comes from `order.lots` but is reported as "total_lots".
    if (lots < 1) return "total_lots";
    if (!finite_at_least(twap.total_time_seconds, 1)) return "total_time_seconds";
    // The lower bound of 1 also keeps a zero out of the later division of total time by slice
    // time.
    if (!finite_at_least(twap.slice_time_seconds, 1)) return "slice_time_seconds";
    if (!finite_percent(twap.order_size_variation_percent)) return "order_size_variation_percent";
    if (twap.initial_offset < 0) return "initial_offset";
    if (!finite_percent(twap.slice_time_variation_percent)) return "slice_time_variation_percent";
    if (twap.algo_type < 0 || twap.algo_type > 2) return "algo_type";
    if (twap.fak_retry_time < 0) return "fak_retry_time";
    if (twap.last_slice_retry_time < 0) return "last_slice_retry_time";
    if (twap.fak_offset < 0) return "fak_offset";
    if (twap.soft_reject_limit < 0) return "soft_reject_limit";
    if (!finite_at_least(twap.reject_wait_time_seconds, 0)) return "reject_wait_time_seconds";
    if (!finite_percent(twap.time_extension_percent)) return "time_extension_percent";
    // A missing start time is accepted. One that is present must be a full time stamp, so an empty
    // text is refused.
    if (twap.start_time_utc && !is_vkm_utc_timestamp(*twap.start_time_utc)) return "start_time_utc";
    return std::nullopt;
}

// The participation rate is a fraction and not a percentage: 0.25 and 1 pass, 0 and 25 are
// refused. As with TWAP, the first failing field is the one reported, and a missing end time is
// accepted.
std::optional<std::string_view> pov_param_out_of_range(const payload::PovOrderParams& pov) {
    if (!(std::isfinite(pov.participation_rate) && pov.participation_rate > 0 &&
          pov.participation_rate <= 1))
        return "participation_rate";
    if (!finite_at_least(pov.check_interval_seconds, 1)) return "check_interval_seconds";
    if (pov.primary_order_style != 0 && pov.primary_order_style != 1) return "primary_order_style";
    if (pov.end_time_utc && !is_vkm_utc_timestamp(*pov.end_time_utc)) return "end_time_utc";
    return std::nullopt;
}

// The back end's codes for one order, gathered so that a data object is filled only after all
// three lookups have succeeded.
struct SideOpenCloseHedge {
    std::int32_t side = 0;
    std::int32_t open_close = 0;
    std::int32_t hedge_flag = 0;
};

// Side, open/close and hedge flag, in this order; the first failure with `key` when one is given.
Result<SideOpenCloseHedge, ApiError> map_side_open_close_hedge(
    const payload::NewOutrightOrder& order, const Mappings& mappings,
    std::optional<std::string_view> key) {
    // TWAP and POV orders pass a key of their own, which goes onto whichever lookup failed. Plain
    // orders pass none and the mapping error leaves as it was made.
    const auto keyed = [&](ApiError e) {
        if (key) e.with_key(*key);
        return e;
    };
    auto side = strategy::map_vkm_order_side_code(mappings, "order_side", order.order_side,
                                                  kOutrightOrderError, "order_side");
    if (!side) return Err(keyed(std::move(side).error()));
    auto open_close = strategy::map_vkm_open_close_code(mappings, "open_close", order.open_close,
                                                        kOutrightOrderError, "open_close");
    if (!open_close) return Err(keyed(std::move(open_close).error()));
    auto hedge_flag = strategy::map_vkm_hedge_flag_code(mappings, "hedge_flag", order.hedge_flag,
                                                        kOutrightOrderError, "hedge_flag");
    if (!hedge_flag) return Err(keyed(std::move(hedge_flag).error()));
    return SideOpenCloseHedge{*side, *open_close, *hedge_flag};
}

// The members every outright add shares, whatever its kind: the instrument, the account, the
// desk's tags and the mapped codes.
template <class Data>
void fill_common_add(Data& data, const payload::NewOutrightOrder& order,
                     const SideOpenCloseHedge& codes) {
    // Quantity and order reference are left out because the kinds differ there: TWAP data calls
    // the quantity `total_lots` and works out its own reference.
    data.c_book = order.c_book;
    data.c_strategy = order.c_strategy;
    data.client_order_id = order.client_order_id;
    data.contract_date = order.contract_date;
    data.contract_name = order.contract_name;
    data.exchange_name = order.exchange_name;
    data.hedge_flag = codes.hedge_flag;
    data.open_close = codes.open_close;
    data.order_side = codes.side;
    data.remarks = order.remarks;
    data.trader_account = order.trader_account;
}

// Checks that the POV block is present, then its ranges, then maps the codes, so a bad parameter
// is reported even while there are no code tables. The order's prices and time in force are not
// read.
Result<ozmira_shared::codec::Value, ApiError> build_vkm_pov_command(
    const payload::NewOutrightOrder& order, const Mappings& mappings) {
    if (!order.pov)
        return Err(outright_param_error("pov parameters are required", "OR1002.povParamsRequired"));
    const payload::PovOrderParams& pov = *order.pov;
    if (const auto field = pov_param_out_of_range(pov)) return Err(invalid_pov_param_error(*field));
    auto codes = map_side_open_close_hedge(order, mappings, "OR1002.povEnumMappingFailed");
    if (!codes) return Err(std::move(codes).error());
    command_dto::VkmPovAddData data;
    fill_common_add(data, order, *codes);
    data.check_interval_seconds = pov.check_interval_seconds;
    data.end_time_utc = pov.end_time_utc;
    data.lots = order.lots;
    data.order_reference = order.order_reference;
    data.participation_rate = pov.participation_rate;
    data.pov_primary_order_style = pov.primary_order_style;
    return command_dto::command_value(data);
}

// Shared by the market and the priced data types, hence the template. The caller still has to set
// `is_fixed_price` and, for a priced order, both prices.
template <class Data>
void fill_plain_add(Data& data, const payload::NewOutrightOrder& order,
                    const SideOpenCloseHedge& codes, std::int32_t order_type) {
    fill_common_add(data, order, codes);
    data.lots = order.lots;
    data.order_reference = order.order_reference;
    data.order_type = order_type;
}

}  // namespace

ApiError invalid_twap_param_error(std::string_view field) {
    return twap_check_error("invalid twap parameter: " + std::string(field), field);
}

ApiError invalid_pov_param_error(std::string_view field) {
    return outright_param_error("invalid pov parameter: " + std::string(field),
                                "OR1002.povParamsInvalid")
        .with_field("field", field);
}

// Has a key of its own, unlike the other TWAP checks, so a single-lot order with the wrong slice
// count can be told apart without reading the message.
ApiError twap_single_lot_slice_error() {
    return outright_param_error(
               "when TotalLots=1, TotalSeconds must equal TimeSliceSeconds (slice count must be "
               "exactly 1)",
               "OR1002.twapSingleLotSliceInvalid")
        .with_field("field", "total_time_seconds");
}

// Names the total time as the field although the slice time takes part in the same quotient.
ApiError twap_slice_count_error(std::string_view message) {
    return twap_check_error(message, "total_time_seconds");
}

// The length test comes first: with at least 20 characters every fixed position read below exists.
// "T" may be in lower case, the final "Z" may not.
bool is_vkm_utc_timestamp(std::string_view text) noexcept {
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    if (text.size() < 20 || text.back() != 'Z') return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits_at(text, 0, 4, year) || text[4] != '-' || !digits_at(text, 5, 2, month) ||
        text[7] != '-' || !digits_at(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits_at(text, 11, 2, hour) || text[13] != ':' || !digits_at(text, 14, 2, minute) ||
        text[16] != ':' || !digits_at(text, 17, 2, second))
        return false;
    // The month is tested before days_in_month is called, because that function indexes its table
    // with it. Second 60 is let through, as a leap second has it.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return false;
    // What lies between the seconds and the final "Z". In "2024-02-29T10:15:30.250Z", 24
    // characters long, it is the 4 characters ".250"; with 20 characters it is empty. A point
    // without digits is refused.
    std::string_view rest = text.substr(19, text.size() - 20);
    if (rest.empty()) return true;
    if (rest.front() != '.' || rest.size() < 2) return false;
    for (const char c : rest.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

Result<ozmira_shared::codec::Value, ApiError> build_vkm_twap_command(
    const payload::NewOutrightOrder& order, const Mappings& mappings) {
    if (!order.twap)
        return Err(
            outright_param_error("twap parameters are required", "OR1002.twapParamsRequired"));
    const payload::TwapOrderParams& twap = *order.twap;
    if (const auto field = twap_param_out_of_range(order.lots, twap))
        return Err(invalid_twap_param_error(*field));
    if (auto slices = validate_twap_slices(order.lots, twap); !slices)
        return Err(std::move(slices).error());
    // The same division as in validate_twap_slices, which has by now ensured a count of at least
    // 1, so the average can be taken without dividing by zero.
    const double slice_count =
        twap_slice_count(twap.total_time_seconds, twap.slice_time_seconds).value;
    if (auto range = validate_twap_order_size_range(order.lots, slice_count,
                                                    twap.order_size_variation_percent);
        !range)
        return Err(std::move(range).error());
    if (auto fak = validate_twap_fak_params(twap); !fak) return Err(std::move(fak).error());
    auto codes = map_side_open_close_hedge(order, mappings, "OR1002.twapEnumMappingFailed");
    if (!codes) return Err(std::move(codes).error());
    // Only a missing reference is replaced by the client order id; one that is present but empty
    // is kept.
    std::string reference = order.order_reference.value_or(order.client_order_id);
    // The limit holds for the substitute too, so a client order id of 101 characters is refused
    // with "order_reference" as the field. Characters count, not bytes: 100 times "é" is 200 bytes
    // and passes.
    if (scalar_count(reference) > kTwapOrderReferenceLimit)
        return Err(invalid_twap_param_error("order_reference"));

    command_dto::VkmTwapAddData data;
    fill_common_add(data, order, *codes);
    // Set whatever the order says; its `is_fixed_price` and prices are not read for TWAP.
    data.is_fixed_price = false;
    data.order_reference = std::move(reference);
    data.start_time_utc = twap.start_time_utc;
    data.total_lots = order.lots;
    data.twap_algo_type = twap.algo_type;
    data.twap_fak_fill = twap.fak_fill;
    data.twap_fak_offset = twap.fak_offset;
    data.twap_fak_retry_time = twap.fak_retry_time;
    data.twap_initial_offset = twap.initial_offset;
    data.twap_last_slice_retry_time = twap.last_slice_retry_time;
    data.twap_order_size_variation_percent = twap.order_size_variation_percent;
    data.twap_reject_wait_time_seconds = twap.reject_wait_time_seconds;
    data.twap_slice_time_seconds = twap.slice_time_seconds;
    data.twap_slice_time_variation_percent = twap.slice_time_variation_percent;
    data.twap_soft_reject_limit = twap.soft_reject_limit;
    data.twap_time_extension_percent = twap.time_extension_percent;
    data.twap_total_time_seconds = twap.total_time_seconds;
    return command_dto::command_value(data);
}

Result<VkmOrderCommand, ApiError> build_vkm_order_command(const payload::NewOutrightOrder& order,
                                                          const Mappings& mappings) {
    using OT = payload::OrderType;
    // POV and TWAP orders return before the time in force check below, so their time in force has
    // no effect on the command.
    if (order.order_type == OT::pov) {
        auto data = build_vkm_pov_command(order, mappings);
        if (!data) return Err(std::move(data).error());
        return VkmOrderCommand{kPovAddEvent, std::move(data).value()};
    }
    if (order.order_type == OT::twap) {
        auto data = build_vkm_twap_command(order, mappings);
        if (!data) return Err(std::move(data).error());
        return VkmOrderCommand{kTwapAddEvent, std::move(data).value()};
    }
    // Has to come before the label is made: for a trailing stop the label does not show the time
    // in force, and the lookup could succeed with it silently lost.
    if (auto supported = strategy::check_vkm_time_in_force(order.order_type, order.time_in_force,
                                                           kOutrightOrderError);
        !supported)
        return Err(std::move(supported).error());
    auto order_type = strategy::map_vkm_order_type_label_code(
        mappings, "order_type",
        strategy::vkm_order_type_label(order.order_type, order.time_in_force), kOutrightOrderError,
        "order_type");
    if (!order_type) return Err(std::move(order_type).error());
    auto codes = map_side_open_close_hedge(order, mappings, std::nullopt);
    if (!codes) return Err(std::move(codes).error());

    // Market orders use a data type of their own, and any prices on the order are not read.
    if (order.order_type == OT::market) {
        command_dto::VkmOutrightMarketAddData data;
        fill_plain_add(data, order, *codes, *order_type);
        data.is_fixed_price = false;
        return VkmOrderCommand{kOutrightAddEvent, command_dto::command_value(data)};
    }
    command_dto::VkmOutrightAddData data;
    fill_plain_add(data, order, *codes, *order_type);
    data.is_fixed_price = order.is_fixed_price;
    data.price1 = order.price1;
    data.price2 = order.price2;
    return VkmOrderCommand{kOutrightAddEvent, command_dto::command_value(data)};
}

// The values are matched to the data's members by position, so their order must follow the
// struct's declaration; two swapped members of the same type, such as the prices, would still
// compile.
ozmira_shared::codec::Value build_vkm_amend_command(const payload::AmendOutrightOrder& amend) {
    return command_dto::command_value(command_dto::VkmOutrightAmendData{
        amend.c_book, amend.c_strategy, amend.client_order_id, amend.lots, amend.order_reference,
        amend.price1, amend.price2, amend.remarks, amend.trader_account});
}

VkmOrderCommand build_vkm_cancel_command(const payload::CancelOutrightOrder& cancel) {
    using OT = payload::OrderType;
    // Starts from the outright event, so an order type that is not given matches neither test
    // below and keeps it.
    std::string_view event = kOutrightCancelEvent;
    if (cancel.order_type == OT::twap || cancel.order_type == OT::fak_algo)
        event = kTwapCancelEvent;
    else if (cancel.order_type == OT::pov)
        event = kPovCancelEvent;
    // The event is a view of one of the header's constants, which live as long as the program, so
    // the command can be kept or passed on without copying the text.
    return VkmOrderCommand{
        event, command_dto::command_value(command_dto::VkmOrderCancelData{cancel.client_order_id})};
}

}  // namespace tessaro::adapters::vkm::services::orders::outright_order_ops_service
