// The worker's replies and bare events as the desktop program reads them: acknowledgements, the
// amendment snapshot, the contract list, the latency stamps and the ping statistics. Each row is
// a text and either the record it reads as (written back compactly) or the reader's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"  // the acknowledgement template compiled here
#include "ozmira_shared/domain/orders/amendment_check.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"
#include "ozmira_shared/wire/ack.hpp"
#include "reading.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

struct ReplyRow {
    std::string text;
    std::string expected;  // the compact text written back, or the reader's message
    bool reads = true;
};

template <class T>
void check_reply_rows(const char* record, const std::vector<ReplyRow>& rows) {
    for (const auto& row : rows) {
        if (row.reads) {
            const auto read = testing::read_ok<T>(row.text);
            EXPECT_EQ(*codec::write_text(read), row.expected) << record << ": " << row.text;
        } else {
            EXPECT_EQ(testing::read_error<T>(row.text), row.expected) << record << ": " << row.text;
        }
    }
}

ReplyRow refused(std::string text, std::string message) {
    return {std::move(text), std::move(message), false};
}

TEST(ReplyRecords, AcknowledgementsSnapshotsAndContractLists) {
    check_reply_rows<NatsAck<ContractsByProduct>>(
        "NatsAck",
        {
            {R"({"ok":true})", R"({"ok":true})"},
            {R"({"ok":true,"data":null,"error":null})", R"({"ok":true})"},
            {R"({"trace":"x","ok":false,"error":null})", R"({"ok":false})"},
            refused(R"({"data":null})", "missing field `ok`"),
            refused(R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean"),
            refused(R"({"ok":true,"data":{}})", "missing field `contracts_by_product`"),
            refused(R"([true,null])", "invalid length 2, expected struct NatsAck with 3 elements"),
        });

    const std::string target =
        R"({"adapter_type":"vkm","connection_id":"c1","worker_generation":2})";
    check_reply_rows<domain::orders::AmendmentSnapshot>(
        "AmendmentSnapshot",
        {
            {R"({"target":)" + target + R"(,"orders":[],"requested_ids":["a"]})",
             R"({"target":)" + target +
                 R"(,"orders":[],"requested_ids":["a"],"reservation":null})"},
            {R"({"reservation":null,"requested_ids":[],"orders":[],"target":)" + target + "}",
             R"({"target":)" + target + R"(,"orders":[],"requested_ids":[],"reservation":null})"},
            {R"([)" + target + R"(,[],["a"],"r"])",
             R"({"target":)" + target + R"(,"orders":[],"requested_ids":["a"],"reservation":"r"})"},
            refused(R"({"target":)" + target + R"(,"orders":[]})", "missing field `requested_ids`"),
            refused(
                R"({"target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":2,"x":1},"orders":[],"requested_ids":[]})",
                "unknown field `x`, expected one of `adapter_type`, `connection_id`, "
                "`worker_generation`"),
            refused(R"([)" + target + R"(,[],["a"]])",
                    "invalid length 3, expected struct AmendmentSnapshot with 4 elements"),
            refused("null", "invalid type: null, expected struct AmendmentSnapshot"),
        });

    check_reply_rows<ContractsByProduct>(
        "ContractsByProduct",
        {
            {R"({"contracts_by_product":{}})", R"({"contracts_by_product":{}})"},
            refused("{}", "missing field `contracts_by_product`"),
            refused("null", "invalid type: null, expected struct ContractsByProduct"),
        });
}

TEST(ReplyRecords, LatencyStampsAndPingStatistics) {
    const auto written = [](const std::string& text) {
        return *codec::write_text(testing::read_ok<PipelineTimestamps>(text));
    };
    EXPECT_EQ(written("{}"), written("[]"));
    EXPECT_EQ(written("{}"), "{}");  // nothing stamped, nothing written
    check_reply_rows<PipelineTimestamps>(
        "PipelineTimestamps",
        {
            {R"({"backend_received_ms":18446744073709551615})", *codec::write_text([] {
                 PipelineTimestamps stamps;
                 stamps.backend_received_ms = 18446744073709551615ULL;
                 return stamps;
             }())},
            {R"([1,2])", *codec::write_text([] {
                 PipelineTimestamps stamps;
                 stamps.vkm_received_ms = 1;
                 stamps.sent_to_nats_ms = 2;
                 return stamps;
             }())},
            refused(R"({"chart_sequence":-1})", "invalid value: integer `-1`, expected u64"),
            refused(R"({"sent_to_nats_ms":1.5})",
                    "invalid type: floating point `1.5`, expected u64"),
            refused(R"({"backend_received_ms":"17"})", "invalid type: string \"17\", expected u64"),
            refused("null", "invalid type: null, expected struct PipelineTimestamps"),
            refused("[1,2,3,4,5,6,7,8,9,10,11]", "trailing characters"),
        });

    check_reply_rows<WsPingStatsEvent>(
        "WsPingStatsEvent", {
                                {R"({"rtt_ms":12,"missed_pongs":0,"jitter_ms":3})",
                                 R"({"rtt_ms":12,"missed_pongs":0})"},
                                refused(R"({"rtt_ms":-1,"missed_pongs":0})",
                                        "invalid value: integer `-1`, expected u64"),
                                refused(R"({"rtt_ms":12.5,"missed_pongs":0})",
                                        "invalid type: floating point `12.5`, expected u64"),
                                refused(R"({"rtt_ms":12})", "missing field `missed_pongs`"),
                            });
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
