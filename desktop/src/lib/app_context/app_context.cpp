#include "lib/app_context/app_context.hpp"

namespace ozmira_halvo::lib::app_context {
namespace codec = ozmira_shared::codec;

namespace {

// The update feed's host and the key that signs update packages are build settings; until the
// updater is built, the feed points at the maker's release host and the key is left empty (the
// updater plug-in is a placeholder that checks nothing).
constexpr const char* kUpdateFeed =
    "https://releases.ozmira.com/halvo/v3/vkm-terminal/vesk/latest.json";

}  // namespace

const codec::Value* AppContext::plugin_section(const std::string& name) const {
    auto it = config.plugin_settings.find(name);
    return it == config.plugin_settings.end() ? nullptr : &it->second;
}

AppContext build_app_context() {
    AppContext context;
    context.config.identity =
        AppIdentity{"Ozmira Halvo", "ozmira_halvo", "0.3.1", "com.ozmira.halvo"};

    codec::Value runtime = codec::Value::object();
    runtime.set("logo", "/assets/vkm/logo.svg");
    runtime.set("runtime_id", "ozmira-halvo-vkm");
    context.config.plugin_settings.emplace("runtime", std::move(runtime));

    codec::Value updater = codec::Value::object();
    codec::Value endpoints = codec::Value::array();
    endpoints.push_back(kUpdateFeed);
    updater.set("endpoints", std::move(endpoints));
    updater.set("pubkey", "");
    codec::Value windows = codec::Value::object();
    windows.set("installMode", "passive");
    updater.set("windows", std::move(windows));
    context.config.plugin_settings.emplace("updater", std::move(updater));
    return context;
}

}  // namespace ozmira_halvo::lib::app_context
