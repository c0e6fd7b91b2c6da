/*
 * Turns the path of the running program into a live bridge session in steps: the path gives a
 * folder, the folder an opened library, and the library a session. load_ctp_bridge hands out a
 * CtpBridgeLibrary once its checks have passed; CtpBridgeSession::create then consumes it, so the
 * session owns the mapped code its handle depends on. Ownership moves along this chain and each
 * move clears the source's pointers, which leaves a single owner to destroy the session and close
 * the module. Failures come back as Result errors, except a refused destroy, which aborts the
 * process.
 */
#include "adapters/ctp/native/bridge_library.hpp"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::native {
namespace fs = std::filesystem;

namespace {

// The refusal of the bridge in `file`, saying why after the file's name.
ozmira_shared::error::ApiError refused_bridge(const fs::path& file, std::string_view why) {
    // A bridge at /a/b that reports ABI version 4 gets the detail "/a/b: ABI version 4, expected
    // 5".
    return ctp_error("nativeIncompatible")
        .with_field("detail", file.string() + ": " + std::string(why));
}

// One version text of the bridge: the bytes before the first NUL, checked.
Result<std::string> read_version(const fs::path& file, CtpBridgeVersionFn version,
                                 std::int32_t which) {
    const std::string library = which == 0 ? "trader" : "market-data";
    // Zero-filled, so a version text shorter than the buffer is still followed by a NUL.
    std::array<char, kVersionBufferSize> buffer{};
    if (version(which, buffer.data(), kVersionBufferSize) != 0)
        return Err(refused_bridge(file, "no " + library + " library version"));
    const auto text = domain::payloads::read_ctp_native_text(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
    if (!text) return Err(refused_bridge(file, "an unreadable " + library + " library version"));
    if (text->empty()) return Err(refused_bridge(file, "no " + library + " library version"));
    if (!is_supported_ctp_version(*text)) {
        return Err(refused_bridge(file, library + " library version " + std::string(*text) +
                                            ", expected " + std::string(kCtpLibraryVersion)));
    }
    // An owned string, because the buffer ends with this call.
    return std::string(*text);
}

// The refusal of a bridge that lacks `name`, naming it: which export is missing is what the one
// who installed the bridge needs to know.
ozmira_shared::error::ApiError missing_export_error(const fs::path& file, std::string_view name) {
    return refused_bridge(file, "missing export " + std::string(name));
}

}  // namespace

Result<fs::path> current_executable_path() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    // The error-code overload does not throw, so a failed read arrives here with an empty path.
    if (ec || path.empty()) return Err(ctp_error("nativeUnavailable"));
    return path;
}

Result<fs::path> resolve_ctp_native_dir(const fs::path& executable) {
    // A bare program name such as "tessaro" has no folder to start from.
    if (!executable.has_parent_path()) return Err(ctp_error("nativeUnavailable"));
    const fs::path folder = executable.parent_path();
    // /opt/app/workers/tessaro gives /opt/app/ctp, while /opt/app/tessaro gives
    // /opt/app/resources/bin/ctp. The name must match exactly, so "Workers" takes the second form.
    if (folder.filename() == "workers") {
        if (!folder.has_parent_path() || folder.parent_path() == folder)
            return Err(ctp_error("nativeUnavailable"));
        return folder.parent_path() / "ctp";
    }
    return folder / "resources" / "bin" / "ctp";
}

bool is_supported_ctp_version(std::string_view reported) {
    if (!reported.empty() && reported.front() == 'v') reported.remove_prefix(1);
    if (reported == kCtpLibraryVersion) return true;
    // Compares the prefix, then requires '_' right after it. "v6.7.13_a1" loses its "v" and
    // passes, while "6.7.130" fails because the next character is '0'. The size test comes first
    // and keeps that index inside the text.
    return reported.size() > kCtpLibraryVersion.size() &&
           reported.substr(0, kCtpLibraryVersion.size()) == kCtpLibraryVersion &&
           reported[kCtpLibraryVersion.size()] == '_';
}

// Takes the module and leaves null behind, so the moved-from object's destructor does not close a
// library that is still in use.
CtpBridgeLibrary::CtpBridgeLibrary(CtpBridgeLibrary&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      trader_version_(std::move(other.trader_version_)),
      md_version_(std::move(other.md_version_)),
      payload_sizes_(other.payload_sizes_) {}

CtpBridgeLibrary::~CtpBridgeLibrary() {
    if (module_ != nullptr) dlclose(module_);
}

// The null test matters: on glibc a null handle is RTLD_DEFAULT, and dlsym would then search the
// whole process instead of the bridge.
void* CtpBridgeLibrary::symbol(const char* name) const {
    return module_ == nullptr ? nullptr : dlsym(module_, name);
}

Result<CtpBridgeLibrary> load_ctp_bridge(const fs::path& native_dir) {
    // dlopen resolves a relative path containing a slash against the working directory, so the
    // bridge found would depend on where the program was started.
    if (!native_dir.is_absolute()) return Err(ctp_error("nativeUnavailable"));
    const fs::path file = native_dir / kBridgeFileName;
    // By full path: the bridge is never looked up in the library search path. Its own
    // dependencies (the CTP libraries beside it) are found through the bridge's run path.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // The loader's own words name the file, and the library it depends on when that one is
        // what is missing.
        const char* why = dlerror();
        // The loader's text is kept only if it contains the bridge's path. Otherwise, or when
        // there is no text, a plain message is built so that the detail still names the file.
        return Err(ctp_error("nativeUnavailable")
                       .with_field("detail", why != nullptr && std::strstr(why, file.c_str())
                                                 ? std::string(why)
                                                 : file.string() + ": cannot be loaded"));
    }
    CtpBridgeLibrary library(module);  // unloads on every failure below

    // The ABI version comes first because the calls after it rely on the function types of that
    // interface.
    auto abi = library.find(kCtpBridgeAbiVersion);
    if (abi == nullptr) return Err(missing_export_error(file, kCtpBridgeAbiVersion.name));
    if (const std::int32_t found = abi(); found != kBridgeAbiVersion) {
        return Err(refused_bridge(file, "ABI version " + std::to_string(found) + ", expected " +
                                            std::to_string(kBridgeAbiVersion)));
    }

    auto payload_size = library.find(kCtpBridgePayloadSize);
    if (payload_size == nullptr) return Err(missing_export_error(file, kCtpBridgePayloadSize.name));
    for (int kind = 1; kind <= kEventKinds; ++kind) {
        // Kinds start at 1, so entry 0 stays zero and the kind itself is the index.
        library.payload_sizes_[static_cast<std::size_t>(kind)] = payload_size(kind);
    }
    for (int kind = 1; kind <= kEventKinds; ++kind) {
        const auto at = static_cast<std::size_t>(kind);
        if (library.payload_sizes_[at] != kExpectedPayloadSizes[at]) {
            return Err(refused_bridge(file, "event kind " + std::to_string(kind) + " of " +
                                                std::to_string(library.payload_sizes_[at]) +
                                                " bytes, expected " +
                                                std::to_string(kExpectedPayloadSizes[at])));
        }
    }

    auto version = library.find(kCtpBridgeVersion);
    if (version == nullptr) return Err(missing_export_error(file, kCtpBridgeVersion.name));
    auto trader = read_version(file, version, 0);
    if (!trader) return Err(std::move(trader).error());
    auto md = read_version(file, version, 1);
    if (!md) return Err(std::move(md).error());
    // Stored only after both versions have passed, the trader's being checked first.
    library.trader_version_ = std::move(*trader);
    library.md_version_ = std::move(*md);
    // A bridge without one of the session calls would fail only when that call is first made,
    // possibly in the middle of a trading session.
    if (const auto missing = missing_ctp_bridge_export(library.module_))
        return Err(missing_export_error(file, *missing));
    // The copy constructor is deleted, so this moves; the local's module becomes null and its
    // destructor unloads nothing.
    return library;
}

std::optional<std::string_view> missing_ctp_bridge_export(void* module) {
    for (const std::string_view name : kCtpBridgeExportNames) {
        // Only the pointer reaches dlsym, without a length, so the listed names must end in a NUL.
        // A null module reports the first name.
        if (module == nullptr || dlsym(module, name.data()) == nullptr) return name;
    }
    return std::nullopt;
}

CtpBridgeSession::CtpBridgeSession(CtpBridgeLibrary library, CtpBridgeDestroyFn destroy,
                                   void* handle)
    : library_(std::move(library)), destroy_(destroy), handle_(handle) {}

// Clearing the source's handle keeps the session from being destroyed twice.
CtpBridgeSession::CtpBridgeSession(CtpBridgeSession&& other) noexcept
    : library_(std::move(other.library_)),
      destroy_(std::exchange(other.destroy_, nullptr)),
      handle_(std::exchange(other.handle_, nullptr)) {}

// The body runs before the members are destroyed, so the bridge's destroy function is called while
// library_ still keeps its code mapped.
CtpBridgeSession::~CtpBridgeSession() {
    if (handle_ != nullptr && destroy_ != nullptr) {
        if (destroy_(handle_) != 0) std::abort();
    }
}

// The bridge receives the address of callback_state and may call back with it from its own
// threads, so that object must outlive the session. Both folder arguments are converted before the
// bridge is called, so a bad one fails with nothing created.
Result<CtpBridgeSession> CtpBridgeSession::create(CtpBridgeLibrary library,
                                                  CtpCallbackState& callback_state,
                                                  const CtpFlowDirs& flow_dirs, std::uint8_t mode) {
    auto trader_dir = domain::payloads::ctp_flow_dir_argument(flow_dirs.trader_dir());
    if (!trader_dir) return Err(std::move(trader_dir).error());
    auto md_dir = domain::payloads::ctp_flow_dir_argument(flow_dirs.md_dir());
    if (!md_dir) return Err(std::move(md_dir).error());
    auto create_mode = library.find(kCtpBridgeCreateMode);
    auto destroy = library.find(kCtpBridgeDestroy);
    if (create_mode == nullptr || destroy == nullptr) return Err(ctp_error("nativeIncompatible"));
    void* handle = nullptr;
    // The current session token goes along as the context; on_event drops records that carry a
    // different one.
    const std::int32_t created =
        create_mode(&on_ctp_bridge_event, &callback_state, callback_state.session_token(),
                    trader_dir->c_str(), md_dir->c_str(), mode, &handle);
    // A success code alone is not enough: without a handle there would be nothing to destroy
    // later.
    if (created != 0 || handle == nullptr) return Err(ctp_error("nativeFailure"));
    // Moving the library leaves the module loaded, so the destroy pointer found above stays valid.
    return CtpBridgeSession(std::move(library), destroy, handle);
}

}  // namespace tessaro::adapters::ctp::native
