// The events a worker publishes: orders and fills inside the route wrapper, positions, connection
// status and its derived states.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "reading.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

using ozmira_shared::testing::read_error;
using ozmira_shared::testing::read_ok;

// ---- Order -----------------------------------------------------------------------------------

TEST(OrderRecord, MinimalRecordReadsAndWritesItsThreeAlwaysWrittenMembers) {
    // In this raw string the two backslashes are a JSON escape for one, so the contract id read is
    // SHFE, ag and 202501 with single backslashes between them.
    const Order o = read_ok<Order>(R"({"contract_id":"SHFE\\ag\\202501"})");
    EXPECT_EQ(o.exchange_update_time, "");
    // `latency` is a plain record and not an optional one: when the member is absent it holds no
    // stamps, and it is written as `{}`.
    EXPECT_EQ(o.latency, PipelineTimestamps{});
    EXPECT_EQ(o.status, std::nullopt);
    EXPECT_EQ(*codec::write_text(o),
              R"({"contract_id":"SHFE\\ag\\202501","exchange_update_time":"","latency":{}})");
    // Null counts as absent for the update time and gives the empty string. `latency`, which is
    // also written every time, does not take null, as the reading rules below show.
    EXPECT_EQ(
        read_ok<Order>(R"({"contract_id":"c","exchange_update_time":null})").exchange_update_time,
        "");
}

TEST(OrderRecord, FullRecordRoundTripsInDeclarationOrder) {
    Order o;
    // The third value is the empty error action. Inside the error it is written as null, whereas
    // the order's own empty members are left out of the text. The key and value pair at the end
    // becomes an object with `key` and `value`.
    o.error = error::ApiError{
        "OR0001", "m", std::nullopt, "OR0001.operationRejected", {{"order_operation_id", "op"}}};
    o.connection_id = "c1";
    o.contract_id = "SHFE\\ag\\202501";
    o.trader_account = "ACC";
    o.side = CanonicalOrderSide::sell;
    // `qty` is a floating-point member, so 3 is written as `3.0`, while `lots` below is an integer
    // and is written as `3`.
    o.qty = 3;
    o.price1 = "6.93";
    o.order_type = OrderType::stop_limit;
    // An empty entry is written as null and not dropped, so the entries after it keep their
    // position in the list.
    o.leg_open_close = std::vector<std::optional<CanonicalOpenClose>>{
        CanonicalOpenClose::open, std::nullopt, CanonicalOpenClose::close};
    o.leg_hedge_flags = std::vector<std::optional<CanonicalHedgeFlag>>{std::nullopt};
    o.status = CanonicalOrderStatus::part_filled;
    o.lots = 3;
    o.amount_filled = 1;
    o.process_status_child_client_order_ids = std::vector<std::string>{"a", "b"};
    o.client_order_id = "alice|1";
    o.is_fixed_price = true;
    o.exchange_update_time = "2024-01-05T09:30:00";
    o.latency.vkm_received_ms = 1;
    o.latency.sent_to_nats_ms = 2;
    const std::string text = *codec::write_text(o);
    // The complete text is compared, so a new member that is set here, or a changed declaration
    // order, shows up at once.
    EXPECT_EQ(
        text,
        R"({"error":{"errorCode":"OR0001","errorMsg":"m","errorAction":null,"errorKey":"OR0001.operationRejected",)"
        R"("errorFields":[{"key":"order_operation_id","value":"op"}]},"connection_id":"c1","contract_id":"SHFE\\ag\\202501",)"
        R"("trader_account":"ACC","side":"sell","qty":3.0,"price1":"6.93","order_type":"stop_limit",)"
        R"("leg_open_close":["open",null,"close"],"leg_hedge_flags":[null],"status":"part_filled","lots":3,)"
        R"("amount_filled":1,"process_status_child_client_order_ids":["a","b"],"client_order_id":"alice|1",)"
        R"("is_fixed_price":true,"exchange_update_time":"2024-01-05T09:30:00","latency":{"vkm_received_ms":1,"sent_to_nats_ms":2}})");
    EXPECT_EQ(read_ok<Order>(text), o);
    // The same record must also survive the route through a value tree, without any text in
    // between.
    EXPECT_EQ(codec::read_value<Order>(*codec::to_value(o)).value(), o);
}

TEST(OrderRecord, ReadingRules) {
    // An integer is accepted where a floating-point number is expected. The reverse is refused, as
    // `lots` with `1.0` shows below.
    EXPECT_EQ(read_ok<Order>(R"({"contract_id":"c","qty":3})").qty, 3.0);
    // A variant may also be given as an object whose one key is the variant's name and whose value
    // is null. The unknown member `x` is skipped together with what is nested in it.
    EXPECT_EQ(
        read_ok<Order>(R"({"contract_id":"c","status":{"filled":null},"x":{"deep":[1,2]}})").status,
        CanonicalOrderStatus::filled);
    EXPECT_EQ(read_error<Order>(R"({"status":"filled"})"), "missing field `contract_id`");
    // Text and null are the accepted forms of the update time; a number is not turned into text.
    EXPECT_EQ(read_error<Order>(R"({"contract_id":"c","exchange_update_time":5})"),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_error<Order>(R"({"contract_id":"c","lots":1.0})"),
              "invalid type: floating point `1.0`, expected i32");
    // The largest i32 is 2147483647, so this number is one too high. It has the right type but not
    // the right range, hence "invalid value" and not "invalid type".
    EXPECT_EQ(read_error<Order>(R"({"contract_id":"c","lots":2147483648})"),
              "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(read_error<Order>(R"({"contract_id":"c","latency":null})"),
              "invalid type: null, expected struct PipelineTimestamps");
    // A repeated member is refused even when both values are equal, so neither occurrence silently
    // wins.
    EXPECT_EQ(read_error<Order>(R"({"contract_id":"c","contract_id":"c"})"),
              "duplicate field `contract_id`");
    // Read directly from text, a number in place of a variant gives this short message. Inside a
    // worker event the members are buffered first, and the fill cases below expect a longer
    // message for the same mistake.
    EXPECT_EQ(read_error<Order>(R"({"contract_id":"c","status":6})"), "expected value");
    EXPECT_EQ(read_error<Order>(R"({"contract_id":"c","status":{"filled":1}})"),
              "invalid type: integer `1`, expected unit");
    // The 2 is not the length of the input, which is empty. It is the position, counted from 0, of
    // the first member that has no default: `error` and `connection_id` may be absent, and
    // `contract_id` comes third.
    EXPECT_EQ(read_error<Order>("[]"), "invalid length 2, expected struct Order with 61 elements");
    EXPECT_EQ(read_error<Order>("5"), "invalid type: integer `5`, expected struct Order");
    const std::string unknown_status =
        read_error<Order>(R"({"contract_id":"c","status":"Filled"})");
    // Variant names are matched with their case, so `Filled` is not `filled`. Only the start of
    // the list is pinned here, and one neighbouring pair from further on is checked below.
    EXPECT_EQ(
        unknown_status.rfind("unknown variant `Filled`, expected one of `submitted`, `queued`", 0),
        0U)
        << unknown_status;
    EXPECT_NE(unknown_status.find("`paused`, `parked`"), std::string::npos);
}

TEST(OrderEvent, AWholeMessageIsOneValueWithOnlyWhiteSpaceAfterIt) {
    EXPECT_TRUE(codec::read_text<OrderEvent>("{\"contract_id\":\"c\"}\n"));
    EXPECT_TRUE(codec::read_text<OrderEvent>(" \t{\"contract_id\":\"c\"}\r\n "));
    // The second object would be a valid order by itself, but one message holds one value, so the
    // read fails and the first order is not returned either.
    EXPECT_EQ(read_error<OrderEvent>(R"({"contract_id":"c"}{"contract_id":"d"})"),
              "trailing characters");
    EXPECT_EQ(read_error<OrderEvent>(R"({"contract_id":"c"} 1)"), "trailing characters");
}

TEST(OrderEvent, TargetStandsBesideTheOrdersMembers) {
    const std::string with_target =
        R"({"target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"contract_id":"c","status":"working"})";
    const OrderEvent e = read_ok<OrderEvent>(with_target);
    ASSERT_TRUE(e.target);
    // Comparing the complete identity makes sure that the target's members did not end up among
    // the order's.
    EXPECT_EQ(*e.target, (AuthDisconnectRequest{"vkm", "c1", 3}));
    EXPECT_EQ(e.payload.status, CanonicalOrderStatus::working);
    // The event has no wrapper member of its own around the order: `target` is written first and
    // the order's members follow in the same object.
    EXPECT_EQ(
        *codec::write_text(e),
        R"({"target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"contract_id":"c",)"
        R"("status":"working","exchange_update_time":"","latency":{}})");
    // Members in any order; without a target the event still reads.
    EXPECT_EQ(
        read_ok<OrderEvent>(
            R"({"status":"working","target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"contract_id":"c"})"),
        e);
    // A null target and a missing one read alike, and neither is written back.
    const OrderEvent bare = read_ok<OrderEvent>(R"({"contract_id":"c","target":null})");
    EXPECT_EQ(bare.target, std::nullopt);
    EXPECT_EQ(*codec::write_text(bare),
              R"({"contract_id":"c","exchange_update_time":"","latency":{}})");

    // The null does not make the second `target` harmless: a repetition is refused before it could
    // replace or clear the first.
    EXPECT_EQ(
        read_error<OrderEvent>(
            R"({"target":{"adapter_type":"a","connection_id":"c","worker_generation":1},"target":null,"contract_id":"c"})"),
        "duplicate field `target`");
    // The event tolerates unknown members beside the target, but the target keeps its own strict
    // rule, and its failure fails the whole event.
    EXPECT_EQ(
        read_error<OrderEvent>(
            R"({"target":{"adapter_type":"a","connection_id":"c","worker_generation":1,"x":1},"contract_id":"c"})"),
        "unknown field `x`, expected one of `adapter_type`, `connection_id`, `worker_generation`");
    // A missing target is no error, so the first complaint is about the order's required member.
    EXPECT_EQ(read_error<OrderEvent>(R"({"target":null})"), "missing field `contract_id`");
    // The order's own check for repeated members still works when they arrive through the event.
    EXPECT_EQ(read_error<OrderEvent>(R"({"contract_id":"c","lots":1,"lots":1})"),
              "duplicate field `lots`");
    // An event is read from an object and has no array form, because the target and the order's
    // members share one level and are told apart by name. The order by itself does take an array,
    // as its length error above shows.
    EXPECT_EQ(read_error<OrderEvent>(R"(["c"])"),
              "invalid type: sequence, expected struct WorkerEvent");
}

// ---- TradeFill -------------------------------------------------------------------------------

TEST(TradeFillRecord, FormsAndRules) {
    const TradeFill minimal = read_ok<TradeFill>(R"({"contract_id":"c","qty":3})");
    // The fill's `qty` is an unsigned integer and is written as `3`, unlike the order's `qty`,
    // which is written as `3.0`.
    EXPECT_EQ(*codec::write_text(minimal), R"({"contract_id":"c","qty":3,"latency":{}})");
    EXPECT_EQ(read_ok<TradeFill>(R"({"contract_id":"c","qty":3,"price":null})").price,
              std::nullopt);
    EXPECT_EQ(read_ok<TradeFill>(R"({"contract_id":"c","qty":3,"price":100})").price, 100.0);
    // Names must match exactly. `Qty` and `fillId` are unknown members here and are skipped, so
    // `Qty` is no duplicate of `qty` and `fill_id` stays empty.
    EXPECT_EQ(read_ok<TradeFill>(R"({"contract_id":"c","qty":3,"Qty":4,"fillId":"x"})").fill_id,
              std::nullopt);
    // A fraction part is refused even when it is zero, while the price just above may be given as
    // an integer.
    EXPECT_EQ(read_error<TradeFill>(R"({"contract_id":"c","qty":3.0})"),
              "invalid type: floating point `3.0`, expected u64");
    // A negative integer is still an integer, so this is an error of range; the floating-point
    // form above is an error of type.
    EXPECT_EQ(read_error<TradeFill>(R"({"contract_id":"c","qty":-1})"),
              "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read_error<TradeFill>(R"({"contract_id":"c","qty":"3"})"),
              "invalid type: string \"3\", expected u64");
    EXPECT_EQ(read_error<TradeFill>(R"({"contract_id":"c"})"), "missing field `qty`");

    TradeFill nan_price = minimal;
    // JSON has no form for NaN. The price is therefore written as null and, being optional, reads
    // back as absent, so this fill does not compare equal after a round trip.
    nan_price.price = std::numeric_limits<double>::quiet_NaN();
    const std::string text = *codec::write_text(nan_price);
    EXPECT_EQ(text, R"({"contract_id":"c","qty":3,"price":null,"latency":{}})");
    EXPECT_EQ(read_ok<TradeFill>(text).price, std::nullopt);

    // The latency stamp and the fill's other members stand beside the target and must reach the
    // payload.
    const TradeFillEvent event = read_ok<TradeFillEvent>(
        R"({"target":{"adapter_type":"cqg","connection_id":"c2","worker_generation":1},"contract_id":"c","qty":3,"latency":{"sent_to_nats_ms":5}})");
    ASSERT_TRUE(event.target);
    EXPECT_EQ(event.payload.latency.sent_to_nats_ms, 5U);
}

// A fill message as the fill stream decoder reads it: the route's `target` beside the fill's
// members, which reach the fill's reader as buffered content. Whatever fails, no fill is produced.
TEST(TradeFillEventReading, BufferedMembersFollowTheRecordRules) {
    // This is a bare member without braces, so that the loop below can put it before or after the
    // members of a case.
    const std::string target =
        R"("target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":2})";
    TradeFill base;
    base.contract_id = "c";
    base.qty = 3;
    // Applies the change to a copy of the base fill and returns it. Each case then states just
    // what differs from the two required members, and no case affects another.
    const auto with = [&](auto change) {
        TradeFill f = base;
        change(f);
        return f;
    };
    // With `want` set the message must read to that fill. Without it the read must fail, and
    // `error` is compared, or `kind` when `error` is empty. The default `kind` therefore matters
    // in no case but those that leave both empty.
    struct Case {
        const char* name;
        std::string members;  // inside the message object, after `target`
        std::optional<TradeFill> want;
        std::string error;  // the whole message; empty with `want`, or to test only `kind`
        codec::ErrorKind kind = codec::ErrorKind::custom;
    };
    // Neighbouring rows mark where a rule changes. A whole number such as 101 passes as a price,
    // but 3.0 does not pass as `qty`; null passes as a price, but not as `qty`, `latency` or
    // `contract_id`. A side takes its name, or an object with that one name holding null or `{}`,
    // but not a number inside it.
    const Case cases[] = {
        {"only the two required members", R"("contract_id":"c","qty":3)", base, ""},
        {"qty at its largest", R"("contract_id":"c","qty":18446744073709551615)",
         with([](TradeFill& f) { f.qty = 18446744073709551615ULL; }), ""},
        {"qty as a whole float", R"("contract_id":"c","qty":3.0)", std::nullopt, "",
         codec::ErrorKind::invalid_type},
        {"qty as a text", R"("contract_id":"c","qty":"3")", std::nullopt,
         "invalid type: string \"3\", expected u64"},
        {"qty null", R"("contract_id":"c","qty":null)", std::nullopt,
         "invalid type: null, expected u64"},
        {"qty negative", R"("contract_id":"c","qty":-1)", std::nullopt,
         "invalid value: integer `-1`, expected u64"},
        {"an integer price", R"("contract_id":"c","qty":3,"price":101)",
         with([](TradeFill& f) { f.price = 101.0; }), ""},
        {"a null price", R"("contract_id":"c","qty":3,"price":null)", base, ""},
        {"a price as a text", R"("contract_id":"c","qty":3,"price":"101")", std::nullopt,
         "invalid type: string \"101\", expected f64"},
        {"side by name", R"("contract_id":"c","qty":3,"side":"buy")",
         with([](TradeFill& f) { f.side = CanonicalOrderSide::buy; }), ""},
        {"side as a one-member object with null",
         R"("contract_id":"c","qty":3,"side":{"buy":null})",
         with([](TradeFill& f) { f.side = CanonicalOrderSide::buy; }), ""},
        {"side as a one-member object with an empty object",
         R"("contract_id":"c","qty":3,"side":{"sell":{}})",
         with([](TradeFill& f) { f.side = CanonicalOrderSide::sell; }), ""},
        {"side in upper case", R"("contract_id":"c","qty":3,"side":"BUY")", std::nullopt,
         "unknown variant `BUY`, expected `buy` or `sell`"},
        {"side with a number inside", R"("contract_id":"c","qty":3,"side":{"buy":1})", std::nullopt,
         "invalid type: integer `1`, expected unit"},
        {"side as an empty object", R"("contract_id":"c","qty":3,"side":{})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {"side as a number", R"("contract_id":"c","qty":3,"side":0)", std::nullopt,
         "invalid type: integer `0`, expected string or map"},
        {"latency null", R"("contract_id":"c","qty":3,"latency":null)", std::nullopt,
         "invalid type: null, expected struct PipelineTimestamps"},
        {"fill_id twice, equal", R"("contract_id":"c","qty":3,"fill_id":"f","fill_id":"f")",
         std::nullopt, "duplicate field `fill_id`"},
        {"contract_id null", R"("contract_id":null,"qty":3)", std::nullopt,
         "invalid type: null, expected a string"},
        {"neither required member", R"("price":1.5)", std::nullopt, "missing field `contract_id`"},
        {"qty missing", R"("contract_id":"c")", std::nullopt, "missing field `qty`"},
        {"unknown members", R"("adapter_kind":"vkm","seq":7,"contract_id":"c","Qty":9,"qty":3)",
         base, ""},
        {"reverse declaration order",
         R"("latency":{"sent_to_nats_ms":5},"timestamp":"t","commission":0.5,"price":2.5,"qty":3,"side":"sell","fill_id":"f","contract_id":"c","connection_id":"x")",
         with([](TradeFill& f) {
             // `contract_id` and `qty` already come from the base fill. Together with these seven
             // assignments they account for the nine members of the text.
             f.connection_id = "x";
             f.fill_id = "f";
             f.side = CanonicalOrderSide::sell;
             f.price = 2.5;
             f.commission = 0.5;
             f.timestamp = "t";
             f.latency.sent_to_nats_ms = 5;
         }),
         ""},
    };
    for (const auto& c : cases) {
        // Each case runs twice, with the target first and with the target last. The result must
        // not depend on whether the fill's members arrive before or after the route.
        for (const std::string& text :
             {"{" + target + "," + c.members + "}", "{" + c.members + "," + target + "}"}) {
            auto read = codec::read_text<TradeFillEvent>(text);
            if (c.want) {
                ASSERT_TRUE(read) << c.name << ": " << read.error().text();
                EXPECT_EQ(read->payload, *c.want) << c.name;
                // The target must come out the same in both positions, even when unknown members
                // stand beside it.
                EXPECT_EQ(read->target, (AuthDisconnectRequest{"vkm", "c1", 2})) << c.name;
                // The checks below expect a failed read, so a successful case has to leave the
                // round here.
                continue;
            }
            ASSERT_FALSE(read) << c.name;
            // An empty `error` means that just the kind of failure is pinned and the wording is
            // left open. The actual message is printed if the kind differs.
            if (c.error.empty())
                EXPECT_EQ(read.error().kind, c.kind) << c.name << ": " << read.error().message;
            else
                EXPECT_EQ(read.error().message, c.error) << c.name;
        }
    }
}

// A connection status message: only `status` and `reason_code` are the event's; `target` and any
// other member stand beside them without effect.
TEST(ConnectionStatusEventReading, BufferedMembersFollowTheRecordRules) {
    using S = ConnectionStatus;
    using R = ConnectionReasonCode;
    // `want` is the expected payload, and when it is empty the read must fail with exactly
    // `error`.
    struct Case {
        const char* text;
        std::optional<ConnectionStatusEvent> want;
        std::string error;
    };
    // The empty braces after a status stand for no reason code. An absent reason and a null one
    // both lead there, but an unknown reason such as `timeout` fails the message and is not
    // dropped. The row with `x`, `target` and `y` shows that the status is found between members
    // it has nothing to do with.
    const Case cases[] = {
        {R"({"status":"connected"})", ConnectionStatusEvent{S::connected, {}}, ""},
        {R"({"status":"failed","reason_code":null})", ConnectionStatusEvent{S::failed, {}}, ""},
        {R"({"reason_code":"auth_failed","status":"failed"})",
         ConnectionStatusEvent{S::failed, R::auth_failed}, ""},
        {R"({"status":{"disconnected":null}})", ConnectionStatusEvent{S::disconnected, {}}, ""},
        {R"({"status":{"disconnected":{}},"reason_code":{"peer_closed":null}})",
         ConnectionStatusEvent{S::disconnected, R::peer_closed}, ""},
        {R"({"x":[1],"target":{"adapter_type":"vkm","connection_id":"c","worker_generation":1},"status":"reconnecting","y":null})",
         ConnectionStatusEvent{S::reconnecting, {}}, ""},
        {R"({"status":"DISCONNECTED"})", std::nullopt,
         "unknown variant `DISCONNECTED`, expected one of `connecting`, `connected`, "
         "`reconnecting`, `disconnected`, `failed`"},
        {R"({"status":"failed","reason_code":"timeout"})", std::nullopt,
         "unknown variant `timeout`, expected one of `initial_send_error`, `local_shutdown`, "
         "`ping_send_error`, `command_send_error`, `auth_failed`, `receive_error`, "
         "`peer_closed`, `connect_error`, `ping_timeout`, `pong_recovered`"},
        {R"({"reason_code":"peer_closed"})", std::nullopt, "missing field `status`"},
        {R"({"status":"connected","reason_code":null,"status":"connected"})", std::nullopt,
         "duplicate field `status`"},
        {R"({"status":{"connected":null,"failed":null}})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {R"({"status":1})", std::nullopt, "invalid type: integer `1`, expected string or map"},
    };
    for (const auto& c : cases) {
        auto read = codec::read_text<ConnectionStatusWorkerEvent>(c.text);
        if (c.want) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().text();
            // Just the payload is compared, so these cases say nothing about the target that was
            // read.
            EXPECT_EQ(read->payload, *c.want) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().message, c.error) << c.text;
        }
    }
}

// ---- latency stamps --------------------------------------------------------------------------

TEST(PipelineTimestampsRecord, StampsAreOptionalUnsignedAndAnyPrefixOfTheArrayReads) {
    // Stamps that are not set are left out, so a record without stamps is an empty object and not
    // a row of nulls.
    EXPECT_EQ(*codec::write_text(PipelineTimestamps{}), "{}");
    PipelineTimestamps one;
    one.sent_to_nats_ms = 7;
    EXPECT_EQ(*codec::write_text(one), R"({"sent_to_nats_ms":7})");
    // A null stamp equals an absent one, which is why this compares equal to a record without
    // stamps.
    EXPECT_EQ(read_ok<PipelineTimestamps>(R"({"backend_received_ms":null})"), PipelineTimestamps{});
    EXPECT_EQ(read_ok<PipelineTimestamps>("[]"), PipelineTimestamps{});
    // Positions follow the declaration order: null leaves the first stamp empty and 7 lands in
    // `sent_to_nats_ms`, the second. Since a stamp may be absent, a short array is no error here,
    // unlike in records with required members.
    EXPECT_EQ(read_ok<PipelineTimestamps>("[null,7]"), one);
    // Ten elements fill the record, and the last goes to `frontend_rendered_ms`. Its value is the
    // largest u64, which must arrive without rounding.
    EXPECT_EQ(read_ok<PipelineTimestamps>("[1,2,3,4,5,6,7,8,9,18446744073709551615]")
                  .frontend_rendered_ms,
              18446744073709551615ULL);
    // One element more than the record has stamps is refused; it is not skipped as an unknown
    // member of an object would be.
    EXPECT_EQ(read_error<PipelineTimestamps>("[1,2,3,4,5,6,7,8,9,10,11]"), "trailing characters");
    // Stamps are unsigned integers: -1 is out of range, and 1.5 is of the wrong type.
    EXPECT_EQ(read_error<PipelineTimestamps>(R"({"vkm_received_ms":-1})"),
              "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read_error<PipelineTimestamps>(R"({"vkm_received_ms":1.5})"),
              "invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(read_error<PipelineTimestamps>(R"({"vkm_received_ms":1,"vkm_received_ms":1})"),
              "duplicate field `vkm_received_ms`");
}

// ---- positions -------------------------------------------------------------------------------

TraderAccountPosition vkm_row() {
    // Sets the names, the day and two figures. The other required figures keep their default of
    // zero, which the expected text below shows as `0` or `0.0`.
    TraderAccountPosition p;
    p.exchange_name = "SHFE";
    p.contract_name = "ag";
    p.contract_date = "202501";
    p.buys = 2;
    p.trader_account = "ACC";
    p.trade_day = "2024-01-05";
    p.un_pl = -12.5;
    return p;
}

TEST(PositionsRecord, VkmRowWritesItsTwentyTwoRequiredMembers) {
    const std::string text = *codec::write_text(vkm_row());
    // Zero figures are written out, because these members are required when the row is read back.
    // Optional ones that are not set, such as `last_price` and `hedge_flag`, do not appear.
    EXPECT_EQ(
        text,
        R"({"exchange_name":"SHFE","contract_name":"ag","contract_date":"202501","buys":2,"sells":0,)"
        R"("buy_avg_price":0.0,"sell_avg_price":0.0,"un_pl":-12.5,"closed_pl":0.0,"commission":0.0,"used_margin":0.0,)"
        R"("trader_account":"ACC","trade_day":"2024-01-05","total_closed_pl":0.0,"settle_used_margin":0.0,)"
        R"("buy_avg_price_settle":0.0,"sell_avg_price_settle":0.0,"position_profit":0.0,"settle_unpl":0.0,)"
        R"("defer_fee":0.0,"buy_unpl_ratio":0.0,"sell_unpl_ratio":0.0})");
    EXPECT_EQ(read_ok<TraderAccountPosition>(text), vkm_row());
    // The empty first value is left out of the text, while an empty list of rows is written as
    // `[]`, so a packet without positions still says so.
    TraderAccountPositionsPacket packet{std::nullopt, "ACC", {}};
    EXPECT_EQ(*codec::write_text(packet),
              R"({"trader_account":"ACC","trader_account_positions":[]})");
}

TEST(PositionsRecord, ANonFiniteFigureTravelsAsNullWithoutDroppingThePacket) {
    TraderAccountPositionsPacket packet{std::nullopt, "ACC", {vkm_row()}};
    // Both NaN and infinity are written as null, and null reads back as NaN. Infinity thus loses
    // its identity on the way, but the row keeps its place and its other figures. This differs
    // from the optional price of a fill, where null reads as absent.
    packet.trader_account_positions[0].un_pl = std::numeric_limits<double>::quiet_NaN();
    packet.trader_account_positions[0].defer_fee = std::numeric_limits<double>::infinity();
    const std::string text = *codec::write_text(packet);
    EXPECT_NE(text.find(R"("un_pl":null)"), std::string::npos);
    const auto back = read_ok<TraderAccountPositionsPacket>(text);
    ASSERT_EQ(back.trader_account_positions.size(), 1U);
    // NaN is not equal to itself, so comparing the packets would fail even after a correct round
    // trip; the figures are tested one by one.
    EXPECT_TRUE(std::isnan(back.trader_account_positions[0].un_pl));
    EXPECT_TRUE(std::isnan(back.trader_account_positions[0].defer_fee));
    // The route through a value tree must also cope with the figures that are not finite; here
    // just the success of the read is checked.
    EXPECT_TRUE(codec::read_value<TraderAccountPositionsPacket>(*codec::to_value(packet)));
}

TEST(PositionsRecord, ReadingRules) {
    // The row is kept as a value tree so that one member can be changed or removed by name without
    // editing text.
    codec::Value row = *codec::to_value(vkm_row());
    // Works on a copy of the row, so each call differs from the valid row in one member. The name
    // may already be in the row, as `un_pl` is, or be new to it, as `last_price` is.
    auto with = [&](const char* name, codec::Value v) {
        codec::Value r = row;
        r.set(name, std::move(v));
        return codec::value_text(r);
    };
    // Removes the named member from a copy. A misspelt name would remove nothing, and the row
    // would then read without the expected error.
    auto without = [&](const char* name) {
        codec::Value r = row;
        std::erase_if(r.as_object(), [&](const auto& m) { return m.first == name; });
        return codec::value_text(r);
    };
    // A floating-point figure takes an integer, but `buys` below does not take 2.5.
    EXPECT_EQ(read_ok<TraderAccountPosition>(with("un_pl", 0)).un_pl, 0.0);
    // `last_price` is a text member, so the price comes in quotes; the same figure as a bare
    // number is refused below.
    EXPECT_EQ(read_ok<TraderAccountPosition>(with("last_price", "6.93")).last_price, "6.93");
    EXPECT_EQ(read_ok<TraderAccountPosition>(with("hedge_flag", nullptr)).hedge_flag, std::nullopt);
    EXPECT_EQ(read_error<TraderAccountPosition>(with("buys", 2.5)),
              "invalid type: floating point `2.5`, expected i64");
    EXPECT_EQ(read_error<TraderAccountPosition>(with("buys", "2")),
              "invalid type: string \"2\", expected i64");
    // 3000000000 is above the i32 limit of 2147483647. `buys` is an i64, so the quantities of one
    // row do not share the same range.
    EXPECT_EQ(read_error<TraderAccountPosition>(with("buy_today_quantity", 3000000000U)),
              "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(read_error<TraderAccountPosition>(with("last_price", 6.93)),
              "invalid type: floating point `6.93`, expected a string");
    EXPECT_EQ(read_error<TraderAccountPosition>(with("hedge_flag", "Hedge")),
              "unknown variant `Hedge`, expected one of `speculate`, `hedge`, `arbitrage`, `all`");
    EXPECT_EQ(read_error<TraderAccountPosition>(without("defer_fee")), "missing field `defer_fee`");
    // One incomplete row fails the whole packet, with the same message as the row read alone. The
    // packet does not go on with its remaining rows.
    EXPECT_EQ(
        read_error<TraderAccountPositionsPacket>(
            R"({"trader_account":"A","trader_account_positions":[)" + without("defer_fee") + "]}"),
        "missing field `defer_fee`");
}

// ---- connection status -----------------------------------------------------------------------

TEST(ConnectionStatusRecord, FormsAndRules) {
    const auto connected = read_ok<ConnectionStatusEvent>(R"({"status":"connected"})");
    EXPECT_EQ(connected.reason_code, std::nullopt);
    // An absent reason is left out when written, and a null one reads as absent, so neither brings
    // a null into the output.
    EXPECT_EQ(*codec::write_text(connected), R"({"status":"connected"})");
    EXPECT_EQ(
        read_ok<ConnectionStatusEvent>(R"({"status":"failed","reason_code":null})").reason_code,
        std::nullopt);
    EXPECT_EQ(*codec::write_text(ConnectionStatusEvent{ConnectionStatus::failed,
                                                       ConnectionReasonCode::connect_error}),
              R"({"status":"failed","reason_code":"connect_error"})");
    // A reason code by itself becomes a JSON string, so the expected text includes the quotes.
    EXPECT_EQ(codec::value_text(*codec::to_value(ConnectionReasonCode::pong_recovered)),
              R"("pong_recovered")");
    // Status names are compared with their case; the list in the message gives the accepted
    // spellings in full.
    EXPECT_EQ(read_error<ConnectionStatusEvent>(R"({"status":"Connected"})"),
              "unknown variant `Connected`, expected one of `connecting`, `connected`, "
              "`reconnecting`, `disconnected`, `failed`");
    EXPECT_EQ(read_error<ConnectionStatusEvent>(R"({"status":"failed","reason_code":"timeout"})"),
              "unknown variant `timeout`, expected one of `initial_send_error`, `local_shutdown`, "
              "`ping_send_error`, "
              "`command_send_error`, `auth_failed`, `receive_error`, `peer_closed`, "
              "`connect_error`, `ping_timeout`, "
              "`pong_recovered`");
    // A reason without a status is no event: `status` is the member that must be present.
    EXPECT_EQ(read_error<ConnectionStatusEvent>(R"({"reason_code":"peer_closed"})"),
              "missing field `status`");

    // The target stands between the two members of the event here, and the payload must still
    // receive both.
    const auto event = read_ok<ConnectionStatusWorkerEvent>(
        R"({"status":"disconnected","target":{"adapter_type":"vkm","connection_id":"c","worker_generation":2},"reason_code":"peer_closed"})");
    EXPECT_EQ(event.payload, (ConnectionStatusEvent{ConnectionStatus::disconnected,
                                                    ConnectionReasonCode::peer_closed}));

    const auto worker = read_ok<WorkerConnectionStatus>(
        R"({"target":{"adapter_type":"ctp","connection_id":"c","worker_generation":2},"status":"disconnected"})");
    EXPECT_EQ(worker.status, ConnectionStatus::disconnected);
    // This type refuses a member it does not know, even one with the value null. A
    // ConnectionStatusWorkerEvent text that carries a reason therefore cannot be read as a
    // WorkerConnectionStatus, although both hold a target and a status.
    EXPECT_EQ(
        read_error<WorkerConnectionStatus>(
            R"({"target":{"adapter_type":"ctp","connection_id":"c","worker_generation":2},"status":"disconnected","reason_code":null})"),
        "unknown field `reason_code`, expected `target` or `status`");
}

TEST(ConnectionStatusRecord, StatusDerivedFromPingStatistics) {
    using S = ConnectionStatus;
    using R = ConnectionReasonCode;
    // An empty result means that there is no new event to report, and not that the connection has
    // no status.
    const std::optional<ConnectionStatusEvent> none;
    const ConnectionStatusEvent lost{S::disconnected, R::ping_timeout};
    const ConnectionStatusEvent recovered{S::connected, R::pong_recovered};
    // `stored` is the last known event, empty if there is none yet; `missed` is the number of
    // pongs missed; `want` is the new event, or empty when nothing changes.
    struct Case {
        const char* name;
        std::optional<ConnectionStatusEvent> stored;
        std::uint64_t missed;
        std::optional<ConnectionStatusEvent> want;
    };
    // The connection counts as lost from three missed pongs: with 2 a connected one stays as it
    // is, with 3 it becomes `lost`. If `lost` is already stored, 5 missed gives nothing new, so
    // the event is not repeated. Recovery needs a stored `ping_timeout` and a count of 0; one
    // missed is not enough, and a stored failure stays a failure.
    const Case cases[] = {
        {"two missed change nothing", ConnectionStatusEvent{S::connected, {}}, 2, none},
        {"three missed mark it lost", ConnectionStatusEvent{S::connected, {}}, 3, lost},
        {"nothing stored yet", none, 3, lost},
        {"already lost by pongs", lost, 5, none},
        {"one missed after a timeout", lost, 1, none},
        {"none missed after a timeout", lost, 0, recovered},
        {"closed by the peer, then pongs missed",
         ConnectionStatusEvent{S::disconnected, R::peer_closed}, 3, lost},
        {"failed does not recover by pongs", ConnectionStatusEvent{S::failed, R::receive_error}, 0,
         none},
        {"disconnected without a reason", ConnectionStatusEvent{S::disconnected, {}}, 3, lost},
        {"connected stays with none missed", ConnectionStatusEvent{S::connected, R::pong_recovered},
         0, none},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_ping_status(c.stored, c.missed), c.want) << c.name;
}

TEST(RouteIdentityRecord, StrictAndExact) {
    // The empty connection id is accepted, and the generation is the largest u64, which has to
    // pass through each form below without losing a digit.
    const AuthDisconnectRequest max{"vkm", "", 18446744073709551615ULL};
    const std::string text = *codec::write_text(max);
    EXPECT_EQ(
        text,
        R"({"adapter_type":"vkm","connection_id":"","worker_generation":18446744073709551615})");
    EXPECT_EQ(read_ok<AuthDisconnectRequest>(text), max);
    // The value tree must keep the number as an unsigned integer; a double would round it to 2^64,
    // which no longer fits.
    EXPECT_EQ(codec::read_value<AuthDisconnectRequest>(*codec::to_value(max)).value(), max);
    // In the array form the position alone decides the member, so this depends on the declaration
    // order of the three.
    EXPECT_EQ(read_ok<AuthDisconnectRequest>(R"(["vkm","",18446744073709551615])"), max);
    EXPECT_EQ(*codec::write_text(AuthDisconnectRequest{"a", "b", 0}),
              R"({"adapter_type":"a","connection_id":"b","worker_generation":0})");
    // Unlike the latency stamps, none of these members has a default, so an array that ends early
    // is refused. The third element, at position 2 counted from 0, is the one not found.
    EXPECT_EQ(read_error<AuthDisconnectRequest>(R"(["vkm","c"])"),
              "invalid length 2, expected struct AuthDisconnectRequest with 3 elements");
    // A surplus element is refused as well, so the array form is as strict about its members as
    // the object form.
    EXPECT_EQ(read_error<AuthDisconnectRequest>(R"(["vkm","c",1,2])"), "trailing characters");
    EXPECT_EQ(read_error<AuthDisconnectRequest>(
                  R"({"adapter_type":"vkm","connection_id":"c","worker_generation":-1})"),
              "invalid value: integer `-1`, expected u64");
    // A number in quotes is not converted; the generation must be a JSON integer.
    EXPECT_EQ(read_error<AuthDisconnectRequest>(
                  R"({"adapter_type":"vkm","connection_id":"c","worker_generation":"1"})"),
              "invalid type: string \"1\", expected u64");
    // An adapter type may be any text, but null is not taken as an empty one.
    EXPECT_EQ(read_error<AuthDisconnectRequest>(
                  R"({"adapter_type":null,"connection_id":"c","worker_generation":1})"),
              "invalid type: null, expected a string");
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
