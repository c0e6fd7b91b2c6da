// TWAP and POV orders: every parameter check in its order with its exact error, the slice
// arithmetic on decimals, and the data texts of accepted orders.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "adapters/vkm/services/orders/outright_order_ops_service.hpp"
#include "vkm_orders_support.hpp"

namespace {

namespace ops = tessaro::adapters::vkm::services::orders::outright_order_ops_service;
namespace payload = ozmira_shared::nats::nats_payload;
using payload::OrderType;
using vkm_orders_test::ErrorParts;
using vkm_orders_test::parts_of;
using vkm_orders_test::sample_mappings;
using vkm_orders_test::text_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

payload::NewOutrightOrder twap_order() {
    payload::NewOutrightOrder o;
    o.trader_account = "T1";
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.order_type = OrderType::twap;
    o.time_in_force = payload::TimeInForce::gtd;  // not sent
    o.order_side = payload::CanonicalOrderSide::buy;
    o.lots = 10;
    o.price1 = 5;  // not sent
    o.open_close = payload::CanonicalOpenClose::open;
    o.hedge_flag = payload::CanonicalHedgeFlag::speculate;
    o.client_order_id = "C-7";
    o.is_fixed_price = true;  // sent as false
    payload::TwapOrderParams t;
    t.total_time_seconds = 60;
    t.slice_time_seconds = 30;
    t.order_size_variation_percent = 10;
    t.slice_time_variation_percent = 5;
    t.time_extension_percent = 20;
    o.twap = t;
    return o;
}

payload::NewOutrightOrder pov_order() {
    auto o = twap_order();
    o.order_type = OrderType::pov;
    o.twap.reset();
    o.pov = payload::PovOrderParams{0.25, 5, std::nullopt, 1};
    return o;
}

ErrorParts twap_invalid(std::string field) {
    return {"OR1002", "invalid twap parameter: " + field, "OR1002.twapParamsInvalid", field};
}
ErrorParts twap_check(std::string message, std::string field) {
    return {"OR1002", std::move(message), "OR1002.twapParamsInvalid", std::move(field)};
}
ErrorParts pov_invalid(std::string field) {
    return {"OR1002", "invalid pov parameter: " + field, "OR1002.povParamsInvalid", field};
}

struct ParamCase {
    std::string name;
    std::function<void(payload::NewOutrightOrder&)> change;
    std::optional<ErrorParts> error;  // none: accepted
};

void run_param_cases(const std::vector<ParamCase>& cases, payload::NewOutrightOrder (*base)()) {
    const std::optional<payload::EnumMappings> tables = sample_mappings();
    for (const auto& c : cases) {
        auto order = base();
        c.change(order);
        auto command = ops::build_vkm_order_command(order, tables);
        if (c.error) {
            ASSERT_FALSE(command) << c.name;
            EXPECT_EQ(parts_of(command.error()), *c.error) << c.name;
        } else {
            EXPECT_TRUE(command) << c.name << ": " << command.error().error_msg;
        }
    }
}

TEST(VkmTwapCommand, ParameterChecksInOrder) {
    const auto& single = ErrorParts{"OR1002",
                                    "when TotalLots=1, TotalSeconds must equal TimeSliceSeconds "
                                    "(slice count must be exactly 1)",
                                    "OR1002.twapSingleLotSliceInvalid", "total_time_seconds"};
    const auto at_least_two =
        twap_check("total time should be at least 2 time slices", "total_time_seconds");
    const auto not_multiple =
        twap_check("total time should be a multiple of time slice", "total_time_seconds");
    const auto times = [](double total, double slice) {
        return [=](payload::NewOutrightOrder& o) {
            o.twap->total_time_seconds = total;
            o.twap->slice_time_seconds = slice;
        };
    };
    const std::vector<ParamCase> cases = {
        {"accepted as it stands", [](auto&) {}, std::nullopt},
        {"no parameters", [](auto& o) { o.twap.reset(); },
         ErrorParts{"OR1002", "twap parameters are required", "OR1002.twapParamsRequired", ""}},
        {"no lots", [](auto& o) { o.lots = 0; }, twap_invalid("total_lots")},
        {"total below 1", times(0.5, 30), twap_invalid("total_time_seconds")},
        {"total NaN", times(kNaN, 30), twap_invalid("total_time_seconds")},
        {"total infinite", times(kInf, 30), twap_invalid("total_time_seconds")},
        {"slice below 1", times(60, 0.99), twap_invalid("slice_time_seconds")},
        {"variation above 100", [](auto& o) { o.twap->order_size_variation_percent = 100.5; },
         twap_invalid("order_size_variation_percent")},
        {"variation NaN", [](auto& o) { o.twap->order_size_variation_percent = kNaN; },
         twap_invalid("order_size_variation_percent")},
        {"negative initial offset", [](auto& o) { o.twap->initial_offset = -1; },
         twap_invalid("initial_offset")},
        {"slice variation negative", [](auto& o) { o.twap->slice_time_variation_percent = -1; },
         twap_invalid("slice_time_variation_percent")},
        {"algorithm 3", [](auto& o) { o.twap->algo_type = 3; }, twap_invalid("algo_type")},
        {"negative retry time", [](auto& o) { o.twap->fak_retry_time = -1; },
         twap_invalid("fak_retry_time")},
        {"negative last retry", [](auto& o) { o.twap->last_slice_retry_time = -1; },
         twap_invalid("last_slice_retry_time")},
        {"negative FAK offset", [](auto& o) { o.twap->fak_offset = -1; },
         twap_invalid("fak_offset")},
        {"negative reject limit", [](auto& o) { o.twap->soft_reject_limit = -1; },
         twap_invalid("soft_reject_limit")},
        {"negative reject wait", [](auto& o) { o.twap->reject_wait_time_seconds = -0.5; },
         twap_invalid("reject_wait_time_seconds")},
        {"extension above 100", [](auto& o) { o.twap->time_extension_percent = 101; },
         twap_invalid("time_extension_percent")},
        {"start with an offset",
         [](auto& o) { o.twap->start_time_utc = "2025-01-02T09:30:00+08:00"; },
         twap_invalid("start_time_utc")},
        {"start in UTC", [](auto& o) { o.twap->start_time_utc = "2025-01-02T01:30:00Z"; },
         std::nullopt},
        {"start with a fraction",
         [](auto& o) { o.twap->start_time_utc = "2024-02-29T23:59:60.125Z"; }, std::nullopt},
        {"start on a day that does not exist",
         [](auto& o) { o.twap->start_time_utc = "2025-02-29T01:30:00Z"; },
         twap_invalid("start_time_utc")},
        {"start without seconds", [](auto& o) { o.twap->start_time_utc = "2025-01-02T01:30Z"; },
         twap_invalid("start_time_utc")},
        {"start empty", [](auto& o) { o.twap->start_time_utc = ""; },
         twap_invalid("start_time_utc")},
        // The earlier check wins: a bad start time before a bad slice count.
        {"first failure only",
         [](auto& o) {
             o.twap->start_time_utc = "soon";
             o.twap->total_time_seconds = 90;
             o.twap->slice_time_seconds = 40;
         },
         twap_invalid("start_time_utc")},
        {"2 slices", times(60, 30), std::nullopt},
        {"2.25 slices", times(90, 40), not_multiple},
        {"1.5 slices", times(60, 40), at_least_two},
        {"1 slice of 10 lots", times(30, 30), at_least_two},
        {"3.3 / 1.1 is 3 slices", times(3.3, 1.1), std::nullopt},
        {"7.7 / 1.1 is 7 slices", times(7.7, 1.1), std::nullopt},
        {"10 / 3 is not whole", times(10, 3), not_multiple},
        // Beyond a decimal's range the times are divided as floats.
        {"times beyond decimals, not whole", times(1e30, 3e29), not_multiple},
        {"times beyond decimals, below two", times(1e30, 9e29), at_least_two},
        {"1 lot, 1 slice",
         [&](auto& o) {
             o.lots = 1;
             times(30, 30)(o);
         },
         std::nullopt},
        {"1 lot, 2 slices",
         [&](auto& o) {
             o.lots = 1;
             times(60, 30)(o);
         },
         single},
        {"1 lot, 1.1 / 1.1",
         [&](auto& o) {
             o.lots = 1;
             times(1.1, 1.1)(o);
         },
         std::nullopt},
        {"variation 100", [](auto& o) { o.twap->order_size_variation_percent = 100; },
         twap_check("invalid min/max order size", "order_size_variation_percent")},
        {"variation 99.9", [](auto& o) { o.twap->order_size_variation_percent = 99.9; },
         std::nullopt},
        {"FAK algorithm without retries", [](auto& o) { o.twap->algo_type = 1; },
         twap_check("invalid FAK Retry Times", "fak_retry_time")},
        {"FAK algorithm without reject limit",
         [](auto& o) {
             o.twap->algo_type = 1;
             o.twap->fak_retry_time = 2;
         },
         twap_check("invalid Reject Limit", "soft_reject_limit")},
        {"FAK algorithm without reject wait",
         [](auto& o) {
             o.twap->algo_type = 1;
             o.twap->fak_retry_time = 2;
             o.twap->soft_reject_limit = 1;
         },
         twap_check("invalid Reject Wait Time", "reject_wait_time_seconds")},
        {"FAK algorithm complete",
         [](auto& o) {
             o.twap->algo_type = 1;
             o.twap->fak_retry_time = 2;
             o.twap->soft_reject_limit = 1;
             o.twap->reject_wait_time_seconds = 0.5;
         },
         std::nullopt},
        {"zero FAK values pass for algorithm 2", [](auto& o) { o.twap->algo_type = 2; },
         std::nullopt},
        {"a code missing, but a parameter check fails first",
         [](auto& o) {
             o.open_close = payload::CanonicalOpenClose::none;
             o.twap->algo_type = -1;
         },
         twap_invalid("algo_type")},
        {"open/close without a code",
         [](auto& o) { o.open_close = payload::CanonicalOpenClose::none; },
         ErrorParts{"OR1002", "failed to map canonical open_close 'none' to VKM code",
                    "OR1002.twapEnumMappingFailed", ""}},
        {"reference of 100 characters", [](auto& o) { o.order_reference = std::string(100, 'r'); },
         std::nullopt},
        {"reference of 100 non-ASCII characters",
         [](auto& o) {
             o.order_reference.emplace();
             for (int i = 0; i < 100; ++i) o.order_reference->append("\xE5\x8D\x95");
         },
         std::nullopt},
        {"reference of 101 characters", [](auto& o) { o.order_reference = std::string(101, 'r'); },
         twap_invalid("order_reference")},
        {"client order id standing in as a long reference",
         [](auto& o) { o.client_order_id = std::string(101, 'c'); },
         twap_invalid("order_reference")},
    };
    run_param_cases(cases, &twap_order);
}

TEST(VkmTwapCommand, DataText) {
    auto order = twap_order();
    order.twap->start_time_utc = "2025-01-02T01:30:00Z";
    order.twap->fak_fill = true;
    order.twap->initial_offset = 2;
    order.twap->algo_type = 2;
    order.twap->fak_offset = 1;
    order.twap->last_slice_retry_time = 4;
    order.remarks = "note";
    auto command = ops::build_vkm_order_command(order, sample_mappings());
    ASSERT_TRUE(command) << command.error().error_msg;
    EXPECT_EQ(command->event, "user:trade_order:twap:add");
    EXPECT_EQ(
        text_of(command->data),
        R"({"c_book":null,"c_strategy":null,"client_order_id":"C-7","contract_date":"202501",)"
        R"("contract_name":"ag","exchange_name":"SHFE","hedge_flag":1,"is_fixed_price":false,)"
        R"("open_close":0,"order_reference":"C-7","order_side":1,"remarks":"note",)"
        R"("start_time_utc":"2025-01-02T01:30:00Z","total_lots":10,"trader_account":"T1",)"
        R"("twap_algo_type":2,"twap_fak_fill":true,"twap_fak_offset":1,"twap_fak_retry_time":0,)"
        R"("twap_initial_offset":2,"twap_last_slice_retry_time":4,)"
        R"("twap_order_size_variation_percent":10.0,"twap_reject_wait_time_seconds":0.0,)"
        R"("twap_slice_time_seconds":30.0,"twap_slice_time_variation_percent":5.0,)"
        R"("twap_soft_reject_limit":0,"twap_time_extension_percent":20.0,)"
        R"("twap_total_time_seconds":60.0})");

    order.twap->start_time_utc.reset();
    order.order_reference = "own";
    command = ops::build_vkm_order_command(order, sample_mappings());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->data.find("start_time_utc"), nullptr);
    EXPECT_EQ(text_of(*command->data.find("order_reference")), R"("own")");
}

TEST(VkmPovCommand, ParameterChecksInOrder) {
    const std::vector<ParamCase> cases = {
        {"accepted as it stands", [](auto&) {}, std::nullopt},
        {"no parameters", [](auto& o) { o.pov.reset(); },
         ErrorParts{"OR1002", "pov parameters are required", "OR1002.povParamsRequired", ""}},
        {"rate 0", [](auto& o) { o.pov->participation_rate = 0; },
         pov_invalid("participation_rate")},
        {"rate 1.5", [](auto& o) { o.pov->participation_rate = 1.5; },
         pov_invalid("participation_rate")},
        {"rate NaN", [](auto& o) { o.pov->participation_rate = kNaN; },
         pov_invalid("participation_rate")},
        {"rate 1", [](auto& o) { o.pov->participation_rate = 1; }, std::nullopt},
        {"interval 0.5", [](auto& o) { o.pov->check_interval_seconds = 0.5; },
         pov_invalid("check_interval_seconds")},
        {"interval infinite", [](auto& o) { o.pov->check_interval_seconds = kInf; },
         pov_invalid("check_interval_seconds")},
        {"style 2", [](auto& o) { o.pov->primary_order_style = 2; },
         pov_invalid("primary_order_style")},
        {"end with an offset", [](auto& o) { o.pov->end_time_utc = "2025-01-02T09:30:00+08:00"; },
         pov_invalid("end_time_utc")},
        {"end lower-case z", [](auto& o) { o.pov->end_time_utc = "2025-01-02T09:30:00z"; },
         pov_invalid("end_time_utc")},
        {"end in UTC", [](auto& o) { o.pov->end_time_utc = "2025-01-02T01:30:00Z"; }, std::nullopt},
        {"hedge flag without a code",
         [](auto& o) { o.hedge_flag = payload::CanonicalHedgeFlag::all; },
         ErrorParts{"OR1002", "failed to map canonical hedge_flag 'all' to VKM code",
                    "OR1002.povEnumMappingFailed", ""}},
    };
    run_param_cases(cases, &pov_order);
}

TEST(VkmPovCommand, DataText) {
    auto order = pov_order();
    auto command = ops::build_vkm_order_command(order, sample_mappings());
    ASSERT_TRUE(command) << command.error().error_msg;
    EXPECT_EQ(command->event, "user:trade_order:pov:add");
    EXPECT_EQ(text_of(command->data),
              R"({"c_book":null,"c_strategy":null,"check_interval_seconds":5.0,)"
              R"("client_order_id":"C-7","contract_date":"202501","contract_name":"ag",)"
              R"("exchange_name":"SHFE","hedge_flag":1,"lots":10,"open_close":0,)"
              R"("order_reference":null,"order_side":1,"participation_rate":0.25,)"
              R"("pov_primary_order_style":1,"remarks":null,"trader_account":"T1"})");
    order.pov->end_time_utc = "2025-01-02T01:30:00Z";
    command = ops::build_vkm_order_command(order, sample_mappings());
    ASSERT_TRUE(command);
    EXPECT_EQ(text_of(*command->data.find("end_time_utc")), R"("2025-01-02T01:30:00Z")");
}

}  // namespace
