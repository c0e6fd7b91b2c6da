// The CTP bridge stand-in loaded into the test process: a fresh copy of it in a folder of its
// own (so its process-wide state starts empty and leaves with it), loaded and checked the way the
// worker loads a bridge, with its control exports and a callback that records every record it is
// handed and the thread that handed it.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ctp/native/bridge_library.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace tessaro_test {

namespace ctp_native = tessaro::adapters::ctp::native;

// Environment variables set for its owner's lifetime (the stand-in's scenario, its call log):
// each restored, or removed when it was unset, last set first.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One record as the callback saw it.
struct SeenCtpRecord {
    std::uint64_t context = 0;
    std::int32_t kind = 0;
    std::int32_t api = 0;
    std::int32_t request_id = 0;
    std::int32_t last = 0;
    bool null_payload = false;
    std::vector<unsigned char> payload;
    std::string thread;                        // the delivering thread's name
    std::chrono::steady_clock::time_point at;  // when the callback was handed it
};

// A callback for the stand-in's create: keeps every record, and lets a test wait for a count.
class CtpRecordingCallback {
public:
    static void on_record(void* user_data, const ctp_native::CtpBridgeEvent* event) {
        static_cast<CtpRecordingCallback*>(user_data)->keep(*event);
    }

    // Waits (with a deadline) until at least `count` records arrived; all of them so far.
    std::vector<SeenCtpRecord> wait_for(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
        return seen_;
    }
    std::vector<SeenCtpRecord> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Waits (with a deadline) until the records from `from` on hold one that `done` takes or the
    // limit passes; those records, copied (a long run's callers copy only what is new to them).
    template <typename Done>
    std::vector<SeenCtpRecord> wait_from(
        std::size_t from, Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        std::size_t looked = from;
        arrived_.wait_for(lock, limit, [&] {
            for (; looked < seen_.size(); ++looked)
                if (done(seen_[looked])) return true;
            return false;
        });
        if (from >= seen_.size()) return {};
        return {seen_.begin() + static_cast<std::ptrdiff_t>(from), seen_.end()};
    }

private:
    void keep(const ctp_native::CtpBridgeEvent& event) {
        SeenCtpRecord record;
        record.at = std::chrono::steady_clock::now();
        record.context = event.context;
        record.kind = event.kind;
        record.api = event.api;
        record.request_id = event.request_id;
        record.last = event.last;
        record.null_payload = event.payload == nullptr;
        if (event.payload != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(event.payload);
            record.payload.assign(bytes, bytes + event.payload_len);
        }
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        record.thread = name;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(record));
        }
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<SeenCtpRecord> seen_;
};

class CtpStandIn {
public:
    using EmitFn = std::int32_t (*)(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                    const void*, std::uint32_t);
    using SetResultFn = std::int32_t (*)(const char*, std::int32_t);
    using CallsFn = std::uint32_t (*)(char*, std::uint32_t);

    // `scenario`: the scenario file's text, named in the environment while the stand-in lives;
    // none leaves the stand-in unscripted.
    explicit CtpStandIn(std::optional<std::string> scenario = std::nullopt,
                        const std::filesystem::path& library = OZMIRA_CTP_BRIDGE_STAND_IN) {
        std::filesystem::copy_file(library, folder_.path() / ctp_native::kBridgeFileName);
        if (scenario) {
            scenario_file_ = folder_.path() / "scenario.json";
            std::ofstream(scenario_file_, std::ios::binary) << *scenario;
            set_scenario_path(scenario_file_.c_str());
        } else {
            set_scenario_path(nullptr);
        }
        load();
    }
    // Another copy playing the scenario file `same.file` (another copy's `scenario_file`), as
    // the worker of a program started again loads the bridge anew over the same scenario and the
    // state its broker keeps beside it.
    struct SameScenario {
        std::filesystem::path file;
    };
    explicit CtpStandIn(const SameScenario& same,
                        const std::filesystem::path& library = OZMIRA_CTP_BRIDGE_STAND_IN)
        : scenario_file_(same.file) {
        std::filesystem::copy_file(library, folder_.path() / ctp_native::kBridgeFileName);
        set_scenario_path(scenario_file_.c_str());
        load();
    }
    ~CtpStandIn() {
        if (handle_ != nullptr) destroy();
        library_.reset();
        if (saved_scenario_)
            ::setenv(kScenarioVariable, saved_scenario_->c_str(), 1);
        else
            ::unsetenv(kScenarioVariable);
    }
    CtpStandIn(const CtpStandIn&) = delete;
    CtpStandIn& operator=(const CtpStandIn&) = delete;

    bool loaded() const { return library_.has_value(); }
    // The scenario file it plays (empty when unscripted).
    const std::filesystem::path& scenario_file() const { return scenario_file_; }
    const ctp_native::CtpBridgeLibrary& library() const { return *library_; }
    template <typename Fn>
    Fn find(ctp_native::CtpBridgeExport<Fn> e) const {
        return library_->find(e);
    }

    // Creates the session with the recording callback; the create's result.
    std::int32_t create(std::uint64_t context = 77) {
        return find(ctp_native::kCtpBridgeCreateMode)(&CtpRecordingCallback::on_record, &callback_,
                                                      context, "/flow/trader", "/flow/md", 1,
                                                      &handle_);
    }
    // Creates the session with another callback, such as the worker's own.
    std::int32_t create_with(ctp_native::CtpBridgeCallback callback, void* user_data,
                             std::uint64_t context) {
        return find(ctp_native::kCtpBridgeCreateMode)(callback, user_data, context, "/flow/trader",
                                                      "/flow/md", 1, &handle_);
    }
    std::int32_t destroy() {
        const std::int32_t result = find(ctp_native::kCtpBridgeDestroy)(handle_);
        handle_ = nullptr;
        return result;
    }
    void* handle() const { return handle_; }
    CtpRecordingCallback& callback() { return callback_; }

    std::int32_t emit(std::int32_t kind, std::int32_t api, std::int32_t request_id,
                      std::int32_t last, const std::vector<unsigned char>& payload) {
        return emit_(handle_, kind, api, request_id, last, payload.data(),
                     static_cast<std::uint32_t>(payload.size()));
    }
    std::int32_t set_result(const char* call, std::int32_t result) {
        return set_result_(call, result);
    }
    std::string calls() const {
        const std::uint32_t length = calls_(nullptr, 0);
        std::string text(length + 1, '\0');
        calls_(text.data(), length + 1);
        text.resize(length);
        return text;
    }

private:
    static constexpr const char* kScenarioVariable = "OZMIRA_CTP_STAND_IN_SCENARIO";

    void load() {
        auto loaded = ctp_native::load_ctp_bridge(folder_.path());
        if (!loaded) {
            ADD_FAILURE() << "the stand-in did not load: " << *loaded.error().error_key;
            return;
        }
        library_.emplace(std::move(*loaded));
        emit_ = reinterpret_cast<EmitFn>(library_->symbol("ozmira_ctp_sim_emit"));
        set_result_ = reinterpret_cast<SetResultFn>(library_->symbol("ozmira_ctp_sim_set_result"));
        calls_ = reinterpret_cast<CallsFn>(library_->symbol("ozmira_ctp_sim_calls"));
    }

    void set_scenario_path(const char* path) {
        if (const char* old = std::getenv(kScenarioVariable)) saved_scenario_ = old;
        if (path != nullptr)
            ::setenv(kScenarioVariable, path, 1);
        else
            ::unsetenv(kScenarioVariable);
    }

    ozmira_shared::testing::TempFolder folder_;
    std::filesystem::path scenario_file_;
    std::optional<std::string> saved_scenario_;
    std::optional<ctp_native::CtpBridgeLibrary> library_;
    EmitFn emit_ = nullptr;
    SetResultFn set_result_ = nullptr;
    CallsFn calls_ = nullptr;
    CtpRecordingCallback callback_;
    void* handle_ = nullptr;
};

}  // namespace tessaro_test
