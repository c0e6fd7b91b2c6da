// Every message of the schema against libprotobuf reading the same schema files: seeded random
// values written by our encoder are read and written again by libprotobuf, to the same bytes, and
// read back by our decoder to the same value. A failure names the message and its seed, which
// gives the same value again. A family added to the schema is checked here without new code.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/cqg/webapi/messages/envelopes_testing.hpp"
#include "adapters/cqg/webapi/messages/message_checks_testing.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

namespace pb = google::protobuf;

constexpr std::uint64_t kSeedsPerMessage = 300;

const pb::Descriptor* libprotobuf_descriptor(std::string_view full_name) {
    return pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
}

std::optional<std::string> through_libprotobuf(std::string_view full_name, std::string_view bytes) {
    const pb::Descriptor* descriptor = libprotobuf_descriptor(full_name);
    if (descriptor == nullptr) return std::nullopt;
    std::unique_ptr<pb::Message> message(
        pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
    // ParseFromArray also insists on every required field: ours always writes them.
    if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
    return message->SerializeAsString();
}

TEST(CqgWebapiOracle, EveryMessageRoundTripsThroughLibprotobuf) {
    for (const wire::MessageCheck& check : all_message_checks()) {
        SCOPED_TRACE(check.full_name);
        ASSERT_NE(libprotobuf_descriptor(check.full_name), nullptr)
            << "libprotobuf does not know the message";
        for (std::uint64_t seed = 0; seed < kSeedsPerMessage; ++seed) {
            const std::string failure =
                check.round_trip(check.full_name, seed, through_libprotobuf);
            if (!failure.empty()) {
                ADD_FAILURE() << failure;
                break;  // one seed per message is enough to look at
            }
        }
    }
}

// The random values reach what the codec must carry: across the seeds the envelope comes out with
// an optional message present and absent, and with a list of updates filled and empty.
TEST(CqgWebapiOracle, RandomValuesCoverPresentAndAbsentFields) {
    std::size_t with_logon_result = 0;
    std::size_t with_market_data = 0;
    for (std::uint64_t seed = 0; seed < kSeedsPerMessage; ++seed) {
        wire::RandomSource random(seed);
        ServerMsg m;
        fill_random(m, random, wire::kRandomDepth);
        with_logon_result += m.logon_result.has_value() ? 1 : 0;
        with_market_data += m.real_time_market_data.empty() ? 0 : 1;
    }
    EXPECT_GT(with_logon_result, kSeedsPerMessage / 4);
    EXPECT_LT(with_logon_result, kSeedsPerMessage * 3 / 4);
    EXPECT_GT(with_market_data, kSeedsPerMessage / 4);
    EXPECT_LT(with_market_data, kSeedsPerMessage * 3 / 4 + kSeedsPerMessage / 8);
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
