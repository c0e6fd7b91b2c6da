// What the browser tests need to run the subscription engine's WebAssembly module in a real page:
// its two built files, the page script that drives it (subscriptions_in_page.js) and the answer
// that script must give.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace ozmira_desktop_test {

// The module's files in the built front end's assets folder; the bundler names them with a
// content hash after the stem.
struct SubscriptionsModuleFiles {
    std::string
        loader;        // "subscriptions-<hash>.js": page classes, loader, createSubscriptionEngine
    std::string wasm;  // "ozmira_subscriptions_wasm_bg-<hash>.wasm"
};

// The one file in `folder` named `stem`, a hyphen, anything, `extension`; none when there is no
// such file or more than one.
inline std::optional<std::string> built_asset(const std::filesystem::path& folder,
                                              const std::string& stem,
                                              const std::string& extension) {
    std::optional<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(stem + "-", 0) != 0 || !name.ends_with(extension)) continue;
        if (found) return std::nullopt;
        found = name;
    }
    return found;
}

inline std::optional<SubscriptionsModuleFiles> built_subscriptions_module(
    const std::filesystem::path& assets) {
    auto loader = built_asset(assets, "subscriptions", ".js");
    auto wasm = built_asset(assets, "ozmira_subscriptions_wasm_bg", ".wasm");
    if (!loader || !wasm) return std::nullopt;
    return SubscriptionsModuleFiles{std::move(*loader), std::move(*wasm)};
}

// The page script: an async function of the loader's address that resolves to an object of texts.
inline std::string subscriptions_page_script() {
    std::ifstream in(std::filesystem::path(OZMIRA_DESKTOP_TESTS_DIR) / "common" /
                     "subscriptions_in_page.js");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the page script must answer. Tokens cross as BigInt ("n"), engine failures are thrown as
// plain strings, token checks come before the engine, foreign actions give false, and a freed
// engine refuses further use; the module loaded without a warning (a wrong MIME type or policy
// shows as one) from the .wasm beside the loader.
inline std::map<std::string, std::string> expected_subscriptions_page_report(
    const std::string& wasm_path) {
    return {
        {"loadWarnings", "[]"},
        {"wasmFetched", "[\"" + wasm_path + "\"]"},
        {"acquire", "1n"},
        {"setContracts", "true"},
        {"action", R"(["1n","1n","1n"])"},
        {"actionToSubscribe", R"(["ESZ5","NQZ5"])"},
        {"beginInFlight", "undefined"},
        {"complete", "true"},
        {"snapshot", R"(["Idle","1n",["ESZ5","NQZ5"]])"},
        {"hasPending", "false"},
        {"largestRevision", "true"},
        {"sourceRevision", "18446744073709551615n"},
        {"numberToken", "string: subscription token must be a bigint within u64 range"},
        {"tokenOf2To64", "string: subscription token must be a bigint within u64 range"},
        {"blankOwner", "string: RTS0002: subscription owner must not be empty"},
        {"otherDesired", "[]"},
        {"foreignAction", "false"},
        {"afterFree", "object: SubscriptionEngine has been freed"},
    };
}

}  // namespace ozmira_desktop_test
