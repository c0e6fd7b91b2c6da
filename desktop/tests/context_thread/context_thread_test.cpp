// The thread the context is built on: its stack, the context handed back through the join, the
// builder's failure handed back as it was raised (one line and exit code 101 where the program
// starts), memory running out ending the process at once; and the program's entry, which serves
// exactly the store it was given.
#include "bootstrap/run/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <new>
#include <stdexcept>

#include "lib/app_context/context_entry.hpp"

namespace ozmira_halvo::context_thread_test {
namespace {

namespace ac = lib::app_context;
namespace run = bootstrap::run;

std::atomic<std::size_t> context_thread_stack{0};

ac::AppContext measuring_entry(ac::FrontendAssetTable store) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        context_thread_stack = size;
        pthread_attr_destroy(&attributes);
    }
    return ac::build_app_context(store);
}

ac::AppContext bad_literal_entry(ac::FrontendAssetTable) {
    throw std::runtime_error("bad literal");
}

ac::AppContext out_of_memory_entry(ac::FrontendAssetTable) {
    throw std::bad_alloc();
}

TEST(ContextThread, HandsBackTheContextBuiltOnItsOwnEightMebibyteStack) {
    const run::ContextOutcome outcome = run::run_on_context_thread(&measuring_entry, {});
    ASSERT_TRUE(outcome.context);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.context->config.identity.version, "0.3.1");
    EXPECT_EQ(context_thread_stack.load(), run::kContextStackBytes);
    EXPECT_EQ(run::kContextStackBytes, 8U * 1024 * 1024);
}

TEST(ContextThread, HandsBackTheBuildersFailureAsItWasRaised) {
    const run::ContextOutcome outcome = run::run_on_context_thread(&bad_literal_entry, {});
    EXPECT_FALSE(outcome.context);
    ASSERT_TRUE(outcome.failure);
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "bad literal");
    } catch (...) {
        ADD_FAILURE() << "the failure arrived as another type";
    }
}

// Real child processes: the start-up side's report and exit, and the abort on memory exhaustion.
TEST(ContextThreadDeathTest, AFailureIsOneLineAndExitCode101AndMemoryExhaustionAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run::context_or_exit(&bad_literal_entry, {}), ::testing::ExitedWithCode(101),
                "^the application context failed during creation: bad literal\n$");
    EXPECT_EXIT(run::context_or_exit(&out_of_memory_entry, {}), ::testing::KilledBySignal(SIGABRT),
                "^$");
    // With the program's entry the same call returns the context.
    EXPECT_TRUE(run::context_or_exit(&ac::build_app_context_shim, {}));
}

TEST(ContextEntry, TheContextServesExactlyTheStoreItWasGiven) {
    static const unsigned char kBlob[] = {0x8b, 0x00, 0x80, 0x68, 0x69, 0x03};  // Brotli of "hi"
    static const ac::FrontendAssetEntry kFiles[] = {{"/a.js", 0, sizeof kBlob},
                                                    {"/index.html", 0, sizeof kBlob}};
    static const std::string_view kHashes[] = {"'sha256-x'"};
    const ac::FrontendAssetTable store{kBlob, kFiles, kHashes, {}};
    const ac::AppContext context = ac::build_app_context_shim(store);
    ASSERT_TRUE(context.assets);
    // The provider is over the store itself, not a copy of its data.
    EXPECT_EQ(context.assets->table().blob, kBlob);
    EXPECT_EQ(context.assets->table().files.data(), kFiles);
    EXPECT_EQ(context.assets->table().files.size(), 2U);
    EXPECT_EQ(context.assets->table().script_hashes.data(), kHashes);
    const auto listed = context.assets->list();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].first, "/a.js");
    EXPECT_EQ(listed[1].first, "/index.html");
    EXPECT_EQ(context.assets->fetch("/index.html"), "hi");
    EXPECT_EQ(context.assets->hashes("/index.html"), std::vector<std::string_view>{"'sha256-x'"});
}

}  // namespace
}  // namespace ozmira_halvo::context_thread_test
