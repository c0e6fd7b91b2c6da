// The worker's side of the shared payload hash vectors: from each request body as it could arrive
// (the vector's own member order, and the same members pretty-printed with "operation" in front),
// the worker computes the digest the desktop program computed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "services/orders/operation_service.hpp"

namespace {
namespace codec = ozmira_shared::codec;
namespace operation_service = tessaro::services::orders::operation_service;

TEST(PayloadHashVectors, WorkerRecomputesEveryDigest) {
    std::ifstream in(OZMIRA_PAYLOAD_HASH_VECTORS, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto vectors = codec::parse_value(text.str());
    ASSERT_TRUE(vectors) << OZMIRA_PAYLOAD_HASH_VECTORS;
    ASSERT_FALSE(vectors->as_array().empty());
    for (const codec::Value& vector : vectors->as_array()) {
        const std::string& name = vector.find("name")->as_string();
        codec::Value body = *vector.find("request");
        auto plain = operation_service::compute_operation_payload_hash(body);
        ASSERT_TRUE(plain) << name;
        EXPECT_EQ(*plain, vector.find("sha256")->as_string()) << name;

        // As sent: "operation" first, then the request, laid out with white space.
        const std::string sent =
            R"({"operation":{"operation_id":"x"},)" + codec::value_text(body).substr(1);
        auto received = codec::parse_value(codec::value_pretty(*codec::parse_value(sent)));
        ASSERT_TRUE(received) << name;
        std::erase_if(received->as_object(), [](const auto& m) { return m.first == "operation"; });
        auto recomputed = operation_service::compute_operation_payload_hash(*received);
        ASSERT_TRUE(recomputed) << name;
        EXPECT_EQ(*recomputed, vector.find("sha256")->as_string()) << name;
    }
}

}  // namespace
