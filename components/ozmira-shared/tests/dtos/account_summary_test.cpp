// The account summary the desktop program sends to the front end: every member written, figures
// that are absent or not finite as null, the revision as a plain unsigned number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"

namespace ozmira_shared::dtos::accounts {
namespace {

namespace codec = ozmira_shared::codec;

TEST(AccountSummary, WrittenWholeAsTextAndAsAValueTree) {
    AccountSummarySnapshot empty;
    empty.revision = 4294967295U;
    EXPECT_EQ(*codec::write_text(empty), R"({"revision":4294967295,"rows":[]})");

    AccountSummarySnapshot summary;
    summary.revision = 7;
    AccountRow row{"ctp", "c1", "Desk 1", {}};
    row.account.account_id = "A1";
    row.account.status = domain::accounts::AccountDataStatus::ready;
    row.account.values.balance = 5;
    row.account.values.equity = std::numeric_limits<double>::quiet_NaN();
    summary.rows = {row};
    const std::string text = *codec::write_text(summary);
    EXPECT_EQ(
        text.rfind(
            R"({"revision":7,"rows":[{"adapter_type":"ctp","connection_id":"c1","connection_name":"Desk 1","account":)",
            0),
        0U)
        << text;
    EXPECT_NE(text.find(R"("values":{"balance":5.0,"equity":null,"cash":null,)"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("currency":null,)"), std::string::npos);
    EXPECT_NE(text.find(R"("received_at_ms":null,"removed":false})"), std::string::npos);

    const codec::Value tree = *codec::to_value(summary);
    ASSERT_TRUE(tree.find("revision"));
    EXPECT_EQ(codec::value_text(*tree.find("revision")), "7");
}

}  // namespace
}  // namespace ozmira_shared::dtos::accounts
