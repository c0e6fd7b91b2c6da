#include "services/general_services/update_package.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "infra/general/http_download.hpp"
#include "infra/general/minisign.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "lib/app_context/update_installer.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "platform/shell/shell.hpp"
#include "services/general_services/release_policy.hpp"

namespace ozmira_halvo::services::general_services {

namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;
using ozmira_shared::Err;

namespace {

std::string package_text(std::string_view message) {
    return codec::value_text(codec::Value(std::string(message)));
}

std::string progress_record(std::string_view event, std::optional<codec::Value> data) {
    codec::Value record = codec::Value::object();
    record.set("event", std::string(event));
    if (data) record.set("data", std::move(*data));
    return codec::value_text(record);
}

std::shared_ptr<OfferedUpdate> offered_update(const platform::shell::AppHandle& app,
                                              std::uint64_t rid) {
    return std::static_pointer_cast<OfferedUpdate>(app.shell().resources().get(rid));
}

// The installer runs as long as it takes: on the blocking pool, never a task's thread.
boost::asio::awaitable<void> answer_install(std::string runner, fs::path package,
                                            platform::shell::Responder responder) {
    auto job = [runner, package] { return run_update_installer(runner, package); };
    auto done = co_await infra::runtime::run_blocking({}, std::move(job));
    if (!done) {
        responder.reject(package_text("the installer's task failed: " + done.error().detail));
    } else if (!*done) {
        responder.reject(package_text(done->error()));
    } else {
        responder.resolve("null");
    }
}

}  // namespace

boost::asio::awaitable<ozmira_shared::Result<fs::path, std::string>> download_offered_update(
    OfferedUpdate& update, fs::path folder, std::function<void(std::string json)> send) {
    auto installer = infra::general::parse_release_url(update.download_url);
    if (!installer) co_return Err("invalid update address: " + installer.error());
    const auto name = installer_file_name(update.product, update.version, kInstallerNameSuffix);
    // Checked before a byte is fetched: a key or signature that does not read fails at once.
    auto check =
        infra::general::prepare_release_signature_check(update.pubkey, update.signature, name);
    if (!check) co_return Err(std::move(check).error());
    auto client = infra::general::new_file_download_client(update.client_options);
    if (!client) co_return Err(std::move(client).error().error_msg);
    // The page's records: Started once the package's file exists, then each piece's length.
    std::uint64_t reported = 0;
    auto progress = [&send, &reported](std::uint64_t written, std::optional<std::uint64_t> length) {
        if (written == 0) {
            codec::Value data = codec::Value::object();
            data.set("contentLength", length ? codec::Value(*length) : codec::Value());
            send(progress_record("Started", std::move(data)));
            return;
        }
        codec::Value data = codec::Value::object();
        data.set("chunkLength", codec::Value(written - reported));
        reported = written;
        send(progress_record("Progress", std::move(data)));
    };
    const fs::path target = folder / name;
    auto placed = co_await infra::general::download_to_file(*client, *installer, target,
                                                            std::move(*check), progress);
    // The verifier's or the transfer's own words: the page shows them as they are.
    if (!placed) co_return Err(std::move(placed).error().text);
    send(progress_record("Finished", std::nullopt));
    co_return target;
}

ozmira_shared::Result<void, std::string> run_update_installer(std::string_view runner,
                                                              const fs::path& package) {
    if (runner.empty()) return Err(std::string("no installer for this platform"));
    ozmira_shared::platform::process::ProcessSpec spec;
    spec.program = std::string(runner);
    spec.args = {package.string()};
    auto child = ozmira_shared::platform::process::spawn(spec);
    if (!child) return Err("failed to start the installer: " + child.error().message);
    // The installer decides how long it takes; it ends with the program's process group if the
    // program goes first.
    for (;;) {
        auto status = child->wait_for(std::chrono::seconds(60));
        if (!status) return Err("failed to wait for the installer: " + status.error().message);
        if (!*status) continue;
        if (!(*status)->success()) return Err("the installer failed: " + (*status)->to_string());
        return {};
    }
}

platform::shell::UpdaterPluginBackend update_package_backend(platform::shell::AppHandle app) {
    platform::shell::UpdaterPluginBackend backend;
    backend.download = [app](std::uint64_t rid, std::function<void(std::string)> send,
                             platform::shell::Responder responder) {
        auto update = offered_update(app, rid);
        if (!update) {
            responder.reject(package_text("no update is held under " + std::to_string(rid)));
            return;
        }
        const auto& data = app.app_data_dir();
        if (!data) {
            responder.reject(package_text("the application data folder is not determined"));
            return;
        }
        auto task = [update, folder = *data / "updates", send = std::move(send),
                     responder]() -> boost::asio::awaitable<void> {
            std::error_code ignored;
            fs::create_directories(folder, ignored);
            auto package = co_await download_offered_update(*update, folder, send);
            if (!package) {
                responder.reject(package_text(package.error()));
                co_return;
            }
            {
                std::lock_guard lock(update->mutex);
                update->package = *package;
            }
            responder.resolve("null");
        };
        boost::asio::co_spawn(app.runtime().make_strand(),
                              ozmira_shared::async::co_invoke(std::move(task)),
                              boost::asio::detached);
    };
    backend.install = [app](std::uint64_t rid, platform::shell::Responder responder) {
        auto update = offered_update(app, rid);
        if (!update) {
            responder.reject(package_text("no update is held under " + std::to_string(rid)));
            return;
        }
        std::optional<fs::path> package;
        {
            std::lock_guard lock(update->mutex);
            package = update->package;
        }
        if (!package) {
            responder.reject(package_text("the update has not been downloaded and verified"));
            return;
        }
        const auto stand_in = app.try_state<UpdateInstallerOverride>();
        const std::string runner =
            stand_in ? stand_in->program : std::string(lib::app_context::built_update_installer());
        if (runner.empty()) {
            responder.reject(package_text("no installer for this platform"));
            return;
        }
        boost::asio::co_spawn(app.runtime().make_strand(),
                              answer_install(runner, *package, std::move(responder)),
                              boost::asio::detached);
    };
    return backend;
}

}  // namespace ozmira_halvo::services::general_services
