// The payload hash against vectors whose texts and digests were computed outside this code from
// the hashing rules (members sorted by their bytes at every depth, shortest floats, minimal
// escapes). The worker's order tests read the same file: both programs must agree byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"

namespace ozmira_shared::domain::orders {
namespace {

namespace codec = ozmira_shared::codec;
namespace np = ozmira_shared::nats::nats_payload;

codec::Value read_vectors() {
    std::ifstream in(OZMIRA_PAYLOAD_HASH_VECTORS, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto vectors = codec::parse_value(text.str());
    EXPECT_TRUE(vectors) << OZMIRA_PAYLOAD_HASH_VECTORS;
    return vectors ? *vectors : codec::Value::array();
}

template <class Request>
void expect_vector(const codec::Value& vector) {
    const std::string& name = vector.find("name")->as_string();
    auto request = codec::read_value<Request>(*vector.find("request"));
    ASSERT_TRUE(request) << name << ": " << request.error().text();
    auto tree = codec::to_value(*request);
    ASSERT_TRUE(tree) << name;
    EXPECT_EQ(codec::value_text(*tree), vector.find("text")->as_string()) << name;
    auto hash = operation_payload_hash(*request);
    ASSERT_TRUE(hash) << name;
    EXPECT_EQ(*hash, vector.find("sha256")->as_string()) << name;
}

TEST(PayloadHashVectors, TextsAndDigestsMatchByteForByte) {
    const codec::Value vectors = read_vectors();
    ASSERT_GE(vectors.as_array().size(), 1U);
    std::set<std::string> digests;
    for (const codec::Value& vector : vectors.as_array()) {
        if (vector.find("kind")->as_string() == "outright") {
            expect_vector<np::TargetedOutrightOrderRequest>(vector);
        } else {
            expect_vector<np::TargetedStrategyOrderRequest>(vector);
        }
        digests.insert(vector.find("sha256")->as_string());
    }
    // The worked example is the one fixed point computed from the rules' own text.
    EXPECT_EQ(vectors.as_array()[0].find("sha256")->as_string(),
              "c1f39a4644543046b9e30048d1ac3ca2050f98bc041f5bb60da2f328a919d2df");
    // Only the reordered copy of the worked example shares its digest: a missing target, an
    // empty against an absent member and a reordered list all change it.
    EXPECT_EQ(digests.size(), vectors.as_array().size() - 1);
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
