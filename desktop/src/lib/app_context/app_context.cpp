#include "lib/app_context/app_context.hpp"

#include <charconv>
#include <stdexcept>

namespace ozmira_halvo::lib::app_context {
namespace codec = ozmira_shared::codec;

namespace {

std::uint64_t version_number(std::string_view part, std::string_view whole) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
        (part.size() > 1 && part[0] == '0')) {
        throw std::invalid_argument("the version \"" + std::string(whole) + "\" does not parse");
    }
    return value;
}

}  // namespace

std::string PackageVersion::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

PackageVersion parse_package_version(std::string_view text) {
    PackageVersion version;
    std::string_view core = text;
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (version.build.empty()) version_number("", text);
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (version.pre_release.empty()) version_number("", text);
    }
    const auto first = core.find('.');
    const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos) version_number("", text);
    version.major = version_number(core.substr(0, first), text);
    version.minor = version_number(core.substr(first + 1, second - first - 1), text);
    version.patch = version_number(core.substr(second + 1), text);
    return version;
}

const codec::Value* AppContext::plugin_section(const std::string& name) const {
    auto it = config.plugin_settings.find(name);
    return it == config.plugin_settings.end() ? nullptr : &it->second;
}

AppContext build_app_context(FrontendAssetTable assets) {
    AppContext context;
    context.config = build_app_configuration();
    context.assets = std::make_shared<const FrontendAssetProvider>(assets);
    context.package = AppPackageInfo{context.config.identity.product_name,
                                     parse_package_version(context.config.identity.version), "you",
                                     "A desktop trading terminal for futures and options traders.",
                                     context.config.identity.main_program_name};
    context.default_window_icon = default_window_icon();
    context.authority = CommandAuthority::resolve(build_command_permission_manifests());
    context.page_scripts = page_initialization_scripts();
    return context;
}

}  // namespace ozmira_halvo::lib::app_context
