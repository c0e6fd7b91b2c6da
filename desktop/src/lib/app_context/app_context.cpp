#include "lib/app_context/app_context.hpp"

namespace ozmira_halvo::lib::app_context {
namespace codec = ozmira_shared::codec;

const codec::Value* AppContext::plugin_section(const std::string& name) const {
    auto it = config.plugin_settings.find(name);
    return it == config.plugin_settings.end() ? nullptr : &it->second;
}

AppContext build_app_context() {
    AppContext context;
    context.config = build_app_configuration();
    context.permission_manifests = build_command_permission_manifests();
    return context;
}

}  // namespace ozmira_halvo::lib::app_context
