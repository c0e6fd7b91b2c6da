// The readiness step of loading an instance, against a real nats-server: the real worker program
// answers its probe; a worker that stays silent makes the step "AM0001.runtimeUnavailable".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "../adapter_drivers/driver_support.hpp"
#include "adapter_request_rig.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"

namespace ozmira_halvo {
namespace {

using namespace std::chrono_literals;
using infra::adapters::ReadinessTiming;
using test_support::DriverApp;
using test_support::FakeWorkerRule;
using test_support::FakeWorkerScript;
using test_support::FakeWorkerStep;

TEST(LoadAdapterWorker, TheRealWorkerIsReadyAndASilentOneIsUnavailable) {
    struct Case {
        const char* name;
        bool real_worker;
        ReadinessTiming timing;
        std::string expected;
    };
    const Case cases[] = {
        {"the real worker", true, ReadinessTiming{}, "ok"},
        // Three short attempts spare the 7.25 s of the full probe.
        {"a worker that never answers", false, ReadinessTiming{3, 200ms, 10ms},
         "AM0001.runtimeUnavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverApp f;
        REQUIRE_NATS(f);
        const auto id = test_support::unique_id("Ready");
        f.configure(id, "cqg");
        if (c.real_worker) {
            const auto program = f.workers.workers() / "tessaro";
            std::filesystem::remove(program);
            std::filesystem::create_symlink(OZMIRA_TESSARO_PROGRAM, program);
        } else {
            FakeWorkerScript silent;
            silent.rules.push_back(FakeWorkerRule{"sys.ready.req", {FakeWorkerStep{}}});
            f.workers.script("cqg", id, silent);
        }
        auto started = f.supervisor->ensure_worker(f.test.app, "cqg", id);
        ASSERT_TRUE(started) << started.error().error_msg;
        auto ready = f.test.block_on(
            services::config_services::load_adapter_worker(f.test.app, "cqg", id, c.timing));
        EXPECT_EQ(test_support::outcome_key(ready), c.expected);
        if (!ready) {
            EXPECT_TRUE(ready.error().error_fields.empty());
        }
    }
}

}  // namespace
}  // namespace ozmira_halvo
