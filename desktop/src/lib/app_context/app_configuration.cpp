#include "lib/app_context/app_configuration.hpp"

#include <boost/url/parse.hpp>
#include <stdexcept>

#include "lib/app_context/release_build_settings.hpp"
#include "lib/app_context/update_installer.hpp"

namespace ozmira_halvo::lib::app_context {
namespace codec = ozmira_shared::codec;

namespace {

// The front end's local development server; only the development tools use it.
constexpr std::string_view kDevServerAddress = "http://127.0.0.1:1420/";

DevServerAddress parse_dev_server_address(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed || !parsed->has_authority() || parsed->host().empty()) {
        throw std::invalid_argument("the development server address \"" + std::string(text) +
                                    "\" is not a URL");
    }
    DevServerAddress address;
    address.text = std::string(text);
    address.scheme = std::string(parsed->scheme());
    address.host = std::string(parsed->host());
    address.port = parsed->port_number();
    address.path = std::string(parsed->path());
    return address;
}

ApplicationSection application_section() {
    ApplicationSection application;
    application.capability_references = {"default"};
    return application;
}

BuildSection build_section() {
    BuildSection build;
    build.dev_server = parse_dev_server_address(kDevServerAddress);
    build.front_end_dist = "../dist";
    return build;
}

PackagingSection packaging_section(const AppIdentity& identity) {
    PackagingSection packaging;
    packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"};
    packaging.webview_install_mode = "downloadBootstrapper";
    packaging.version_resource =
        WindowsVersionResource{identity.version,      identity.version,      {0, 3, 1, 0},
                               identity.product_name, identity.product_name, "Ozmira"};
    return packaging;
}

}  // namespace

std::string_view built_release_host() {
    return kBuiltReleaseHost;
}
std::string_view built_updater_pubkey() {
    return kBuiltUpdaterPubkey;
}
std::string_view built_update_installer() {
    return kBuiltUpdateInstaller;
}

AppConfiguration build_app_configuration() {
    AppConfiguration config;
    config.identity = AppIdentity{"Ozmira Halvo", "ozmira_halvo", "0.3.1", "com.ozmira.halvo"};
    config.application = application_section();
    config.build = build_section();
    config.packaging = packaging_section(config.identity);

    codec::Value runtime = codec::Value::object();
    runtime.set("logo", "/assets/vkm/logo.svg");
    runtime.set("runtime_id", "ozmira-halvo-vkm");
    config.plugin_settings.emplace("runtime", std::move(runtime));

    codec::Value updater = codec::Value::object();
    codec::Value endpoints = codec::Value::array();
    endpoints.push_back("https://" + std::string(kBuiltReleaseHost) + std::string(kUpdateFeedPath));
    updater.set("endpoints", std::move(endpoints));
    // Empty in a build without a signing key: such a build refuses every offered update.
    updater.set("pubkey", kBuiltUpdaterPubkey);
    codec::Value windows = codec::Value::object();
    windows.set("installMode", "passive");
    updater.set("windows", std::move(windows));
    config.plugin_settings.emplace("updater", std::move(updater));
    return config;
}

}  // namespace ozmira_halvo::lib::app_context
