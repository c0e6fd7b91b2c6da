// The market side's pump and routing over real callback lanes and a real nats-server: what is
// published (price, then depth, in native order), what waits, what is dropped and what ends the
// session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/ctp_depth_records.hpp"
#include "../support/ctp_instrument_records.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/clock.hpp"

namespace ctp_market_publication_test {
namespace async = ozmira_shared::async;
namespace ctp = tessaro::adapters::ctp;
namespace marketdata = ctp::services::marketdata;
namespace records = tessaro_test::ctp_records;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_client::NatsSubscription;
using tessaro_test::NatsFixture;
using namespace std::chrono_literals;

// The lanes are opened under this token, and deliver reads it back from the callback state, so the
// events a test sends carry the token of their own session.
constexpr std::uint64_t kPublicationToken = 41;

// Contract 0 is "ag2501" and contract 11 "ag2512". From 12 on the digits simply run on ("ag2513")
// while key_of turns to 2026, so the name and the key of a contract agree only through the
// catalogue entry that silver_market makes for it.
std::string contract_of(int n) {
    return "ag" + std::to_string(2501 + n);
}

// The key of silver contract `n`: "SHFE\ag\2025MM" for n = 0..11, on into 2026 and later.
std::string key_of(int n) {
    // For n = 13 the year is 2025 + 13 / 12 = 2026 and the month 13 % 12 + 1 = 2, which is padded
    // to give "SHFE\ag\202602". silver_market repeats this arithmetic for the record's fields, so
    // change both together.
    const int year = 2025 + n / 12;
    const int month = n % 12 + 1;
    return "SHFE\\ag\\" + std::to_string(year) + (month < 10 ? "0" : "") + std::to_string(month);
}

// A market state whose catalogue lists `contracts` silver contracts, the first `subscribed` of them
// with a native subscription.
marketdata::CtpMarketState silver_market(int contracts, int subscribed) {
    marketdata::CtpMarketState market;
    // The entries pass through the real decoder and the real insert, so the catalogue has the form
    // that routing reads. EXPECT is used because gtest's ASSERT macros need a function that
    // returns void.
    for (int n = 0; n < contracts; ++n) {
        records::InstrumentFields fields;
        fields.instrument = contract_of(n);
        fields.year = 2025 + n / 12;
        fields.month = n % 12 + 1;
        auto entry = ctp::domain::marketdata::decode_ctp_instrument_record(
            records::instrument_record(fields));
        // Two layers are checked: that the record decoded without an error, and that the decoding
        // gave an entry at all.
        EXPECT_TRUE(entry && *entry);
        EXPECT_TRUE(ctp::domain::marketdata::insert_ctp_catalogue_entry(market.catalogue,
                                                                        std::move(**entry)));
        // The key goes straight into the native set with no call to a front, which is enough for
        // routing to treat the contract as subscribed.
        if (n < subscribed) market.native_subscriptions.insert(key_of(n));
    }
    market.catalogue_loaded = true;
    return market;
}

// Real lanes of `capacity` events each.
std::shared_ptr<ctp::native::CtpCallbackState> lanes_of(std::size_t capacity) {
    auto state = ctp::native::new_ctp_callback_state(kPublicationToken,
                                                     ctp::native::kExpectedPayloadSizes, capacity);
    EXPECT_TRUE(state);
    return *state;
}

// Sends one event in by the callback entry, so it is queued in a lane and waits for a drain. Here
// `api` 1 stands for the market-data front and 0 for the trader front. The event only points at
// the caller's bytes, and an empty payload goes as a null pointer with size 0.
void deliver(ctp::native::CtpCallbackState& callbacks, std::int32_t kind, std::int32_t api,
             const std::vector<std::uint8_t>& payload) {
    const ctp::native::CtpBridgeEvent event{callbacks.session_token(),
                                            kind,
                                            api,
                                            0,
                                            1,
                                            payload.empty() ? nullptr : payload.data(),
                                            static_cast<std::uint32_t>(payload.size()),
                                            0};
    callbacks.on_event(&event);
}

// The depth record of contract `n` at 09:30:00 plus `ms` milliseconds.
std::vector<std::uint8_t> depth_of(int n, std::int32_t ms = 0) {
    // With ms = 1999 the record reads "09:30:01" and 999 milliseconds. The minute is fixed, so
    // `ms` must stay below 60,000 for the times to keep rising.
    records::DepthFields fields;
    fields.instrument = contract_of(n);
    fields.update_time =
        "09:30:" + std::string(ms / 1000 < 10 ? "0" : "") + std::to_string(ms / 1000 % 60);
    fields.millisec = ms % 1000;
    return records::depth_record(fields);
}

// Builds the event that routing takes, with no callback state in between. Tests that call
// route_ctp_native_event directly use it, so no lane capacity or drain limit plays a part in their
// results.
ctp::native::CtpNativeEvent native_event(std::uint32_t kind, std::vector<std::uint8_t> payload,
                                         std::uint32_t api = 1) {
    ctp::native::CtpNativeEvent event;
    event.kind = kind;
    event.api = api;
    event.payload = std::move(payload);
    event.is_last = true;
    return event;
}

// The outlet is built from the three members above it, and members are initialised in the order
// they are declared, so `nats`, `identity` and `deferred` must stay before it. Routing puts order
// events into this same `deferred`, which is why a test can count them and clear it as the order
// session would.
struct PublicationFixture {
    NatsFixture nats;
    tessaro::WorkerIdentity identity = *tessaro::build_worker_identity("ctp", "c1");
    std::vector<ctp::native::CtpNativeEvent> deferred;
    marketdata::CtpMarketOutlet outlet{nats.client(), identity, deferred, std::nullopt};
    // Both subjects on one subscription, so the wire order between them shows.
    NatsSubscription wire = *nats.client().subscribe("broker.ctp.c1.*.price.evt");

    // The flush makes sure the server knows the subscription before a test publishes. Core NATS
    // keeps nothing for a subscriber that arrives later.
    PublicationFixture() { EXPECT_TRUE(nats.client().flush(2s)); }

    // The messages that arrived, until none came for `quiet`.
    std::vector<NatsMessage> received(std::size_t at_least,
                                      std::chrono::milliseconds quiet = 300ms) {
        std::vector<NatsMessage> got;
        for (;;) {
            // Each message still owed may take up to 10 s, so a slow machine does not fail a test.
            // Past `at_least` only the quiet time is waited, and surplus messages are returned
            // too, so a size check also catches one message too many. With `at_least` 0 the call
            // shows that nothing came.
            const auto limit = got.size() < at_least ? 10s : quiet;
            auto next = nats.runtime().block_on(async::timeout(limit, wire.next()));
            // A time limit that ran out, a failed read and an ended subscription all stop the
            // collecting. The caller then gets fewer messages than it asked for and its size check
            // fails, instead of the test hanging.
            if (!next || !*next || !**next) return got;
            got.push_back(std::move(***next));
        }
    }
};

// The depth subject differs from this one in a single token, the one the fixture's wildcard
// covers, so in these tests a message that is not a price is a depth message.
bool is_price(const NatsMessage& message) {
    return message.subject == "broker.ctp.c1.mktdata.price.evt";
}

// Finds the member by text search and gives the key as key_of writes it. A message without the
// member gives "", which equals no key.
std::string contract_in(const NatsMessage& message) {
    const std::string member = R"("contract_id":")";
    const auto at = message.payload.find(member);
    if (at == std::string::npos) return "";
    const auto start = at + member.size();
    std::string text = message.payload.substr(start, message.payload.find('"', start) - start);
    std::string key;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // JSON doubles each backslash, so "SHFE\\ag\\202501" on the wire must become
        // "SHFE\ag\202501". The first of a pair is skipped and the second is added.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
        key += text[i];
    }
    return key;
}

// An error without a key gives "", which matches neither "ok" nor an expected key, so it cannot
// pass unnoticed.
std::string route_key(const tessaro::Result<void>& routed) {
    return routed ? "ok" : routed.error().error_key.value_or("");
}

TEST(CtpMarketPublication, OneRunPublishesAtMost1024PairsPriceBeforeDepth) {
    PublicationFixture f;
    auto market = silver_market(1, 1);
    auto callbacks = lanes_of(4096);
    // The times run from 0 to 1999 ms and never go back, so the time gate drops none of the
    // records, and a lane of 4096 holds them all. Whatever is missing after the first run was held
    // back by the limit of a run.
    for (int i = 0; i < 2000; ++i) deliver(*callbacks, 5, 1, depth_of(0, i));

    ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    // 1024 records make 2048 messages. A run without the limit would send 4000, and the surplus
    // would show in the size.
    auto first = f.received(2048);
    ASSERT_EQ(first.size(), 2048u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Even positions hold a price and odd ones the depth of the same record.
        EXPECT_EQ(is_price(first[i]), i % 2 == 0) << i;
        EXPECT_EQ(contract_in(first[i]), key_of(0)) << i;
    }
    EXPECT_NE(first[0].payload.find(R"("timestamp":"2025-01-02T09:30:00+08:00")"),
              std::string::npos)
        << first[0].payload;
    EXPECT_NE(first[1].payload.find(R"("bid_dom":[{"v":1,"p":5000.0})"), std::string::npos)
        << first[1].payload;

    ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    // 2000 - 1024 = 976 records are left, which the second run publishes as 1952 messages.
    constexpr std::size_t kLeft = 2000 - 1024;
    EXPECT_EQ(f.received(2 * kLeft).size(), 2 * kLeft);
}

TEST(CtpMarketPublication, ASetAsideOrderEventHoldsEveryDepthRecordBack) {
    PublicationFixture f;
    auto market = silver_market(1, 1);
    auto callbacks = lanes_of(64);
    deliver(*callbacks, 5, 1, depth_of(0, 0));
    deliver(*callbacks, 5, 1, depth_of(0, 1));
    // The order event is delivered after both depth records and still holds them back, so its
    // arrival time does not matter. What counts is that it waits in `deferred` when the run comes
    // to the depth.
    deliver(*callbacks, 6, 0, std::vector<std::uint8_t>(224));

    ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    EXPECT_EQ(f.deferred.size(), 1u);
    EXPECT_TRUE(f.received(0).empty()) << "no depth passes an order event that waits";
    // Delivered later, a further order event still goes aside while the depth waits.
    deliver(*callbacks, 7, 0, std::vector<std::uint8_t>(208));
    ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    EXPECT_EQ(f.deferred.size(), 2u);
    EXPECT_TRUE(f.received(0).empty());

    // Once the order session took them, the depth goes out in its order.
    f.deferred.clear();
    // The held records were neither lost nor published twice: two records give exactly four
    // messages.
    ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    EXPECT_EQ(f.received(4).size(), 4u);
}

TEST(CtpMarketPublication, TheRoutingOfEachKind) {
    PublicationFixture f;
    // Contract 0 is subscribed and contract 1 is only in the catalogue, which keeps "not
    // subscribed" apart from "not in the catalogue", the case of au2502.
    auto market = silver_market(2, 1);
    records::DepthFields unknown;
    unknown.instrument = "au2502";
    struct Case {
        const char* name;
        ctp::native::CtpNativeEvent event;
        const char* key;
        std::size_t deferred;
        std::size_t published;
    };
    // The cases share one market state and run in order, and the last three need that: 500 ms is
    // published, 500 ms again is published too, and 499 ms is dropped, so the gate refuses only a
    // time older than the last one. The sizes 327 and 329 lie one byte either side of 328, so a
    // record that is too long is refused like one that is too short.
    const std::vector<Case> cases = {
        {"a front disconnection", native_event(2, std::vector<std::uint8_t>(4)),
         "CT0001.reconciliationRequired", 0, 0},
        {"a heartbeat warning of the trader front",
         native_event(3, std::vector<std::uint8_t>(4), 0), "CT0001.reconciliationRequired", 0, 0},
        {"an error answer", native_event(4, std::vector<std::uint8_t>(248)),
         "CT0001.reconciliationRequired", 0, 0},
        {"an order event", native_event(6, std::vector<std::uint8_t>(224), 0), "ok", 1, 0},
        {"an instrument status", native_event(19, std::vector<std::uint8_t>(72), 0), "ok", 1, 0},
        {"a login answer", native_event(9, std::vector<std::uint8_t>(36)), "ok", 0, 0},
        {"a kind past the table", native_event(30, {}), "ok", 0, 0},
        {"327 bytes of depth", native_event(5, std::vector<std::uint8_t>(327)),
         "CT0001.nativeIncompatible", 0, 0},
        {"329 bytes of depth", native_event(5, std::vector<std::uint8_t>(329)),
         "CT0001.nativeIncompatible", 0, 0},
        {"an instrument the catalogue lacks", native_event(5, records::depth_record(unknown)), "ok",
         0, 0},
        {"a catalogued contract not subscribed", native_event(5, depth_of(1)), "ok", 0, 0},
        {"a subscribed contract", native_event(5, depth_of(0, 500)), "ok", 0, 2},
        {"the same time again", native_event(5, depth_of(0, 500)), "ok", 0, 2},
        {"an older time", native_event(5, depth_of(0, 499)), "ok", 0, 0},
    };
    for (const Case& c : cases) {
        // Emptied before each case, so that the count below belongs to this case alone.
        f.deferred.clear();
        EXPECT_EQ(route_key(marketdata::route_ctp_native_event(c.event, market, f.outlet)), c.key)
            << c.name;
        EXPECT_EQ(f.deferred.size(), c.deferred) << c.name;
        EXPECT_EQ(f.received(c.published, 150ms).size(), c.published) << c.name;
    }
    // Nothing ever reached the gate for a contract that is not subscribed.
    EXPECT_FALSE(market.tick_times.contains(key_of(1)));
}

TEST(CtpMarketPublication, The1025thWaitingOrderEventOverflows) {
    PublicationFixture f;
    auto market = silver_market(1, 1);
    // The events are routed directly, because a drain stops taking order events once 1,024 wait
    // and would never reach the refusal.
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(marketdata::route_ctp_native_event(
            native_event(7, std::vector<std::uint8_t>(208), 0), market, f.outlet));
    // The event that goes over is of another kind than the 1,024 before it, so the limit counts
    // all waiting order events together. The refused one is not added, and the size stays at
    // 1,024.
    EXPECT_EQ(route_key(marketdata::route_ctp_native_event(
                  native_event(23, std::vector<std::uint8_t>(96), 0), market, f.outlet)),
              "CT0001.callbackOverflow");
    EXPECT_EQ(f.deferred.size(), 1024u);
}

TEST(CtpMarketPublication, ABurstOfOrderEventsWaitsInTheLaneOnceTheOrderSessionHasItsFill) {
    // 1,500 instrument statuses, as a front sends one for each product at a session's open: two
    // drains before the order session routes take 1,024 and leave the rest queued, not refused.
    PublicationFixture f;
    auto market = silver_market(1, 1);
    auto callbacks = lanes_of(2048);
    for (int i = 0; i < 1500; ++i) deliver(*callbacks, 23, 0, std::vector<std::uint8_t>(96));
    ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    // The second drain finds `deferred` full. It must succeed and take nothing, where routing one
    // more event directly would end in an overflow.
    ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    EXPECT_EQ(f.deferred.size(), 1024u);
    f.deferred.clear();  // the order session took them
    ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    // 1500 - 1024 = 476.
    EXPECT_EQ(f.deferred.size(), 476u) << "the rest, in the next pass";
}

TEST(CtpMarketPublication, AnOverflowedLaneFailsTheNextTakeThoughEventsWait) {
    PublicationFixture f;
    auto market = silver_market(1, 1);
    // Two events fill the lane and the third finds no room. The overflow is reported ahead of the
    // two that were queued, so not even those are published.
    auto callbacks = lanes_of(2);
    for (int i = 0; i < 3; ++i) deliver(*callbacks, 5, 1, depth_of(0, i));
    EXPECT_EQ(route_key(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet)),
              "CT0001.callbackOverflow");
    EXPECT_TRUE(f.received(0).empty());
}

TEST(CtpMarketPublication, TheWireKeepsNativeOrderOverManyContracts) {
    PublicationFixture f;
    constexpr int kContracts = 50;
    constexpr int kRecords = 10'000;
    constexpr std::size_t kMessages = std::size_t{2} * kRecords;
    auto market = silver_market(kContracts, kContracts);
    auto callbacks = lanes_of(kRecords);
    std::vector<std::string> native_order;
    for (int i = 0; i < kRecords; ++i) {
        // 7 and 50 share no factor, so each 50 records in a row visit every contract once, in the
        // order 0, 7, 14 and so on. This is not the order of the keys, so a publisher that sorted
        // or grouped by contract would fail.
        const int n = (i * 7) % kContracts;
        // The time rises by 1 ms after each full round of contracts, so no contract ever sees an
        // older time and the gate lets all 10,000 records through.
        deliver(*callbacks, 5, 1, depth_of(n, i / kContracts));
        native_order.push_back(key_of(n));
    }
    // One run takes at most 1,024 records, so ten runs cover 10,240 and are enough for 10,000.
    for (int run = 0; run < 10; ++run)
        ASSERT_TRUE(marketdata::drain_ctp_native_events(market, *callbacks, f.outlet));
    const auto wire = f.received(kMessages);
    ASSERT_EQ(wire.size(), kMessages);
    // Record i owns the messages 2i and 2i + 1. ASSERT stops at the first one out of place, since
    // one shift would otherwise fail for thousands of records.
    for (std::size_t i = 0; i < native_order.size(); ++i) {
        ASSERT_TRUE(is_price(wire[2 * i])) << i;
        ASSERT_FALSE(is_price(wire[2 * i + 1])) << i;
        ASSERT_EQ(contract_in(wire[2 * i]), native_order[i]) << i;
        ASSERT_EQ(contract_in(wire[2 * i + 1]), native_order[i]) << i;
    }
}

TEST(CtpMarketPublication, SubscriptionKeysComeSorted) {
    // The keys are given out of order on purpose. The result must be a plain sorted list, and the
    // set must still hold its three keys afterwards.
    const std::set<std::string, std::less<>> keys = {"b", "a", "c"};
    EXPECT_EQ(marketdata::collect_subscription_keys(keys),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(keys.size(), 3u);
}

}  // namespace ctp_market_publication_test
