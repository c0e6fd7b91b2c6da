// Runs the shared test vectors (tests/vectors/*.json) on the native engine. The front end runs the
// same files on the WebAssembly build (src/wasm/subscriptions), so both builds are held to one
// behaviour. The file format is described in tests/vectors/README.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vector_runner.hpp"

namespace {

using namespace subscription_vectors;

// Directory iteration has no set order, so the sort keeps the test instances in the same order
// from run to run.
std::vector<std::filesystem::path> vector_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(OZMIRA_SUBSCRIPTION_VECTORS)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

VectorFile load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto file = codec::read_text<VectorFile>(text.str());
    // ADD_FAILURE records the parse error without returning, which a function with a return value
    // needs; the empty file then stops the test at the caller's check for cases.
    if (!file) ADD_FAILURE() << path << ": " << file.error().text();
    return file ? *file : VectorFile{};
}

class SubscriptionVectors : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(SubscriptionVectors, NativeEngineMatchesEveryStep) {
    const VectorFile file = load(GetParam());
    ASSERT_FALSE(file.cases.empty()) << GetParam();
    for (const VectorCase& c : file.cases) {
        // Steps of one case share this runner and build on each other's state; the next case
        // starts fresh.
        VectorRunner runner;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const VectorStep& step = c.steps[i];
            SCOPED_TRACE(c.name + ", step " + std::to_string(i + 1) + " (" + step.op + ")");
            const Outcome outcome = runner.run(step);
            if (step.error) {
                // A step that succeeds against expectation compares "<no error>" with the wanted
                // text, so it fails readably.
                EXPECT_EQ(outcome.error.value_or("<no error>"), *step.error);
            } else {
                // ASSERT ends the test for the whole file, later cases included.
                ASSERT_FALSE(outcome.error) << *outcome.error;
                EXPECT_EQ(codec::value_text(outcome.value), codec::value_text(step.expect));
            }
            // Checked after each step, expected errors included, but only for cases that give a
            // universe.
            if (c.universe) {
                if (SubscriptionApi* api = runner.api()) {
                    const auto broken = idle_invariant_broken(*api, *c.universe);
                    ASSERT_FALSE(broken) << *broken;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SubscriptionVectors, ::testing::ValuesIn(vector_files()),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here and
                             // needs unique names: "a-b.json" becomes "a_b", so "a_b.json" beside
                             // it would clash.
                             std::string name = info.param.stem().string();
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                                 '_');
                             return name;
                         });

}  // namespace
