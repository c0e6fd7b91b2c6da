// The bridge callback's checks, one row each, and the two event lanes with their readers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "adapters/ctp/native/callback_state.hpp"

namespace tessaro::adapters::ctp::native {
// Lets a test place the order-event counter at a chosen value, since reaching its maximum by
// sending events would take 2^64 - 1 of them.
struct CtpCallbackStateTestAccess {
    static void set_sequence(CtpCallbackState& state, std::uint64_t value) {
        state.order_event_sequence_.store(value);
    }
};
}  // namespace tessaro::adapters::ctp::native

namespace {
using namespace tessaro::adapters::ctp::native;

// The states below are created with this token and the records carry it. A record with another
// context, such as 7, is dropped without a fault.
constexpr std::uint64_t kLaneTestToken = 0x5eed'0000'0000'0042;

// The slot index is the kind number itself, so a test can change the declared size of one kind,
// such as sizes[3], before it builds a state.
PayloadSizes lane_test_sizes() {
    PayloadSizes sizes{};
    for (std::size_t kind = 0; kind < sizes.size(); ++kind)
        sizes[kind] = kExpectedPayloadSizes[kind];
    return sizes;
}

// The state copies nothing from the records' builder: a test that passes its own size table must
// also build its event by hand, because LaneTestRecord sizes payloads from kExpectedPayloadSizes.
std::shared_ptr<CtpCallbackState> lane_test_state(std::size_t capacity = kCtpLaneCapacity,
                                                  PayloadSizes sizes = lane_test_sizes()) {
    auto state = new_ctp_callback_state(kLaneTestToken, sizes, capacity);
    EXPECT_TRUE(state);
    return std::move(*state);
}

// A record the callback accepts, with a payload buffer of the kind's size.
struct LaneTestRecord {
    CtpBridgeEvent event{};
    std::vector<std::uint8_t> payload;

    // A kind outside 1 to kEventKinds gets a 4-byte payload, which keeps the size table from being
    // indexed out of range and still lets rows such as kind 0 and kind 25 build a record.
    LaneTestRecord(std::int32_t kind, std::int32_t api, std::int32_t request_id = 0) {
        const std::uint32_t size = kind >= 1 && kind <= kEventKinds
                                       ? kExpectedPayloadSizes[static_cast<std::size_t>(kind)]
                                       : 4;
        payload.assign(size, 0);
        // The text of kind 4 starts at byte 4, and the three copied bytes include the terminating
        // NUL. Without it the default kind-4 record would stand on zero bytes alone, with no text
        // to read.
        if (kind == 4) std::memcpy(payload.data() + 4, "ok", 3);
        // The fifth value is the last flag, set to 1, which is why accepted rows expect is_last to
        // be true.
        event = {kLaneTestToken, kind, api, request_id, 1, payload.data(), size, 0};
        // A kind of size 0 is sent with a null pointer, which the callback accepts as long as the
        // declared length is 0 too.
        if (size == 0) event.payload = nullptr;
    }
    // Points the event at the payload's present buffer, in case a change reallocated it. A pointer
    // that a row has set to null stays null, and payload_len is not recomputed, so a row's wrong
    // length survives.
    const CtpBridgeEvent* get() {
        if (!payload.empty() && event.payload != nullptr) event.payload = payload.data();
        return &event;
    }
};

// Success gives an empty string, so one EXPECT_EQ against a key fails both on a missing error and
// on a different one.
std::string health_error_key(const tessaro::Result<void>& result) {
    return result ? "" : *result.error().error_key;
}

TEST(CtpCallback, EachCheckOfARecordFaultsOrQueuesIt) {
    enum class Lane { None, TradeControl, Quote };
    struct Case {
        const char* name;
        // Runs once the record has been built from the row's kind and api, and before get(), so
        // each change spoils or alters one thing in an otherwise complete record.
        std::function<void(LaneTestRecord&)> change;  // applied to a kind-13 trader record
        std::int32_t kind;
        std::int32_t api;
        CtpFault fault;
        Lane lane;
        // The counter after this single event, starting from 0: 1 means the callback counted it as
        // order-affecting. Kind 6 gives 1, while kind 13 gives 0 although both go to the
        // trade_control lane.
        std::uint64_t sequence;
        bool disconnected;
    };
    const auto none = [](LaneTestRecord&) {};
    // Kinds 5 and 6 appear once per API because the API decides whether they are accepted: 5
    // belongs to market data and 6 to the trader, and the wrong pairing is a fault rather than a
    // silent drop.
    const Case cases[] = {
        {"a sound trader response", none, 13, 0, CtpFault::None, Lane::TradeControl, 0, false},
        {"a foreign context", [](LaneTestRecord& r) { r.event.context = 7; }, 13, 0, CtpFault::None,
         Lane::None, 0, false},
        {"api 2", [](LaneTestRecord& r) { r.event.api = 2; }, 13, 0, CtpFault::NativeFailure,
         Lane::None, 0, false},
        {"a negative api", [](LaneTestRecord& r) { r.event.api = -1; }, 13, 0,
         CtpFault::NativeFailure, Lane::None, 0, false},
        {"last 2", [](LaneTestRecord& r) { r.event.last = 2; }, 13, 0, CtpFault::NativeFailure,
         Lane::None, 0, false},
        {"kind 0", none, 0, 0, CtpFault::NativeFailure, Lane::None, 0, false},
        {"kind 25", none, 25, 0, CtpFault::NativeFailure, Lane::None, 0, false},
        {"a wrong size", [](LaneTestRecord& r) { r.event.payload_len = 31; }, 13, 0,
         CtpFault::NativeFailure, Lane::None, 0, false},
        {"a null payload",
         [](LaneTestRecord& r) {
             // The buffer is emptied as well as the pointer, but payload_len keeps the size of
             // kind 13, so the null pointer is what the callback has to refuse.
             r.payload.clear();
             r.event.payload = nullptr;
         },
         13, 0, CtpFault::NativeFailure, Lane::None, 0, false},
        {"kind 1 without a payload", none, 1, 1, CtpFault::None, Lane::TradeControl, 0, false},
        {"kind 5 from the trader API", none, 5, 0, CtpFault::NativeFailure, Lane::None, 0, false},
        {"kind 5 from the market-data API", none, 5, 1, CtpFault::None, Lane::Quote, 0, false},
        {"kind 6 from the market-data API", none, 6, 1, CtpFault::NativeFailure, Lane::None, 0,
         false},
        {"kind 6 from the trader API", none, 6, 0, CtpFault::None, Lane::TradeControl, 1, false},
        {"kind 11 from the trader API", none, 11, 0, CtpFault::NativeFailure, Lane::None, 0, false},
        {"kind 12 from the market-data API", none, 12, 1, CtpFault::None, Lane::TradeControl, 0,
         false},
        {"kind 2 from the market-data API", none, 2, 1, CtpFault::None, Lane::TradeControl, 1,
         true},
        {"kind 9 from either", none, 9, 1, CtpFault::None, Lane::TradeControl, 0, false},
        {"kind 23 counts as order-affecting", none, 23, 0, CtpFault::None, Lane::TradeControl, 1,
         false},
        {"kind-4 text without a NUL",
         [](LaneTestRecord& r) { std::memset(r.payload.data() + 4, 'a', r.payload.size() - 4); }, 4,
         0, CtpFault::NativeFailure, Lane::None, 0, false},
        {"kind-4 text that is not UTF-8",
         [](LaneTestRecord& r) { std::memcpy(r.payload.data() + 4, "\xc3\x28", 3); }, 4, 0,
         CtpFault::NativeFailure, Lane::None, 0, false},
        {"kind-4 text in UTF-8",
         [](LaneTestRecord& r) { std::memcpy(r.payload.data() + 4, "\xe6\x8b\x92", 4); }, 4, 1,
         CtpFault::None, Lane::TradeControl, 0, false},
    };
    for (const Case& c : cases) {
        // Each row needs a new state, because the first fault stays and the counter only grows.
        auto state = lane_test_state();
        LaneTestRecord record(c.kind, c.api, 9);
        c.change(record);
        const CtpBridgeEvent* event = record.get();
        on_ctp_bridge_event(state.get(), event);
        EXPECT_EQ(state->fault(), c.fault) << c.name;
        EXPECT_EQ(state->order_event_sequence(), c.sequence) << c.name;
        EXPECT_EQ(state->disconnected(), c.disconnected) << c.name;
        if (c.fault != CtpFault::None) continue;  // the readers report the fault instead
        // The order of the two reads matters. This one takes from trade_control alone, so whatever
        // the poll below still finds must have come from the quote lane.
        auto taken = take_ctp_trade_control_event(*state);
        ASSERT_TRUE(taken) << c.name;
        EXPECT_EQ(taken->has_value(), c.lane == Lane::TradeControl) << c.name;
        auto polled = poll_ctp_native_event(*state);
        ASSERT_TRUE(polled) << c.name;
        EXPECT_EQ(polled->has_value(), c.lane == Lane::Quote) << c.name;
        // When neither lane held anything this is a default event, which the Lane::None rows do
        // not look at. The conditional yields a temporary, kept alive by the const reference.
        const auto& event_taken = taken->has_value() ? **taken : polled->value_or(CtpNativeEvent{});
        if (c.lane != Lane::None) {
            EXPECT_EQ(event_taken.kind, static_cast<std::uint32_t>(c.kind)) << c.name;
            EXPECT_EQ(event_taken.api, static_cast<std::uint32_t>(c.api)) << c.name;
            EXPECT_EQ(event_taken.request_id, 9) << c.name;
            EXPECT_TRUE(event_taken.is_last) << c.name;
            EXPECT_EQ(event_taken.payload, record.payload) << c.name << ": an owned copy";
        }
    }
}

TEST(CtpCallback, NullPointersAndOversizedRecordsNeverReachALane) {
    auto state = lane_test_state();
    on_ctp_bridge_event(nullptr, nullptr);  // no state: nothing to touch
    EXPECT_EQ(state->fault(), CtpFault::None);
    // With a live state a null event is a fault, unlike the call above, which has no state to
    // record one in.
    on_ctp_bridge_event(state.get(), nullptr);
    EXPECT_EQ(state->fault(), CtpFault::NativeFailure);
    EXPECT_EQ(health_error_key(check_ctp_session_health(*state)), "CT0001.nativeFailure");

    // A bridge whose table declared a kind larger than any record may be is still held to 8,192.
    PayloadSizes sizes = lane_test_sizes();
    // The declared size and the event's length agree, so the comparison with the table passes and
    // only the overall limit is left to refuse the record.
    sizes[3] = kMaxPayloadBytes + 1;
    auto oversized = lane_test_state(kCtpLaneCapacity, sizes);
    std::vector<std::uint8_t> payload(kMaxPayloadBytes + 1);
    const CtpBridgeEvent event{kLaneTestToken, 3, 0, 0, 1, payload.data(), kMaxPayloadBytes + 1, 0};
    on_ctp_bridge_event(oversized.get(), &event);
    EXPECT_EQ(oversized->fault(), CtpFault::NativeFailure);
}

TEST(CtpCallback, TheOrderSequenceNeverWraps) {
    auto state = lane_test_state();
    // Kind 7 counts as order-affecting, so one more event would turn the maximum into 0 and make a
    // later watermark look older. The callback faults instead and leaves the counter where it was.
    CtpCallbackStateTestAccess::set_sequence(*state, std::numeric_limits<std::uint64_t>::max());
    LaneTestRecord record(7, 0);
    on_ctp_bridge_event(state.get(), record.get());
    EXPECT_EQ(state->fault(), CtpFault::NativeFailure);
    EXPECT_EQ(state->order_event_sequence(), std::numeric_limits<std::uint64_t>::max());
}

TEST(CtpEventLanes, AQuoteBurstFillsOnlyItsOwnLane) {
    auto state = lane_test_state();
    // Filling the lane to exactly its capacity must not fault; only the next quote does.
    for (std::size_t i = 0; i < kCtpLaneCapacity; ++i) {
        LaneTestRecord quote(5, 1, static_cast<std::int32_t>(i));
        on_ctp_bridge_event(state.get(), quote.get());
    }
    EXPECT_EQ(state->fault(), CtpFault::None);
    LaneTestRecord extra(5, 1, 5000);
    on_ctp_bridge_event(state.get(), extra.get());
    EXPECT_EQ(state->fault(), CtpFault::CallbackOverflow) << "the 1,025th quote";
    // The callback goes on queueing trade_control events after the fault, up to their own 1,024.
    for (std::size_t i = 0; i < kCtpLaneCapacity; ++i) {
        LaneTestRecord order(6, 0, static_cast<std::int32_t>(i));
        on_ctp_bridge_event(state.get(), order.get());
    }
    // All 1,024 orders were counted although the quote overflow had already set the fault.
    EXPECT_EQ(state->order_event_sequence(), kCtpLaneCapacity);
    // The first fault stays: a malformed record later does not make it a native failure.
    on_ctp_bridge_event(state.get(), nullptr);
    EXPECT_EQ(state->fault(), CtpFault::CallbackOverflow);
    EXPECT_EQ(health_error_key(check_ctp_session_health(*state)), "CT0001.callbackOverflow");
    // The poll reports the fault even though both lanes are full of events: a reader gets nothing
    // more once the state has faulted.
    auto polled = poll_ctp_native_event(*state);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().error_key, "CT0001.callbackOverflow");
}

TEST(CtpEventLanes, ReadersTakeTradeControlFirstAndWatermarkOnlyAnEmptyOne) {
    auto state = lane_test_state();
    LaneTestRecord quote(5, 1, 1);
    on_ctp_bridge_event(state.get(), quote.get());
    // Quotes do not hold the watermark back, and they do not count towards it, so it is 0 here.
    auto watermark = ctp_order_event_watermark(*state);
    ASSERT_TRUE(watermark) << "only quotes queued";
    EXPECT_EQ(*watermark, 0u);

    LaneTestRecord order(6, 0, 2);
    on_ctp_bridge_event(state.get(), order.get());
    // An order event not yet read means the counter is ahead of what the reader has handled, so no
    // watermark is given until that lane is empty.
    auto blocked = ctp_order_event_watermark(*state);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().error_key, "CT0001.reconciliationRequired");

    auto first = poll_ctp_native_event(*state);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->kind, 6u) << "trade_control before the older quote";
    auto none = take_ctp_trade_control_event(*state);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << "the quote lane is left alone";
    auto second = poll_ctp_native_event(*state);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->kind, 5u);
    // Reading an event does not lower the counter: the lane is empty again, and the watermark is
    // the one order event seen so far.
    watermark = ctp_order_event_watermark(*state);
    ASSERT_TRUE(watermark);
    EXPECT_EQ(*watermark, 1u);
}

TEST(CtpEventLanes, ADisconnectOrARetiredSessionNeedsReconciling) {
    {
        auto state = lane_test_state();
        LaneTestRecord disconnect(2, 0);
        on_ctp_bridge_event(state.get(), disconnect.get());
        EXPECT_TRUE(state->disconnected());
        // The two checks differ on purpose here: a disconnect fails the order lane check but
        // leaves the session health check passing.
        EXPECT_EQ(health_error_key(check_ctp_order_lane(*state)), "CT0001.reconciliationRequired");
        EXPECT_TRUE(check_ctp_session_health(*state)) << "a disconnect is no fault";
    }
    auto state = lane_test_state();
    EXPECT_TRUE(check_ctp_order_lane(*state));
    // After this, a record carrying the token the state was created with is treated like one from
    // a foreign context: not queued, not counted and no fault.
    state->retire_session_token();
    LaneTestRecord late(6, 0);  // still carries the issued token
    on_ctp_bridge_event(state.get(), late.get());
    EXPECT_EQ(state->order_event_sequence(), 0u);
    EXPECT_EQ(state->fault(), CtpFault::None);
    auto polled = poll_ctp_native_event(*state);
    ASSERT_TRUE(polled);
    EXPECT_FALSE(*polled);
    // The same check passed before the token was retired, and neither a fault nor a queued event
    // has come in between, so the retirement alone makes it fail.
    EXPECT_EQ(health_error_key(check_ctp_order_lane(*state)), "CT0001.reconciliationRequired");
    EXPECT_EQ(ctp_order_event_watermark(*state).error().error_key, "CT0001.reconciliationRequired");
}

TEST(CtpEventLanes, SettingAsideIntoAFullLaneNamesTheLaneAndItsCapacity) {
    struct Case {
        std::uint32_t kind;
        const char* lane;
    };
    for (const Case& c : {Case{5, "quote"}, Case{13, "trade_control"}}) {
        CtpEventLanes lanes = new_ctp_event_lanes();
        for (std::size_t i = 0; i < kCtpLaneCapacity; ++i) {
            // An empty payload will do, because setting an event aside tests for room in the lane
            // and not for the payload size of the kind.
            ASSERT_TRUE(requeue_ctp_native_event(lanes, CtpNativeEvent{{}, c.kind, 0, 0, true}));
        }
        auto refused = requeue_ctp_native_event(lanes, CtpNativeEvent{{}, c.kind, 0, 0, true});
        ASSERT_FALSE(refused) << c.lane;
        EXPECT_EQ(refused.error().error_key, "CT0001.callbackOverflow");
        const std::vector<ozmira_shared::error::ApiErrorField> fields{{"lane", c.lane},
                                                                      {"capacity", "1024"}};
        EXPECT_EQ(refused.error().error_fields, fields);
        // The refused event is not added, and no queued one is dropped to make room for it.
        EXPECT_EQ(lanes.lane_for(c.kind).size(), kCtpLaneCapacity);
    }
}

TEST(CtpEventLanes, ALaneOfNoCapacityIsRefused) {
    // Creation itself fails, with nativeFailure rather than callbackOverflow, so no state with an
    // unusable lane is ever handed out.
    auto state = new_ctp_callback_state(1, lane_test_sizes(), 0);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().error_key, "CT0001.nativeFailure");
}

}  // namespace
