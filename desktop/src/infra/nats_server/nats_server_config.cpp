/*
 * Builds the configuration of one server run: a random secret, its bcrypt hash, a server name and
 * the text that ties them to the endpoints and the store folder. Data flows one way: the folders
 * are opened first, then the secret is made and hashed, and only the hash goes into the written
 * text, while the secret itself returns to the caller in the result. The lower helpers report
 * failures as plain text, which the folder and write steps turn into NT0001 errors. Nothing is
 * shared between calls except the files on disk, so a second write replaces the configuration and
 * makes the earlier secret useless for a server that reads the new one.
 */
#include "infra/nats_server/nats_server_config.hpp"

#include <crypt.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/platform/process.hpp"

namespace ozmira_halvo::infra::nats_server {
namespace fs = std::filesystem;

using ozmira_shared::platform::process::os_error_text;
namespace pf = ozmira_shared::platform::private_folder;
namespace error = ozmira_shared::error;
namespace nats_client = ozmira_shared::nats::nats_client;

std::string NatsServerEndpoints::client_url() const {
    return "nats://" + host + ":" + std::to_string(client_port);
}

Result<NatsSecret, std::string> NatsSecret::generate() {
    std::array<unsigned char, 32> bytes{};
    if (auto filled = ozmira_shared::platform::os_random::fill(bytes); !filled)
        return Err(std::move(filled).error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (unsigned char b : bytes) {
        // The high half of the byte goes first, so 0xA7 gives index 10, then 7, and is written as
        // "a7". Small values keep their leading zero, which fixes the length at two digits per
        // byte.
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return NatsSecret(std::move(text));
}

Result<std::string, std::string> NatsSecret::bcrypt_hash(int cost) const {
    // `cost` is a base-2 logarithm: 10 means 1024 rounds, and each step up doubles the time a hash
    // takes. A cost outside bcrypt's range fails here, before any hashing.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: the library draws the salt from the kernel itself.
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) ==
        nullptr) {
        return Err("cannot make a bcrypt salt: " + os_error_text(errno));
    }
    // On the heap because crypt_data is tens of kilobytes. It must be zeroed before its first use
    // by crypt_r.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r(text_.c_str(), salt, data.get());
    // Failure can show as null or as a string starting with "*", depending on the library. A real
    // bcrypt hash starts with "$", so the test cannot reject one.
    if (hash == nullptr || hash[0] == '*')
        return Err("cannot compute the bcrypt hash: " + os_error_text(errno));
    // `hash` points into `data`, so it has to be copied before the wipe below.
    std::string out = hash;
    std::memset(data.get(), 0, sizeof(crypt_data));  // the library kept a copy of the secret there
    return out;
}

bool bcrypt_matches(std::string_view secret, std::string_view hash) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const std::string s(secret);
    const std::string h(hash);
    // The stored hash doubles as the setting: its prefix carries the cost and salt, so the same
    // secret yields the same full string.
    const char* computed = crypt_r(s.c_str(), h.c_str(), data.get());
    const bool same = computed != nullptr && computed[0] != '*' && h == computed;
    std::memset(data.get(), 0, sizeof(crypt_data));
    return same;
}

// For example, pid 42 at 1.5 seconds after the epoch gives "ozmira-halvo-42-1500". Fractions of a
// millisecond are cut off.
std::string nats_server_name(std::uint32_t pid, std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    const long long millis =
        since_epoch.count() < 0
            ? 0
            : static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    return "ozmira-halvo-" + std::to_string(pid) + "-" + std::to_string(millis);
}

std::string escape_config_path(const fs::path& path) {
    const std::string text = path.string();
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The path a"b\c becomes a\"b\\c. Without this, a quote in a folder name would end the
        // configuration string early.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string nats_config_text(std::string_view server_name, const NatsServerEndpoints& endpoints,
                             const fs::path& store_folder, std::string_view password_hash) {
    std::string text;
    text += "\n";
    text += "server_name: \"" + std::string(server_name) + "\"\n";
    text += "port: " + std::to_string(endpoints.client_port) + "\n";
    text += "host: " + endpoints.host + "\n";
    text += "http: " + endpoints.host + ":" + std::to_string(endpoints.monitoring_port) + "\n";
    text += "max_payload: 32MB\n";
    text += "jetstream {\n";
    text += "  store_dir: \"" + escape_config_path(store_folder) + "\"\n";
    text += "}\n";
    text += "authorization {\n";
    text += "  user: \"" + std::string(nats_client::kLocalNatsUser) + "\"\n";
    // Quoted because the hash starts with "$", which outside quotes marks a variable reference in
    // this format.
    text += "  password: \"" + std::string(password_hash) + "\"\n";
    text += "}\n";
    return text;
}

Result<fs::path, std::string> fallback_nats_base_folder() {
    // The user's own runtime folder (mode 0700, removed at log-out) when the session has one.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        // Only an absolute value gets here; an empty or relative one falls through to the
        // temporary folder. This branch just names the path and creates nothing, unlike the one
        // below.
        return fs::path(runtime) / "ozmira-halvo" / "nats";
    }
    // Otherwise a folder of a new, unguessable name: a fixed name in the shared temporary folder
    // could be made first by another user.
    auto made = pf::make_private_temp_folder("ozmira-halvo-");
    if (!made) return Err(std::move(made).error());
    return *made / "nats";
}

ApiError embedded_nats_io_error(std::string_view detail) {
    return error::api_error_with_detail("NT0001", detail);
}

// The fallback serves only an absent base folder. A given folder that cannot be opened is an
// error, never a reason to store the data elsewhere.
Result<NatsConfigFolders> open_nats_config_folders(const std::optional<fs::path>& base_folder) {
    fs::path requested;
    if (base_folder) {
        requested = *base_folder;
    } else {
        auto fallback = fallback_nats_base_folder();
        if (!fallback) return Err(embedded_nats_io_error(fallback.error()));
        requested = std::move(*fallback);
    }
    auto base = pf::open_private_folder(requested);
    if (!base) return Err(embedded_nats_io_error(base.error()));
    auto store = pf::open_private_subfolder(*base, "store");
    if (!store) return Err(embedded_nats_io_error(store.error()));
    return NatsConfigFolders{std::move(*base), std::move(*store)};
}

// Secret and hash are made before the file is touched, so a failure in either leaves an existing
// "nats.conf" as it was.
Result<PreparedNatsConfig> write_nats_config(const NatsConfigFolders& folders,
                                             const NatsServerEndpoints& endpoints) {
    auto secret = NatsSecret::generate();
    if (!secret) return Err(embedded_nats_io_error(secret.error()));
    auto hash = secret->bcrypt_hash();
    if (!hash) return Err(embedded_nats_io_error(hash.error()));

    std::string name =
        nats_server_name(static_cast<std::uint32_t>(::getpid()), std::chrono::system_clock::now());
    const std::string text = nats_config_text(name, endpoints, folders.store.path, *hash);
    if (auto written = pf::write_private_file(folders.base, "nats.conf", text); !written) {
        return Err(embedded_nats_io_error(written.error()));
    }
    return PreparedNatsConfig{folders.base.path, folders.store.path, folders.config_path(),
                              std::move(name), std::move(*secret)};
}

Result<PreparedNatsConfig> write_nats_config(const std::optional<fs::path>& base_folder,
                                             const NatsServerEndpoints& endpoints) {
    auto folders = open_nats_config_folders(base_folder);
    if (!folders) return Err(std::move(folders).error());
    return write_nats_config(*folders, endpoints);
}

}  // namespace ozmira_halvo::infra::nats_server
