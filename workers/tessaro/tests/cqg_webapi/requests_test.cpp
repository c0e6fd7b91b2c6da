// The requests the worker sends, byte for byte: information requests (accounts, symbol
// resolution, contract metadata and an empty sub-request), the two trade subscriptions with their
// packed account list, and the price, depth and unsubscription batches of market data. The
// contents are those the worker's session puts in each request.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::frame;
using test_frames::hex;

// The argument changes only what stands inside accounts_request; the sub-request itself is present
// either way.
InformationRequest accounts_request(std::optional<bool> field_1) {
    InformationRequest r;
    r.id = 1;
    // emplace() makes the sub-request present before field_1 is copied in, so std::nullopt gives a
    // present but empty message (1A 00), while false gives one that holds an explicit zero (1A 02
    // 08 00).
    r.accounts_request.emplace().field_1 = field_1;
    return r;
}

InformationRequest symbol_resolution(std::uint32_t id, std::string symbol) {
    InformationRequest r;
    r.id = id;
    SymbolResolutionRequest& s = r.symbol_resolution_request.emplace();
    s.symbol = std::move(symbol);
    s.field_2 = "F";
    return r;
}

// The worker's first trade subscription: orders and positions of the given accounts.
TradeSubscription first_subscription(std::uint32_t id, std::vector<std::uint32_t> accounts) {
    TradeSubscription t;
    t.id = id;
    t.subscription_scopes = {1};
    t.field_3 = 1;
    t.account_ids = std::move(accounts);
    t.subscribe = true;
    // Set to false, not left unset: an explicit false travels as 48 00, whereas
    // summary_subscription leaves the field alone and its bytes carry no key 48.
    t.field_9 = false;
    return t;
}

// The second: account summaries, asking for the values the account feed reads.
TradeSubscription summary_subscription(std::uint32_t id, std::vector<std::uint32_t> accounts) {
    TradeSubscription t;
    t.id = id;
    t.subscription_scopes = {4};
    t.field_3 = 1;
    t.account_ids = std::move(accounts);
    t.subscribe = true;
    // These are field numbers of the account summary status. The test in
    // subscription_status_test.cpp sends values back under the same numbers, so a change to this
    // list belongs there too.
    t.account_summary_parameters.emplace().requested_fields = {4, 6, 7, 8, 9, 13, 15, 16, 17};
    return t;
}

// One builder serves subscribing and unsubscribing: the level alone tells them apart, and level 0
// is the unsubscription. The request_id is the caller's and differs for each entry of a batch.
MarketDataSubscription market_data(std::uint32_t contract, std::uint32_t level,
                                   std::uint32_t request_id) {
    MarketDataSubscription s;
    s.contract_id = contract;
    s.level = level;
    s.field_3 = false;
    s.field_5 = true;
    s.include_market_state = true;
    s.request_id = request_id;
    // Only the depth level carries this field. Its value 0 is still written, as 88 01 00, so
    // setting it for other levels would add three bytes to the price and unsubscription frames.
    if (level == 4) s.dom_subscription_type = 0;
    return s;
}

// One row is used in both directions: message must encode to bytes, and those bytes must decode to
// message again.
struct RequestCase {
    const char* name;
    ClientMsg message;
    Bytes bytes;
};

std::vector<RequestCase> request_cases() {
    std::vector<RequestCase> cases;
    {
        ClientMsg m;
        m.information_requests.push_back(accounts_request(false));
        // The row takes a copy of m, so replacing the front request afterwards for the second row
        // leaves this one as it was.
        cases.push_back(
            {"the accounts request", m, frame({0x0A, 0x06, 0x08, 0x01, 0x1A, 0x02, 0x08, 0x00})});
        m.information_requests.front() = accounts_request(std::nullopt);
        cases.push_back(
            {"accounts_request without field_1", m, frame({0x0A, 0x04, 0x08, 0x01, 0x1A, 0x00})});
    }
    {
        ClientMsg m;
        InformationRequest& r = m.information_requests.emplace_back();
        r.id = 7;
        // Presence is the whole content here: without emplace() the request would carry its id and
        // nothing that says what is asked. The empty message is written as key 2A and length 0.
        r.last_statement_balances_request.emplace();
        cases.push_back({"an empty sub-request is the request", m,
                         frame({0x0A, 0x04, 0x08, 0x07, 0x2A, 0x00})});
    }
    {
        ClientMsg m;
        InformationRequest& r = m.information_requests.emplace_back();
        r.id = 2;
        r.contract_metadata_request.emplace();
        // Field 25 with a length-delimited payload has the key 25 * 8 + 2 = 202, which no longer
        // fits seven bits and becomes CA 01. The contract id goes out as 08 00 even though nothing
        // set it.
        cases.push_back({"contract metadata of contract 0: two-byte key, the id written", m,
                         frame({0x0A, 0x07, 0x08, 0x02, 0xCA, 0x01, 0x02, 0x08, 0x00})});
    }
    {
        ClientMsg m;
        InformationRequest& r = m.information_requests.emplace_back();
        r.id = 4;
        r.instrument_definition_request.emplace();
        // Key 9A 02 is 26 + 2 * 128 = 282, field 35 with a length. Unlike the metadata request,
        // nothing is written inside it.
        cases.push_back({"an empty instrument definition request", m,
                         frame({0x0A, 0x05, 0x08, 0x04, 0x9A, 0x02, 0x00})});
    }
    {
        ClientMsg m;
        m.information_requests = {symbol_resolution(10, "ZC"), symbol_resolution(11, "ES"),
                                  symbol_resolution(12, "CL")};
        // Each element of the list repeats key 0A with its own length, in vector order. The length
        // 0B counts two bytes of id, two of key and length for field 4, and the seven bytes
        // within.
        cases.push_back(
            {"three symbol resolutions in one envelope", m,
             frame({0x0A, 0x0B, 0x08, 0x0A, 0x22, 0x07, 0x0A, 0x02, "ZC", 0x12, 0x01, "F",
                    0x0A, 0x0B, 0x08, 0x0B, 0x22, 0x07, 0x0A, 0x02, "ES", 0x12, 0x01, "F",
                    0x0A, 0x0B, 0x08, 0x0C, 0x22, 0x07, 0x0A, 0x02, "CL", 0x12, 0x01, "F"})});
    }
    {
        ClientMsg m;
        m.trade_subscriptions.push_back(first_subscription(1, {}));
        // An empty packed list leaves out its key 22 altogether instead of writing a zero length,
        // so the frame goes from 18 01 straight to 38 01.
        cases.push_back(
            {"no account: account_ids not written", m,
             frame({0x12, 0x0A, 0x08, 0x01, 0x10, 0x01, 0x18, 0x01, 0x38, 0x01, 0x48, 0x00})});
    }
    {
        ClientMsg m;
        m.trade_subscriptions = {first_subscription(2, {1, 300}), summary_subscription(3, {5})};
        // Accounts 1 and 300 share one key 22 and a length of 3, since 300 takes two bytes: AC 02
        // is 44 + 2 * 128. The nine requested fields each repeat the key 08, which makes the 18
        // bytes (0x12) inside field 17.
        cases.push_back(
            {"the two trade subscriptions: packed accounts, unpacked requested fields", m,
             frame({0x12, 0x0F, 0x08, 0x02, 0x10, 0x01, 0x18, 0x01, 0x22, 0x03, 0x01, 0xAC,
                    0x02, 0x38, 0x01, 0x48, 0x00,  //
                    0x12, 0x20, 0x08, 0x03, 0x10, 0x04, 0x18, 0x01, 0x22, 0x01, 0x05, 0x38,
                    0x01, 0x8A, 0x01, 0x12, 0x08, 0x04, 0x08, 0x06, 0x08, 0x07, 0x08, 0x08,
                    0x08, 0x09, 0x08, 0x0D, 0x08, 0x0F, 0x08, 0x10, 0x08, 0x11})});
    }
    {
        ClientMsg m;
        m.market_data_subscriptions = {market_data(5, 3, 20), market_data(6, 3, 21)};
        cases.push_back({"a price batch", m, frame({0x22, 0x0C, 0x08, 0x05, 0x10, 0x03, 0x18,
                                                    0x00, 0x28, 0x01, 0x68, 0x01, 0x70, 0x14,  //
                                                    0x22, 0x0C, 0x08, 0x06, 0x10, 0x03, 0x18,
                                                    0x00, 0x28, 0x01, 0x68, 0x01, 0x70, 0x15})});
    }
    {
        ClientMsg m;
        m.market_data_subscriptions = {market_data(5, 4, 22)};
        // The three bytes 88 01 00 at the end raise the length from 0C, as in the price batch, to
        // 0F.
        cases.push_back({"a depth batch with dom_subscription_type 0", m,
                         frame({0x22, 0x0F, 0x08, 0x05, 0x10, 0x04, 0x18, 0x00, 0x28, 0x01, 0x68,
                                0x01, 0x70, 0x16, 0x88, 0x01, 0x00})});
    }
    {
        ClientMsg m;
        m.market_data_subscriptions = {market_data(5, 0, 23)};
        // Level 0 must appear as 10 00; dropping it as a default would leave the frame without the
        // value that marks it as an unsubscription.
        cases.push_back({"an unsubscription", m,
                         frame({0x22, 0x0C, 0x08, 0x05, 0x10, 0x00, 0x18, 0x00, 0x28, 0x01, 0x68,
                                0x01, 0x70, 0x17})});
    }
    return cases;
}

TEST(CqgWebapiRequests, RequestsEncodeByteForByte) {
    for (const RequestCase& c : request_cases()) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_TRUE(encode_cqg_client_msg(c.message, out));
        // Comparing hex text instead of raw vectors makes a failure print readable bytes.
        EXPECT_EQ(hex(out), hex(c.bytes));
        // The server's side reads back the same request.
        const auto read = decode_cqg_client_msg(out);
        ASSERT_TRUE(read) << read.error().render();
        // Equality here also covers presence: a false that came back as an unset field would
        // differ from the message that was sent.
        EXPECT_EQ(*read, c.message);
    }
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
