// The checks of a CQG outright order before anything is sent: every canonical order type,
// open/close and hedge flag to CQG's number or to its "OR2104" refusal, lots, the trader account
// lookup (exact, smallest id first), the first refusal of a new order, the chain key of an order
// status and the reply that ends a session command.
#include "adapters/cqg/services/session/order_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::cqg::services::session {
namespace {

namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::error::ApiError;
using ozmira_shared::error::ApiErrorField;

// A refusal as the checks must build it: "OR2104" with no action, the given message and key, and
// the variant's name as the one field (none for lots).
void expect_order_check_refusal(const ApiError& error, std::string_view message,
                                std::string_view key, std::optional<ApiErrorField> field) {
    EXPECT_EQ(error.error_code, "OR2104");
    EXPECT_EQ(error.error_msg, message);
    EXPECT_EQ(error.error_key, std::optional<std::string>(key));
    EXPECT_EQ(error.error_action, std::nullopt);
    // The optional field becomes a list of one or none, so the comparison also fails when a
    // refusal carries a field that was not expected.
    std::vector<ApiErrorField> fields;
    if (field) fields.push_back(*field);
    EXPECT_EQ(error.error_fields, fields);
}

// One row of the three enum tables below. The value is the raw number of the enumerator, cast in
// the test, so the tables pin the numbering as well as the mapping: moving an enumerator makes its
// row fail.
struct EnumCase {
    std::uint8_t value;
    std::optional<std::uint32_t> cqg;  // none: refused
    std::string_view name;             // the CamelCase name a refusal shows
};

// The first four types map to their own number plus one, so StopLimit, 3, gives 4; the other nine
// are refused. A type added to the enum needs a row here, since the loop sees only what the table
// lists.
TEST(CqgOrderChecks, EveryOrderTypeMapsOrIsRefusedByName) {
    const EnumCase cases[] = {
        {0, 1, "Market"},        {1, 2, "Limit"},        {2, 3, "Stop"},
        {3, 4, "StopLimit"},     {4, {}, "FloatLimit"},  {5, {}, "Others"},
        {6, {}, "TrailingStop"}, {7, {}, "Twap"},        {8, {}, "FakAlgo"},
        {9, {}, "ParkedLimit"},  {10, {}, "ParkedStop"}, {11, {}, "ParkedStopLimit"},
        {12, {}, "Pov"},
    };
    for (const EnumCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = map_cqg_order_type(static_cast<payload::OrderType>(c.value));
        if (c.cqg) {
            ASSERT_TRUE(mapped);
            EXPECT_EQ(*mapped, *c.cqg);
            continue;
        }
        ASSERT_FALSE(mapped);
        // For value 7 the message reads "CQG does not support order type 'Twap' in outright order
        // flow", and the field order_type holds Twap. The key is the same for all refused types,
        // so the name alone tells them apart.
        expect_order_check_refusal(
            mapped.error(),
            "CQG does not support order type '" + std::string(c.name) + "' in outright order flow",
            "OR2104.unsupportedOrderType", ApiErrorField{"order_type", std::string(c.name)});
    }
}

// Different flags may share a number: Close and CloseToday both give 2, Auto and None both give 0.
// The mapping can therefore not be turned back into the flag that was asked for.
TEST(CqgOrderChecks, EveryOpenCloseMapsOrIsRefusedByName) {
    const EnumCase cases[] = {
        {0, 1, "Open"},       {1, 2, "Close"},      {2, 2, "CloseToday"}, {3, 0, "Auto"},
        {4, {}, "OpenClose"}, {5, {}, "CloseOpen"}, {6, 0, "None"},       {7, {}, "AutoOcSplit"},
    };
    for (const EnumCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = map_cqg_open_close(static_cast<payload::CanonicalOpenClose>(c.value));
        // This asks whether a number is present, not whether it is nonzero: Auto and None map to
        // 0, which is an accepted result and not a refusal.
        if (c.cqg) {
            ASSERT_TRUE(mapped);
            EXPECT_EQ(*mapped, *c.cqg);
            continue;
        }
        ASSERT_FALSE(mapped);
        expect_order_check_refusal(mapped.error(),
                                   "CQG does not support open/close flag '" + std::string(c.name) +
                                       "' in outright order flow",
                                   "OR2104.unsupportedOpenClose",
                                   ApiErrorField{"open_close", std::string(c.name)});
    }
}

// These numbers do not follow the order of the enum: Hedge is 1 and gives 3, while Arbitrage is 2
// and gives 2. A cast or a fixed offset in place of the mapping would swap the two without any
// error.
TEST(CqgOrderChecks, EveryHedgeFlagMapsOrIsRefusedByName) {
    const EnumCase cases[] = {
        {0, 1, "Speculate"}, {1, 3, "Hedge"}, {2, 2, "Arbitrage"}, {3, {}, "All"}};
    for (const EnumCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = map_cqg_hedge_flag(static_cast<payload::CanonicalHedgeFlag>(c.value));
        if (c.cqg) {
            ASSERT_TRUE(mapped);
            EXPECT_EQ(*mapped, *c.cqg);
            continue;
        }
        ASSERT_FALSE(mapped);
        expect_order_check_refusal(
            mapped.error(),
            "CQG does not support hedge flag '" + std::string(c.name) + "' in outright order flow",
            "OR2104.unsupportedHedgeFlag", ApiErrorField{"hedge_flag", std::string(c.name)});
    }
}

TEST(CqgOrderChecks, LotsBecomeAWholeQuantityOnlyWhenPositive) {
    // The rows stand on both sides of the limit, 1 and 0, and at both ends of the 32-bit range.
    // The lowest value is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied.
    const struct {
        std::int32_t lots;
        bool accepted;
    } cases[] = {{1, true}, {2147483647, true}, {0, false}, {-5, false}, {-2147483647 - 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lots);
        const auto quantity = validate_cqg_order_lots(c.lots);
        if (!c.accepted) {
            ASSERT_FALSE(quantity);
            expect_order_check_refusal(quantity.error(), "CQG order lots must be positive",
                                       "OR2104.lotsMustBePositive", std::nullopt);
            continue;
        }
        ASSERT_TRUE(quantity);
        // The lots become the significand unchanged, with exponent 0, so 2147483647 lots are sent
        // as exactly that number and no scaling can lose a digit.
        EXPECT_EQ(quantity->significand, std::optional<std::int64_t>(c.lots));
        EXPECT_EQ(quantity->exponent, std::optional<std::int32_t>(0));
    }
}

TEST(CqgOrderChecks, TraderAccountMatchesExactlyAndTheSmallestSubscribedIdWins) {
    // One number under ids 7 and 3, inserted in that order: 3 is chosen. An account under a
    // negative id is not in the trade subscription: it takes no order, and a number under a
    // negative and a positive id goes by the positive one.
    CqgAccountDirectory directory;
    // The directory goes from id to account number, while the lookup goes from number to id.
    // Several ids can therefore hold the same number, and a rule has to choose between them.
    directory.emplace(7, "ACC-1");
    directory.emplace(3, "ACC-1");
    directory.emplace(-4, "acc-2");
    directory.emplace(9, "ACC-3");
    directory.emplace(-2, "ACC-4");
    directory.emplace(5, "ACC-4");
    // Id 0 is the edge of the rule: it can take orders, whereas -4 and -2 are passed over.
    directory.emplace(0, "ACC-5");
    // The text is compared as it stands. A different case, a space before or after it, or only the
    // first part of a number finds nothing. "acc-2" does equal an entry, but that entry has a
    // negative id, so it gets the same refusal as an unknown number.
    const struct {
        std::string_view text;
        std::optional<std::int32_t> id;
    } cases[] = {
        {"ACC-1", 3},  {"acc-2", {}},  {"ACC-3", 9},   {"ACC-4", 5}, {"ACC-5", 0}, {"acc-1", {}},
        {"ACC-2", {}}, {" ACC-1", {}}, {"ACC-1 ", {}}, {"", {}},     {"ACC-", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto resolved = resolve_cqg_trader_account(directory, c.text);
        if (c.id) {
            ASSERT_TRUE(resolved);
            EXPECT_EQ(*resolved, *c.id);
            continue;
        }
        ASSERT_FALSE(resolved);
        expect_order_check_refusal(
            resolved.error(), "CQG trader account '" + std::string(c.text) + "' is not available",
            "OR2104.traderAccountUnavailable",
            ApiErrorField{"trader_account", std::string(c.text)});
    }
    EXPECT_FALSE(resolve_cqg_trader_account(CqgAccountDirectory{}, "ACC-1"));
}

TEST(CqgOrderChecks, ANewOrderReportsOnlyItsFirstRefusal) {
    const CqgAccountDirectory directory = {{12, "ACC-12"}};
    // This order passes all five checks and is the base for the broken ones below, so a refusal
    // there can come only from the fields that were changed.
    payload::NewOutrightOrder good;
    good.trader_account = "ACC-12";
    good.order_type = payload::OrderType::stop_limit;
    good.lots = 3;
    good.open_close = payload::CanonicalOpenClose::close_today;
    good.hedge_flag = payload::CanonicalHedgeFlag::arbitrage;
    const auto checked = check_cqg_new_order(directory, good);
    ASSERT_TRUE(checked);
    webapi::Decimal three;
    three.significand = 3;
    three.exponent = 0;
    // The result holds what the separate checks gave: ACC-12 becomes id 12, stop_limit 4, 3 lots
    // the decimal 3 with exponent 0, close_today 2 and arbitrage 2.
    EXPECT_EQ(checked->account_id, 12);
    EXPECT_EQ(checked->order_type, 4U);
    EXPECT_EQ(checked->quantity.significand, three.significand);
    EXPECT_EQ(checked->quantity.exponent, three.exponent);
    EXPECT_EQ(checked->open_close, 2U);
    EXPECT_EQ(checked->hedge_flag, 2U);

    // Each row breaks every check from one on; the first broken one is the answer.
    const auto broken_from = [&](int first) {
        // The conditions add up. With first = 2 the account and the type stay good while lots,
        // open/close and hedge flag are all broken, so the answer has to be the lots refusal.
        payload::NewOutrightOrder order = good;
        if (first <= 0) order.trader_account = "ACC-13";
        if (first <= 1) order.order_type = payload::OrderType::twap;
        if (first <= 2) order.lots = 0;
        if (first <= 3) order.open_close = payload::CanonicalOpenClose::open_close;
        if (first <= 4) order.hedge_flag = payload::CanonicalHedgeFlag::all;
        return order;
    };
    // The keys stand in the order in which the checks run: account, type, lots, open/close, hedge
    // flag. Changing that order changes which refusal a requester sees when several things are
    // wrong.
    const std::string_view keys[] = {"OR2104.traderAccountUnavailable",
                                     "OR2104.unsupportedOrderType", "OR2104.lotsMustBePositive",
                                     "OR2104.unsupportedOpenClose", "OR2104.unsupportedHedgeFlag"};
    for (int first = 0; first < 5; ++first) {
        SCOPED_TRACE(keys[first]);
        const auto refused = check_cqg_new_order(directory, broken_from(first));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_key, std::optional<std::string>(keys[first]));
    }
}

TEST(CqgOrderChecks, ChainKeyIsTheAccountAndTheTrimmedChainId) {
    // Only the ends of the id are trimmed: "A B" keeps its inner space. An id that is blank after
    // trimming gives no key at all rather than "12345:", which unrelated orders of the account
    // would share. The literal with the no-break space is in two pieces because a hex escape takes
    // in all hex digits after it, and the C of "C-1" is one.
    const struct {
        std::string chain_id;
        std::int32_t account_id;
        std::optional<std::string> key;
    } cases[] = {
        {" 7F2A ", 12345, "12345:7F2A"},
        {"7F2A", -3, "-3:7F2A"},
        {"\xC2\xA0"
         "C-1\t",
         0, "0:C-1"},  // a no-break space and a tab around it
        {"A B", 1, "1:A B"},
        {"", 12345, std::nullopt},
        {" \t\n", 12345, std::nullopt},
        {"\xE3\x80\x80", 12345, std::nullopt},  // an ideographic space alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain_id);
        webapi::OrderStatus status;
        status.chain_order_id = c.chain_id;
        status.account_id = c.account_id;
        EXPECT_EQ(cqg_order_chain_key(status), c.key);
    }
}

// Each call builds an equal error, so one can be moved into the reply and another compared with
// what arrives.
ApiError refusal_for_reply() {
    return ozmira_shared::error::api_error_from_code("OR2104").with_key(
        "OR2104.lotsMustBePositive");
}

TEST(CqgOrderChecks, EveryCommandEndsWithOneReply) {
    namespace async = ozmira_shared::async;
    {
        // Sent, outcome to come as order events: success now, nothing for the runtime to do.
        auto [reply, answer] = async::oneshot<Result<void>>();
        // No result given means success for the requester and false for the caller. The sender is
        // moved in, so the call uses it up and a second reply through it is not possible.
        EXPECT_FALSE(reply_cqg_command_result(std::move(reply), std::nullopt));
        // This does not wait, so the answer has to be there when the call returns. A value in got
        // says that a reply came; the Result inside it says whether the command succeeded.
        auto got = answer.try_recv();
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got);
    }
    // The flag is handed back as it came, even beside an error: it says nothing about success, and
    // the requester's answer is the same for both values.
    for (const bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        auto [reply, answer] = async::oneshot<Result<void>>();
        EXPECT_EQ(reply_cqg_command_result(std::move(reply),
                                           std::pair(flag, Result<void>(Err(refusal_for_reply())))),
                  flag);
        auto got = answer.try_recv();
        ASSERT_TRUE(got);
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error(), refusal_for_reply());
    }
    {
        auto [reply, answer] = async::oneshot<Result<void>>();
        EXPECT_TRUE(reply_cqg_command_result(std::move(reply), std::pair(true, Result<void>(Ok))));
        auto got = answer.try_recv();
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got);
    }
    {
        // The requester has gone: the result is dropped and the flag still returned.
        auto [reply, answer] = async::oneshot<Result<void>>();
        // Closing the receiving end first makes the send inside the call fail; that must neither
        // throw nor change the flag.
        answer.close();
        EXPECT_TRUE(reply_cqg_command_result(
            std::move(reply), std::pair(true, Result<void>(Err(refusal_for_reply())))));
        // A default-made reply has no requester behind it. The call has to accept it too and give
        // the same false as any call without a result.
        EXPECT_FALSE(reply_cqg_command_result(CqgCommandReply{}, std::nullopt));
    }
}

}  // namespace
}  // namespace tessaro::adapters::cqg::services::session
