// The local NATS server's configuration file "nats.conf", and the per-run secret that guards it.
//
// The server carries broker passwords, tokens and orders, so it must not be open to every local
// process. Each run of the desktop program makes a random secret, which every client presents as
// the password of the fixed, non-secret user kLocalNatsUser. The configuration holds only the
// secret's bcrypt hash (the server checks passwords against a bcrypt hash), so the secret itself
// is in no file. It is a password and not a token because the server's monitoring port, open to
// every local user, shows each connection's token in full ("/connz?auth=1") but of a user only
// the name. The desktop program connects with the secret and hands it to the workers it starts in
// the environment variable OZMIRA_NATS_TOKEN, never on a command line and never in a log. The file
// and its folder are readable by the user only, and no other user can replace or redirect them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::nats_server {

using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

// The environment variable through which workers receive the secret.
inline constexpr std::string_view kNatsTokenEnvironmentVariable = "OZMIRA_NATS_TOKEN";

// Where and how the server listens. The defaults are the production values; tests use free ports.
struct NatsServerEndpoints {
    std::string host = "127.0.0.1";
    std::uint16_t client_port = 14222;
    std::uint16_t monitoring_port = 18222;

    // "nats://127.0.0.1:14222"
    std::string client_url() const;
};

// The per-run secret. It has no stream or format support on purpose: the only way to its text is
// `expose()`, at the two places that need it (the connection's password, the workers'
// environment).
class NatsSecret {
public:
    // 32 random bytes from the kernel, as 64 lower-case hex digits.
    static Result<NatsSecret, std::string> generate();
    static NatsSecret from_text(std::string text) { return NatsSecret(std::move(text)); }

    const std::string& expose() const noexcept { return text_; }

    // The bcrypt ("$2b$", cost `cost`) hash of the secret with a fresh random salt.
    Result<std::string, std::string> bcrypt_hash(int cost = 10) const;

private:
    explicit NatsSecret(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Checks a secret against a bcrypt hash (used by the tests and by nothing in production: the
// server does the checking).
bool bcrypt_matches(std::string_view secret, std::string_view hash);

// "ozmira-halvo-<pid>-<milliseconds since the epoch>" (0 for a clock before the epoch).
std::string nats_server_name(std::uint32_t pid, std::chrono::system_clock::time_point now);

// The path as text with every backslash and double quote escaped by a backslash, so that the
// quoted string reads back as it.
std::string escape_config_path(const std::filesystem::path& path);

// The whole file: an empty first line, server_name, port, host, http, max_payload, the jetstream
// block with the store folder, and the authorization block with the user name kLocalNatsUser and
// the password's hash; every line ends with a single line feed.
std::string nats_config_text(std::string_view server_name, const NatsServerEndpoints& endpoints,
                             const std::filesystem::path& store_folder,
                             std::string_view password_hash);

// The prepared configuration of one run.
struct PreparedNatsConfig {
    std::filesystem::path base_folder;
    std::filesystem::path store_folder;
    std::filesystem::path config_path;
    std::string server_name;
    NatsSecret secret;
};

// The folder used when the application data folder cannot be determined: "ozmira-halvo/nats" in
// the user's runtime folder ($XDG_RUNTIME_DIR), else "nats" in a new folder made with mkdtemp in
// the temporary folder, never a fixed name there that another user could make first.
Result<std::filesystem::path, std::string> fallback_nats_base_folder();

// The configuration's folders, opened and checked, before anything is written in them.
struct NatsConfigFolders {
    ozmira_shared::platform::private_folder::PrivateFolder base;
    ozmira_shared::platform::private_folder::PrivateFolder store;

    // "<base>/nats.conf"
    std::filesystem::path config_path() const { return base.path / "nats.conf"; }
};

// Opens the base folder and its "store" folder as `write_nats_config` below does; failures are
// its NT0001 errors.
Result<NatsConfigFolders> open_nats_config_folders(
    const std::optional<std::filesystem::path>& base_folder);

// Makes a new secret and server name and writes "nats.conf" into opened folders.
Result<PreparedNatsConfig> write_nats_config(const NatsConfigFolders& folders,
                                             const NatsServerEndpoints& endpoints);

// Opens the base folder and its "store" folder as private folders (see
// platform/private_folder.hpp: created 0700 with missing parents; refused when another user could
// change them; symbolic links followed only where only this user or root can have made them),
// makes a new secret and server name, and writes "nats.conf" (mode 0600) whole, through a new
// temporary file that replaces the old one. The paths returned are the physical ones the checks
// were made on. Failures are NT0001 with the system's text or the refusal in "detail", logged. An
// existing store folder and its contents are kept.
Result<PreparedNatsConfig> write_nats_config(
    const std::optional<std::filesystem::path>& base_folder, const NatsServerEndpoints& endpoints);

// The NT0001 error of an input/output failure, logged.
ApiError embedded_nats_io_error(std::string_view detail);

}  // namespace ozmira_halvo::infra::nats_server
