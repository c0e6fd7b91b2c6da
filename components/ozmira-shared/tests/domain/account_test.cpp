/*
 * Checks the JSON form of an account's figures and of the account record around them, in both
 * directions. The texts written for empty figures are compared with one shared constant, which the
 * last test also patches to build its expected output. Reading is driven by a table of small
 * documents, each with a flag for success and a fragment of the refusal. Throughout, a figure that
 * is not known must stay apart from zero, and null is how that is written.
 */
#include "ozmira_shared/domain/accounts/account.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ozmira_shared/codec/api.hpp"

namespace {
namespace codec = ozmira_shared::codec;
using namespace ozmira_shared::domain::accounts;

// The figures in the order they are written, each as null. The last test replaces the first null
// in this text and takes it to be the balance, so balance must stay in front.
constexpr const char* kEmptyValues =
    R"({"balance":null,"equity":null,"cash":null,"used_margin":null,"position_margin":null,"total_margin":null,)"
    R"("purchasing_power":null,"cash_excess":null,"reported_closed_pl":null,"realized_pl":null,"unrealized_pl":null,)"
    R"("futures_ote":null,"options_unrealized_pl":null,"commission":null})";

TEST(AccountValues, AbsentFiguresAreWrittenAsNullAndReadBackAsAbsentNotZero) {
    const std::string text = *codec::write_text(AccountValues{});
    EXPECT_EQ(text, kEmptyValues);
    auto back = codec::read_text<AccountValues>(text);
    ASSERT_TRUE(back);
    // Comparing with a fresh value proves that null reads as absent. A reader that turned null
    // into 0 would fail here.
    EXPECT_EQ(*back, AccountValues{});
}

TEST(AccountValues, NonFiniteFiguresAreWrittenAsNull) {
    AccountValues values;
    // JSON has no NaN or infinity, so both become null and can no longer be told from an absent
    // figure. The equity of 5 shows that a finite neighbour is unaffected.
    values.balance = std::numeric_limits<double>::quiet_NaN();
    values.cash = std::numeric_limits<double>::infinity();
    values.equity = 5;
    const std::string text = *codec::write_text(values);
    EXPECT_NE(text.find(R"("balance":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("cash":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("equity":5.0)"), std::string::npos) << "a whole figure keeps its .0";
}

TEST(AccountRecord, ReadsTheObjectAndArrayForms) {
    struct Case {
        const char* name;
        const char* text;
        bool reads;
        const char* error_part;
    };
    // The array form has six places in the order account_id, currency, values, status,
    // received_at_ms, removed. The object form may leave out currency and received_at_ms, but an
    // array needs a null in their place. When several members are missing, the order of the fields
    // decides which one is named, not the order in the text.
    const Case cases[] = {
        {"currency and timestamp may be missing",
         R"({"account_id":"A1","values":{},"status":"ready","removed":false})", true, ""},
        {"unknown members are skipped, nested ones too",
         R"({"account_id":"A1","x":{"y":[1,{"z":null}]},"values":{},"status":"ready","removed":true})",
         true, ""},
        {"removed is required", R"({"account_id":"A1","values":{},"status":"ready"})", false,
         "missing field `removed`"},
        {"status is case-sensitive",
         R"({"account_id":"A1","values":{},"status":"Ready","removed":false})", false,
         "unknown variant `Ready`"},
        {"status in its object form",
         R"({"account_id":"A1","values":{},"status":{"ready":null},"removed":false})", true, ""},
        {"a figure given as text fails",
         R"({"account_id":"A1","values":{"cash":"1"},"status":"ready","removed":false})", false,
         "invalid type"},
        {"six elements with nulls", R"(["A1",null,{},"no_data",null,false])", true, ""},
        {"five elements are too few", R"(["A1",null,{},"no_data",null])", false,
         "invalid length 5, expected struct AccountRecord with 6 elements"},
        {"of several missing, the first in field order is named",
         R"({"removed":false,"status":"ready"})", false, "missing field `account_id`"},
        {"values before status", R"({"account_id":"A1","removed":false})", false,
         "missing field `values`"},
        {"status before removed", R"({"account_id":"A1","values":{}})", false,
         "missing field `status`"},
        {"a duplicate member fails",
         R"({"account_id":"A1","account_id":"A2","values":{},"status":"ready","removed":false})",
         false, "duplicate field `account_id`"},
    };
    for (const Case& c : cases) {
        auto record = codec::read_text<AccountRecord>(c.text);
        EXPECT_EQ(static_cast<bool>(record), c.reads) << c.name;
        // The fragment is looked up just for rows that were meant to fail and did. A row that
        // should have read but did not is already reported by the comparison above, and a record
        // that was read has no error to ask for.
        if (!record && !c.reads) {
            EXPECT_NE(record.error().text().find(c.error_part), std::string::npos)
                << c.name << ": " << record.error().text();
        }
    }
}

TEST(AccountRecord, AWholeNumberFigureIsWrittenBackAsAFloat) {
    auto record = codec::read_text<AccountRecord>(
        R"({"account_id":"A1","currency":"USD","values":{"balance":5},"status":"ready","received_at_ms":12,"removed":false})");
    ASSERT_TRUE(record);
    // Integers in the input come back as floats: balance 5 as 5.0 and received_at_ms 12 as 12.0.
    // The replacement swaps the four characters of the first null for "5.0" and leaves the other
    // thirteen nulls alone.
    EXPECT_EQ(
        *codec::write_text(*record),
        std::string(R"({"account_id":"A1","currency":"USD","values":)") +
            std::string(kEmptyValues).replace(std::string(kEmptyValues).find("null"), 4, "5.0") +
            R"(,"status":"ready","received_at_ms":12.0,"removed":false})");
}

}  // namespace
