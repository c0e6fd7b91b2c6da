// The namespaces the README roads' test program runs its tests in (common/own_namespaces.hpp),
// seen from outside: its stand-in, started as that program starts, beside a second program that
// runs a worker for the same connection id and beside a loopback port another program holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "infra/process/broker_worker_process.hpp"
#include "infra/process/stale_worker_cleanup.hpp"
#include "ozmira_shared/testing/fixed_port.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/testing/refusing_port.hpp"
#include "program_runner.hpp"

namespace ozmira_desktop_test {
namespace {

namespace worker_process = ozmira_halvo::infra::process;

// What the stand-in says where the machine lets it make no namespaces.
constexpr const char* kRunBeside = "[own namespaces] the tests run beside";

TEST(OwnNamespaces, TheTestsAreClearOfAnotherProgramsWorkerAndPortAndEndAsTheyEnded) {
    auto server = ozmira_shared::testing::NatsTestServer::start();
    ASSERT_TRUE(server) << server.error();
    // A second program with its live worker for the connection: beside it, a program's start of
    // that connection's worker is refused, as the README roads' starts were.
    const std::string id = "beside-" + std::to_string(::getpid());
    auto owner = CapturedProcess::start(
        OZMIRA_WORKER_OWNER_PROGRAM,
        {"keep", OZMIRA_TESSARO_PROGRAM, "vkm", id, (*server)->url(), (*server)->password()}, {});
    ASSERT_TRUE(owner);
    std::string refusal;
    ASSERT_TRUE(eventually(
        [&] {
            auto cleaned = worker_process::clean_stale_singleton_workers(
                "vkm", id, worker_process::kWorkerProgramName);
            if (!cleaned) refusal = cleaned.error();
            return !cleaned;
        },
        60s))
        << "the second program's worker never ran";
    EXPECT_TRUE(refusal.starts_with("broker worker for adapter 'vkm' instance '" + id +
                                    "' already runs for another Ozmira Halvo"))
        << refusal;
    ozmira_shared::testing::RefusingPort held;
    ASSERT_FALSE(ozmira_shared::testing::loopback_port_free(held.port()));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::optional<int> signal;
    };
    const Case cases[] = {
        {"the connection's worker may start", {"worker", "vkm", id}, 0, std::nullopt},
        {"the held port is free", {"port", std::to_string(held.port())}, 0, std::nullopt},
        {"tests a signal ended end the program by it", {"signal"}, 128 + SIGUSR1, SIGUSR1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = CapturedProcess::start(OZMIRA_OWN_NAMESPACES_PROBE, c.args, {});
        ASSERT_TRUE(probe);
        const auto ended = probe->wait_exit(60s);
        ASSERT_TRUE(ended) << "the stand-in did not end";
        if (probe->err().find(kRunBeside) != std::string::npos) GTEST_SKIP() << probe->err();
        // The tests ran in a pid namespace of their own, the second process after its first.
        EXPECT_TRUE(probe->out().starts_with("2\n")) << probe->out();
        EXPECT_EQ(ended->code, c.code) << probe->err();
        EXPECT_EQ(ended->signal, c.signal);
    }
    // The second program's worker is left running.
    EXPECT_FALSE(worker_process::clean_stale_singleton_workers("vkm", id,
                                                               worker_process::kWorkerProgramName));
}

}  // namespace
}  // namespace ozmira_desktop_test
