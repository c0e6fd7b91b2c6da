/*
 * Pins how an adapter's account snapshot is written and read as JSON text. An empty snapshot still
 * writes both members, a reader accepts the object or the array form, and one unreadable part
 * refuses the whole text.
 */
#include <gtest/gtest.h>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"

namespace {
namespace codec = ozmira_shared::codec;
using ozmira_shared::dtos::accounts::AdapterAccountSnapshot;

TEST(AdapterAccountSnapshot, AnEmptySnapshotStartsWithItsSessionId) {
    EXPECT_EQ(*codec::write_text(AdapterAccountSnapshot{}), R"({"session_id":"","records":[]})");
}

TEST(AdapterAccountSnapshot, OneBadRecordFailsTheWholeSnapshot) {
    // The first record is valid, so the failure can only come from the status of the second.
    auto snapshot = codec::read_text<AdapterAccountSnapshot>(
        R"({"session_id":"s","records":[{"account_id":"A","values":{},"status":"ready","removed":false},)"
        R"({"account_id":"B","values":{},"status":"nope","removed":false}]})");
    ASSERT_FALSE(snapshot);
    EXPECT_NE(snapshot.error().text().find("unknown variant `nope`"), std::string::npos);
}

TEST(AdapterAccountSnapshot, TheArrayFormNeedsBothMembersAndNothingMayFollow) {
    EXPECT_TRUE(codec::read_text<AdapterAccountSnapshot>(R"(["s",[]])"));
    auto short_array = codec::read_text<AdapterAccountSnapshot>(R"(["s"])");
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().text().find("struct AdapterAccountSnapshot with 2 elements"),
              std::string::npos);
    // The object is complete before the stray x, so this refusal concerns what follows it.
    EXPECT_FALSE(codec::read_text<AdapterAccountSnapshot>(R"({"session_id":"s","records":[]} x)"));
}

}  // namespace
