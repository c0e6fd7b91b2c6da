// The native session's start-up and release, for real: an installation layout with the bridge
// stand-in in its native folder, a temporary folder of the test's own, and the owner thread.
#include "adapters/ctp/services/lifecycle/native_session.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../support/ctp_stand_in.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
namespace native = tessaro::adapters::ctp::native;
namespace login = tessaro::adapters::ctp::services::login;
namespace native_session = tessaro::adapters::ctp::services::lifecycle::native_session;
using namespace std::chrono_literals;

// Builds a configuration that the start-up accepts as it stands, so a test that expects a refusal
// spoils one field and can blame the error key on that field. The notice version comes from the
// login constant instead of a literal, so consent still matches when the constant changes. Callers
// choose only the API mode.
login::CtpConfiguration consented_configuration(login::CtpApiMode mode) {
    login::CtpConfiguration configuration;
    configuration.broker_id = "9999";
    configuration.app_id = "ozmira_app";
    configuration.trading_front = "tcp://10.0.0.1:41205";
    configuration.market_data_front = "tcp://10.0.0.1:41213";
    configuration.notice_version = std::string(login::kCtpConsentNoticeVersion);
    configuration.api_mode = mode;
    return configuration;
}

// The program in app/workers, the stand-in in app/ctp, TMPDIR and the call log in the folder.
class SessionInstallation {
public:
    // The order matters: copy_file does not create missing parent folders, so app/ctp has to exist
    // first. Both variables are set before any start-up can run, and a test that needs another
    // value overrides it between construction and start().
    SessionInstallation() {
        fs::create_directories(root_.path() / "app" / "ctp");
        fs::create_directories(temp_dir());
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN,
                      root_.path() / "app" / "ctp" / native::kBridgeFileName);
        set("TMPDIR", temp_dir().string());
        set("OZMIRA_CTP_STAND_IN_CALLS", (root_.path() / "calls.txt").string());
    }
    // One object stands for one folder on disk and one set of changed environment variables, so it
    // cannot be copied.
    SessionInstallation(const SessionInstallation&) = delete;
    SessionInstallation& operator=(const SessionInstallation&) = delete;

    void set(const char* name, const std::string& value) { environment_.set(name, value); }
    // Nothing is put at this path, and app/workers is not created here either. The start-up takes
    // the path only as the place from which to find the bridge: two levels up is app, and the
    // bridge lies in app/ctp.
    fs::path executable() const { return root_.path() / "app" / "workers" / "tessaro"; }
    fs::path temp_dir() const { return root_.path() / "tmp"; }
    std::string calls() const {
        std::ifstream file(root_.path() / "calls.txt");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // With the error code overload, a temporary folder that cannot be opened gives an empty list
    // instead of an exception. Comparing rfind from position 0 with 0 is a prefix test, so other
    // entries in the folder are not counted. The order of the result is whatever the directory
    // iteration yields.
    std::vector<fs::path> flow_roots() const {
        std::vector<fs::path> roots;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(temp_dir(), ec)) {
            if (entry.path().filename().string().rfind("ozmira-ctp-", 0) == 0)
                roots.push_back(entry.path());
        }
        return roots;
    }
    // Waits (with a deadline) for `done`.
    static bool eventually(const std::function<bool()>& done) {
        // Measured in real time, since the owner thread it waits for runs in real time. The
        // condition is tried before the deadline is looked at, so it is evaluated at least once
        // and a condition already met returns without sleeping.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Declared before root_ and environment_, so it is destroyed after them. A test that leaves an
    // owner thread at work therefore waits with eventually() until the flow folders are gone
    // before the installation leaves its scope.
    async::Runtime runtime{async::RuntimeOptions{0, 1, {}, {}}};

    // block_on wraps the task's own result in a second layer. The dereference takes off the outer
    // one, which must hold a value, and leaves the session or the start-up's error to the caller.
    tessaro::Result<native::CtpNativeSession> start(const login::CtpConfiguration& configuration) {
        return *runtime.block_on(
            native_session::start_ctp_native_session_for(configuration, executable()));
    }
    // Takes the session by value, so the caller has to move it in and has no usable session
    // afterwards, whether the release succeeds or fails.
    tessaro::Result<void> release(native::CtpNativeSession session) {
        return *runtime.block_on(native_session::release_ctp_native(std::move(session)));
    }

private:
    ozmira_shared::testing::TempFolder root_;
    tessaro_test::ScopedEnvironment environment_;
};

// Folds success and failure into one string for comparison in the tables. A failure without a key
// becomes an empty string, which equals neither "ok" nor an expected key, so it cannot pass
// unnoticed.
std::string session_key(const tessaro::Result<native::CtpNativeSession>& started) {
    return started ? std::string("ok") : started.error().error_key.value_or("");
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits along with the
// permissions: a directory's 040700 becomes 0700, while 041700 becomes 01700 and fails the
// comparison. A folder that cannot be examined gives 0, which differs from 0700 too.
unsigned folder_mode(const fs::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(CtpNativeSession, WithoutConsentNothingNativeStarts) {
    struct Case {
        const char* name;
        std::function<void(login::CtpConfiguration&)> spoil;
        const char* key;
    };
    // The first two cases show that a missing and an outdated notice are refused alike. The third
    // keeps valid consent and breaks only the scheme of the front, so it must end with the other
    // key.
    const Case cases[] = {
        {"no notice version", [](login::CtpConfiguration& c) { c.notice_version.reset(); },
         "CT0001.consentRequired"},
        {"an older notice", [](login::CtpConfiguration& c) { c.notice_version = "ctp-6.7.12-x"; },
         "CT0001.consentRequired"},
        {"a bad front", [](login::CtpConfiguration& c) { c.trading_front = "udp://x"; },
         "CT0001.invalidConfiguration"},
    };
    for (const Case& c : cases) {
        // A new installation for each case, so the folders and the log checked below can only come
        // from this case.
        SessionInstallation installation;
        auto configuration = consented_configuration(login::CtpApiMode::production);
        c.spoil(configuration);
        EXPECT_EQ(session_key(installation.start(configuration)), c.key) << c.name;
        EXPECT_TRUE(installation.flow_roots().empty()) << c.name;
        EXPECT_EQ(installation.calls(), "") << c.name << ": the bridge was not even loaded";
    }
}

TEST(CtpNativeSession, EachStartUpHasItsOwnPrivateFlowFoldersAndItsApiMode) {
    SessionInstallation installation;
    // Both sessions are started before either is released, so their flow folders exist side by
    // side and a shared or reused folder would show up as fewer than two roots.
    auto evaluation = installation.start(consented_configuration(login::CtpApiMode::evaluation));
    auto production = installation.start(consented_configuration(login::CtpApiMode::production));
    ASSERT_TRUE(evaluation) << session_key(evaluation);
    ASSERT_TRUE(production) << session_key(production);
    EXPECT_FALSE(evaluation->login_result);
    EXPECT_EQ(evaluation->trader_version, "v6.7.13_stand-in");

    const auto roots = installation.flow_roots();
    ASSERT_EQ(roots.size(), 2u);
    for (const auto& root : roots) {
        // The prefix "ozmira-ctp-" takes 11 of the 47 characters, which leaves 36 for the part
        // that tells one start-up from another.
        EXPECT_EQ(root.filename().string().size(), 47u) << root;
        // The root is checked as well as its two subfolders, so a private subfolder in an open
        // root would not pass.
        for (const auto& dir : {root, root / "trader", root / "md"})
            EXPECT_EQ(folder_mode(dir), 0700u) << dir;
    }
    const std::string calls = installation.calls();
    // The search text includes the temporary folder, so a match also proves that the trader flow
    // path lies under this test's TMPDIR. Both modes must appear, but their positions in the log
    // are not compared.
    const auto first = calls.find("create mode=0 trader=" + installation.temp_dir().string());
    const auto second = calls.find("create mode=1 trader=" + installation.temp_dir().string());
    EXPECT_NE(first, std::string::npos) << calls;
    EXPECT_NE(second, std::string::npos) << calls;

    EXPECT_TRUE(installation.release(std::move(*evaluation)));
    EXPECT_TRUE(installation.release(std::move(*production)));
    // Checked without polling: once a release has reported success, the folders must already be
    // gone.
    EXPECT_TRUE(installation.flow_roots().empty()) << "empty flow folders go with the session";
}

TEST(CtpNativeSession, AMissingTemporaryFolderFailsTheStartUp) {
    SessionInstallation installation;
    installation.set("TMPDIR", (installation.temp_dir() / "gone").string());
    EXPECT_EQ(
        session_key(installation.start(consented_configuration(login::CtpApiMode::production))),
        "CT0001.nativeFailure");
    // The start-up may use the temporary folder but must not create it when it is missing.
    EXPECT_FALSE(fs::exists(installation.temp_dir() / "gone"));
    EXPECT_EQ(installation.calls().find("create"), std::string::npos) << installation.calls();
}

TEST(CtpNativeSession, AFailedStartUpStepGivesBackWhatTheEarlierStepsTook) {
    struct Case {
        const char* name;
        bool bridge;
        const char* variable;
        const char* key;
    };
    const Case cases[] = {
        {"no bridge", false, nullptr, "CT0001.nativeUnavailable"},
        {"the session is not created", true, "OZMIRA_CTP_STAND_IN_CREATE_FAILS",
         "CT0001.nativeFailure"},
    };
    for (const Case& c : cases) {
        SessionInstallation installation;
        // Goes from app/workers/tessaro up to app and down into ctp, which is the same file the
        // installation's constructor copied.
        const fs::path bridge =
            installation.executable().parent_path().parent_path() / "ctp" / native::kBridgeFileName;
        if (!c.bridge) fs::remove(bridge);
        if (c.variable) installation.set(c.variable, "1");
        EXPECT_EQ(
            session_key(installation.start(consented_configuration(login::CtpApiMode::production))),
            c.key)
            << c.name;
        // The flow folders are given back before the starter hears of the failure. (Whether the
        // library left the process cannot be told: the C++ stand-in stays mapped after dlclose.)
        EXPECT_TRUE(installation.flow_roots().empty()) << c.name;
        EXPECT_EQ(installation.calls().find("destroy"), std::string::npos)
            << c.name << ": nothing was created to destroy";
    }
}

TEST(CtpNativeSession, ReleaseAndDropEndTheSessionsCallbacks) {
    SessionInstallation installation;
    auto released = installation.start(consented_configuration(login::CtpApiMode::production));
    ASSERT_TRUE(released) << session_key(released);
    // Copied before the session is moved away, so the callback state can still be examined after
    // the release.
    const auto state = released->callback_state;
    const std::uint64_t token = state->issued_token();
    EXPECT_TRUE(installation.release(std::move(*released)));
    // A late record with the old token is ignored.
    const native::CtpBridgeEvent late{token, 1, native::kTraderApi, 0, 1, nullptr, 0, 0};
    // Calls the callback by hand, as the native library would, with the token that was valid
    // before the release. The poll below must then succeed and yield nothing: a stale record is no
    // event and no error either.
    native::on_ctp_bridge_event(state.get(), &late);
    auto polled = native::poll_ctp_native_event(*state);
    ASSERT_TRUE(polled);
    EXPECT_FALSE(*polled);
    EXPECT_TRUE(installation.flow_roots().empty());

    // Dropped without a release: the callbacks end at once, the owner winds down alone.
    auto dropped = installation.start(consented_configuration(login::CtpApiMode::production));
    ASSERT_TRUE(dropped) << session_key(dropped);
    const auto dropped_state = dropped->callback_state;
    { auto gone = std::move(*dropped); }
    // The token handed out stays readable, but the session's current token no longer equals it,
    // which is what shuts out old callbacks. This is checked without waiting because the drop
    // itself does it; the folders need polling because the owner thread removes them later.
    EXPECT_NE(dropped_state->session_token(), dropped_state->issued_token());
    EXPECT_FALSE(native::check_ctp_order_lane(*dropped_state));
    EXPECT_TRUE(SessionInstallation::eventually([&] { return installation.flow_roots().empty(); }))
        << installation.calls();

    // An owner thread gone without its exit notice: a failure at once, no deadline waited out.
    auto clock = std::make_shared<async::VirtualClock>();
    // With automatic advance, a timed wait would move this clock forward. Equal readings before
    // and after the release therefore prove that it did not wait for a deadline.
    clock->set_auto_advance(true);
    async::Runtime virtual_runtime(async::RuntimeOptions{0, 1, clock, {}});
    native::CtpNativeSession orphan;
    {
        // Only the receiving end is moved out to the orphan. The sending end dies with this block,
        // so the release finds a signal that can no longer fire.
        auto [notice, signal] = async::oneshot<std::monostate>();
        orphan.released_signal = std::move(signal);
    }  // the notice's sender dropped unfired
    const auto before = clock->now();
    auto outcome = virtual_runtime.block_on(native_session::release_ctp_native(std::move(orphan)));
    // Two layers again: the runtime must have carried the task to its end, and the result inside
    // it must be the failure.
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().error_key, "CT0001.nativeFailure");
    EXPECT_EQ(clock->now(), before);
}

TEST(CtpNativeSession, ALateOrAbandonedStartUpIsTornDownByTheOwnerThread) {
    {
        SessionInstallation late;
        // Has to stay longer than the start-up's own deadline, otherwise the start succeeds and
        // the timeout is not tested.
        late.set("OZMIRA_CTP_STAND_IN_CREATE_DELAY_MS", "6000");
        EXPECT_EQ(session_key(late.start(consented_configuration(login::CtpApiMode::production))),
                  "CT0001.nativeTimeout");
        // Creation still completes after the caller has been given its timeout, so the late
        // session must be destroyed and its folders removed with nobody left to ask for it.
        EXPECT_TRUE(SessionInstallation::eventually([&] {
            return late.calls().find("destroy") != std::string::npos && late.flow_roots().empty();
        })) << late.calls();
    }
    {
        SessionInstallation abandoned;
        // Creation takes 300 ms against a sleep of 10 ms, so the sleep, at index 0, wins while the
        // start-up is still under way and its result has no taker.
        abandoned.set("OZMIRA_CTP_STAND_IN_CREATE_DELAY_MS", "300");
        // Like a disconnect request that wins the runner's wait.
        auto winner = *abandoned.runtime.block_on(async::select(
            async::sleep_for(10ms),
            native_session::start_ctp_native_session_for(
                consented_configuration(login::CtpApiMode::production), abandoned.executable())));
        EXPECT_EQ(winner.index(), 0u);
        EXPECT_TRUE(SessionInstallation::eventually([&] {
            return abandoned.calls().find("destroy") != std::string::npos &&
                   abandoned.flow_roots().empty();
        })) << abandoned.calls();
    }
}

}  // namespace
