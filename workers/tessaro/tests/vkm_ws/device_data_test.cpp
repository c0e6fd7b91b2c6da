// The back end's device-data request: the reading rules of the type and the id, the label's
// classification, the answer on the control lane (collected by the stand-in library) and the
// debug log.
#include "adapters/vkm/api/device_info/device_data.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "adapters/vkm/websocket/ws_client.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/private_folder.hpp"

namespace {

namespace dd = tessaro::adapters::vkm::api::device_info;
namespace websocket = tessaro::adapters::vkm::infra::websocket;
using ozmira_shared::codec::Value;
using tessaro::adapters::vkm::infra::device_info::DeviceDataKind;
using tessaro::adapters::vkm::state::ws_session_state::VkmWsSessionState;

// Feeds device-data requests as JSON text through the handler and checks what comes of each: the
// returned result, the answer on the control lane and the lines of a debug log. Every fixture test
// starts with its own temporary folder, environment variables naming the log file and the
// collection library, and an authenticated session whose lane receivers the fixture holds. The
// handler works within the call, so answer and log can be read as soon as it returns. The
// classification test at the end needs none of this and calls its function directly.
class VkmDeviceData : public ::testing::Test {
protected:
    void SetUp() override {
        root = ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-dd-").value();
        ::setenv("OZMIRA_VKM_DEVICE_DATA_LOG", (root / "dd.log").c_str(), 1);
        ::setenv("OZMIRA_DEVICE_COLLECT_LIB", OZMIRA_DEVICE_COLLECT_PLAIN, 1);
        // The session gets the sending half and the fixture keeps the receiving half, so the test
        // stands where the socket writer would. The session must also be set authenticated:
        // otherwise a collected answer is refused with WS0002, as the end of the refusal test
        // shows.
        auto made = websocket::new_vkm_ws_lanes();
        session.reset(std::move(made.first));
        lanes = std::move(made.second);
        session.set(true);
    }
    // Environment variables belong to the whole process; left set, they would point later tests at
    // a log in a deleted folder.
    void TearDown() override {
        ::unsetenv("OZMIRA_VKM_DEVICE_DATA_LOG");
        ::unsetenv("OZMIRA_DEVICE_COLLECT_LIB");
        std::filesystem::remove_all(root);
    }
    // The text must be valid JSON, because value() is taken before the handler is called. The
    // lookup returns nothing for a type without a label, such as 2.
    ozmira_shared::Result<void> handle(std::string_view text) {
        return dd::handle_vkm_device_data_request(
            ozmira_shared::codec::parse_value(text).value(), session,
            [this](std::int32_t type) -> std::optional<std::string> {
                const auto found = labels.find(type);
                if (found == labels.end()) return std::nullopt;
                return found->second;
            });
    }
    // Reads the file from its start on each call, so the list holds all events since SetUp and not
    // just those of the latest request. A log that was never written gives an empty list.
    std::vector<std::string> log_events() {
        std::vector<std::string> events;
        std::ifstream in(root / "dd.log");
        for (std::string line; std::getline(in, line);) {
            events.push_back(
                ozmira_shared::codec::parse_value(line).value().find("event")->as_string());
        }
        return events;
    }

    std::filesystem::path root;
    VkmWsSessionState session;
    websocket::VkmWsLaneReceivers lanes;
    // Types 1 and 3 lead to a collection, 4 is recognised but refused, 5 has a label that matches
    // no kind, and 2 is left out for the case without a label.
    std::map<std::int32_t, std::string> labels{{1, "CTP"}, {3, "KSFT"}, {4, "UFX"}, {5, "CTP API"}};
};

TEST_F(VkmDeviceData, TheAnswerCarriesTheRequestsIdsAsIntegersOnTheControlLane) {
    // The type comes in as the string "1" and must go out as the number 1.
    ASSERT_TRUE(handle(R"({"event":"server:request_device_data","request_guid":"g-1",)"
                       R"("data":{"request_device_data_type":"1","request_id":7}})"));
    auto answer = lanes.control.try_recv();
    ASSERT_TRUE(answer);
    // Comparing the whole text also fixes the order of the members, alphabetical at both levels.
    EXPECT_EQ(answer->text,
              R"({"data":{"request_id":7,"response_device_data":"ZGV2aWNl",)"
              R"("response_device_data_type":1},"event":"server:request_device_data",)"
              R"("request_guid":"g-1"})");
    // Nobody waits for this frame to be written, so it carries no acknowledgement.
    EXPECT_FALSE(answer->ack);
    EXPECT_EQ(log_events(), (std::vector<std::string>{"received", "collected", "queued_response"}));

    // Without a request_guid: a fresh one each time.
    std::set<std::string> guids;
    // Other accepted spellings are covered on the way: the type outside "data" under its second
    // key, the id as requestId, and "+42" read as 42.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(handle(R"({"event":"server:request_device_data","device_data_type":3,)"
                           R"("data":{"requestId":"+42"}})"));
        auto fresh = lanes.control.try_recv();
        ASSERT_TRUE(fresh);
        const auto parsed = ozmira_shared::codec::parse_value(fresh->text).value();
        // The usual text form of a GUID: 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(parsed.find("request_guid")->as_string().size(), 36U);
        guids.insert(parsed.find("request_guid")->as_string());
        EXPECT_EQ(parsed.find("data")->find("request_id")->as_unsigned(), 42U);
    }
    EXPECT_EQ(guids.size(), 2U);
}

TEST_F(VkmDeviceData, RequestsThatCannotBeServedAreRefusedAndNotAnswered) {
    struct Row {
        const char* name;
        const char* message;
        const char* code;
        // Null where only the code is checked.
        const char* text;
    };
    // The numbers sit just past their limits: 2147483648 is one above the largest 32-bit signed
    // integer, 9223372036854775808 one above the largest 64-bit one. " 2 " is read as 2 despite
    // its blanks, so that row gets as far as the label lookup and fails there with DV0005, not
    // DV0006.
    const Row rows[] = {
        {"first present type key wins though invalid",
         R"({"data":{"request_device_data_type":1.5,"device_data_type":1,"request_id":1}})",
         "DV0006", "VKM device-data request missing device-data type"},
        {"type out of range", R"({"device_data_type":2147483648,"request_id":1})", "DV0006",
         nullptr},
        {"type as 1.0", R"({"device_data_type":1.0,"request_id":1})", "DV0006", nullptr},
        {"no type", R"({"request_id":1})", "DV0006", nullptr},
        {"id a sign alone", R"({"device_data_type":1,"request_id":"-"})", "DV0007",
         "VKM device-data request missing request_id"},
        {"id above the range", R"({"device_data_type":1,"request_id":9223372036854775808})",
         "DV0007", nullptr},
        {"no label", R"({"device_data_type":" 2 ","request_id":1})", "DV0005",
         "unsupported VKM requested device data type 2"},
        {"label with a blank inside", R"({"device_data_type":5,"request_id":1})", "DV0005",
         nullptr},
        {"ufx is not collected", R"({"device_data_type":4,"request_id":1})", "DV0008", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto handled = handle(row.message);
        ASSERT_FALSE(handled);
        EXPECT_EQ(handled.error().error_code, row.code);
        EXPECT_EQ(handled.error().error_key, std::optional<std::string>(row.code));
        if (row.text != nullptr) {
            EXPECT_EQ(handled.error().error_msg, row.text);
        }
        // The log grows from row to row, so only its last line belongs to this request.
        EXPECT_EQ(log_events().back(), "failed");
    }
    // Nothing takes from the lane during the loop, so one look at the end covers all the rows.
    EXPECT_EQ(lanes.control.len(), 0U);

    // Collected, but no authenticated session to answer in.
    session.set(false);
    // This request is valid, and the collection runs before the answer is queued. The failure
    // therefore comes late: the log stops at "collected", with no "failed" line.
    const auto unqueued = handle(R"({"device_data_type":1,"request_id":1})");
    ASSERT_FALSE(unqueued);
    EXPECT_EQ(unqueued.error().error_code, "WS0002");
    EXPECT_EQ(unqueued.error().error_msg,
              "failed to queue device-data response: websocket is not connected and authenticated");
    EXPECT_EQ(log_events().back(), "collected");
}

// Case is ignored but blanks are not trimmed: "Ctp" matches while " CTP" does not. An absent label
// and an empty one both give no kind.
TEST(VkmDeviceDataKind, LabelsAreComparedAfterNormalisation) {
    const std::pair<std::optional<std::string>, std::optional<DeviceDataKind>> rows[] = {
        {"CTP", DeviceDataKind::CtpSystemInfo},
        {"Ctp", DeviceDataKind::CtpSystemInfo},
        {"ksft", DeviceDataKind::CtpSystemInfo},
        {"UFX", DeviceDataKind::HundsunUfx},
        {" CTP", std::nullopt},
        {"CTP API", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [label, kind] : rows) {
        SCOPED_TRACE(label.value_or("<none>"));
        EXPECT_EQ(dd::classify_device_data_kind(label), kind);
    }
}

}  // namespace
