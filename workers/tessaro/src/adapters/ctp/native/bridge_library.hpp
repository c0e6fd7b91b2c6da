// Finding, loading and checking the CTP bridge, and creating and destroying its session (one trader
// and one market-data API object).
//
// The bridge is loaded by its full path from the native folder, and before anything else is
// proven to be the bridge this worker was built against: ABI version 5, the payload size of every
// event kind, CTP libraries of version 6.7.13 and every export of the interface. A failed check
// unloads it again. Every failure is CT0001 with a key; a refused or unloadable bridge carries a
// "detail" that names its file first, which is what whoever installed it needs; nothing here logs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/flow_dirs.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::native {

// The path of the running program (from /proc/self/exe); CT0001.nativeUnavailable when unknown.
Result<std::filesystem::path> current_executable_path();

// The folder that holds the bridge: "ctp" beside a program folder named exactly "workers", else
// "resources/bin/ctp" under the program's folder. Nothing on disk is examined.
//
// This folder is also how a connection comes to talk to the bridge stand-in rather than to a
// broker: an installed program's folder holds the broker's bridge, a build tree's the stand-in
// (tools/sim/ctp_bridge), which plays the broker of the scenario file named by
// `kCtpStandInScenarioVariable` in the environment the desktop program hands its workers.
Result<std::filesystem::path> resolve_ctp_native_dir(const std::filesystem::path& executable);

inline constexpr char kCtpStandInScenarioVariable[] = "OZMIRA_CTP_STAND_IN_SCENARIO";

// A loaded and checked bridge. Unloads the library when dropped, unless it moved into a session.
class CtpBridgeLibrary {
public:
    CtpBridgeLibrary(CtpBridgeLibrary&& other) noexcept;
    CtpBridgeLibrary& operator=(CtpBridgeLibrary&&) = delete;
    CtpBridgeLibrary(const CtpBridgeLibrary&) = delete;
    ~CtpBridgeLibrary();

    const std::string& trader_version() const { return trader_version_; }
    const std::string& md_version() const { return md_version_; }
    const PayloadSizes& payload_sizes() const { return payload_sizes_; }
    // Whether the loaded bridge is the stand-in: it alone has the control exports a test drives.
    bool is_stand_in() const { return symbol("ozmira_ctp_sim_calls") != nullptr; }
    // The export `name`, or nullptr.
    void* symbol(const char* name) const;
    // The export with its function type, or nullptr. Looked up at every call, never cached.
    template <typename Fn>
    Fn find(CtpBridgeExport<Fn> e) const {
        // The names are literals, so their views end in a NUL.
        return reinterpret_cast<Fn>(symbol(e.name.data()));
    }

private:
    friend Result<CtpBridgeLibrary> load_ctp_bridge(const std::filesystem::path& native_dir);

    // The first export of the interface that the loaded library `module` (a dlopen handle) lacks,
    // in the order of the calls; nothing when it has them all. The load refuses such a bridge.
    std::optional<std::string_view> missing_ctp_bridge_export(void* module);
    friend class CtpBridgeSession;
    explicit CtpBridgeLibrary(void* module) : module_(module) {}
    void* module_ = nullptr;
    std::string trader_version_;
    std::string md_version_;
    PayloadSizes payload_sizes_{};
};

Result<CtpBridgeLibrary> load_ctp_bridge(const std::filesystem::path& native_dir);

// The first export of the interface that the loaded library `module` (a dlopen handle) lacks, in
// the order of the calls; nothing when it has them all. The load refuses such a bridge.
std::optional<std::string_view> missing_ctp_bridge_export(void* module);

// Whether a reported library version is one this worker speaks: "6.7.13" or "6.7.13_<build>",
// with one optional leading "v".
bool is_supported_ctp_version(std::string_view reported);

// A created bridge session. Dropping it destroys the session and unloads the library; a bridge
// that refuses to destroy its session ends the process at once, since its threads would go on
// calling into freed state.
class CtpBridgeSession {
public:
    CtpBridgeSession(CtpBridgeSession&& other) noexcept;
    CtpBridgeSession& operator=(CtpBridgeSession&&) = delete;
    CtpBridgeSession(const CtpBridgeSession&) = delete;
    ~CtpBridgeSession();

    const CtpBridgeLibrary& library() const { return library_; }
    void* handle() const { return handle_; }

    // Creates the session; consumes the library, which is unloaded when creation fails.
    static Result<CtpBridgeSession> create(CtpBridgeLibrary library,
                                           CtpCallbackState& callback_state,
                                           const CtpFlowDirs& flow_dirs, std::uint8_t mode);

private:
    CtpBridgeSession(CtpBridgeLibrary library, CtpBridgeDestroyFn destroy, void* handle);
    CtpBridgeLibrary library_;
    CtpBridgeDestroyFn destroy_ = nullptr;
    void* handle_ = nullptr;
};

}  // namespace tessaro::adapters::ctp::native
