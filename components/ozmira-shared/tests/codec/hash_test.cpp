// The payload hash: SHA-256 over the sorted value tree's compact text.
#include "ozmira_shared/codec/hash.hpp"

#include <gtest/gtest.h>

#include "records.hpp"

namespace {

using namespace fixture;
namespace codec = ozmira_shared::codec;

// The text, its digest and the hash of the record are checked one after another, so a failure
// tells whether the sorted text or the hashing changed. Any change to member order, spacing or
// number layout changes the text and with it the hash.
TEST(PayloadHash, KnownVector) {
    const std::string text =
        R"({"action":{"action_type":"cancel","payload":{"client_order_id":"A1"}},"connection_id":"c1","routing_account":"ACC",)"
        R"("target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3}})";
    EXPECT_EQ(codec::value_text(*codec::to_value(cancel_request())), text);
    EXPECT_EQ(*codec::sha256_hex(text),
              "c1f39a4644543046b9e30048d1ac3ca2050f98bc041f5bb60da2f328a919d2df");
    EXPECT_EQ(*codec::payload_hash_of(cancel_request()),
              "c1f39a4644543046b9e30048d1ac3ca2050f98bc041f5bb60da2f328a919d2df");
    EXPECT_EQ(*codec::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PayloadHash, DependsOnMembersNotTheirOrder) {
    const Request base = cancel_request();
    // The same request sent with its members in another order reads to the same hash.
    auto shuffled = codec::read_text<Request>(
        R"({"action":{"payload":{"client_order_id":"A1"},"action_type":"cancel"},"routing_account":"ACC",)"
        R"("target":{"worker_generation":3,"connection_id":"c1","adapter_type":"vkm"},"connection_id":"c1"})");
    // This must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(shuffled);
    EXPECT_EQ(*codec::payload_hash_of(*shuffled), *codec::payload_hash_of(base));

    // A missing target, a missing account and an empty account must each change the hash. In
    // particular, an absent account and one set to "" are different payloads and may not fold into
    // one.
    Request without_target = base;
    without_target.target.reset();
    Request empty_account = base;
    empty_account.routing_account = "";
    Request without_account = base;
    without_account.routing_account.reset();
    const std::vector<std::string> hashes = {
        *codec::payload_hash_of(base), *codec::payload_hash_of(without_target),
        *codec::payload_hash_of(empty_account), *codec::payload_hash_of(without_account)};
    // The inner index starts past the outer one, so the four hashes make six pairs and none is
    // compared with itself.
    for (std::size_t i = 0; i < hashes.size(); ++i)
        for (std::size_t j = i + 1; j < hashes.size(); ++j)
            EXPECT_NE(hashes[i], hashes[j]) << i << " " << j;

    // List order counts.
    EXPECT_NE(*codec::payload_hash_of(std::vector<std::string>{"a", "b"}),
              *codec::payload_hash_of(std::vector<std::string>{"b", "a"}));
}

}  // namespace
