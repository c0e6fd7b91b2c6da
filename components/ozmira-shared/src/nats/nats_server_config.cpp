/*
 * Prepares what an embedded NATS server needs to start: private folders, a fresh random secret and
 * a config file. write_nats_config drives the rest in order, making the folders before the file
 * that goes into them and hashing the secret before the text that quotes the hash. The file holds
 * only the bcrypt hash; the plain secret goes back to the caller in the result. A failed step ends
 * the run with an NT0001 error carrying the step's own text.
 */
#include "ozmira_shared/nats/nats_server_config.hpp"

#include <crypt.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/process.hpp"

namespace ozmira_shared::nats::nats_server {
namespace fs = std::filesystem;

namespace {

using platform::process::os_error_text;

// System and generic codes carry errno numbers, so they are worded like the errors taken from
// errno directly; other categories supply their own message.
std::string describe(const std::error_code& ec) {
    return ec.category() == std::system_category() || ec.category() == std::generic_category()
               ? os_error_text(ec.value())
               : ec.message();
}

// Closes the descriptor on each way out of the scope, early error returns included.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Creates `folder` with its missing parents; the last component is made (or restricted to) 0700.
Result<void, std::string> make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(describe(ec) + ": " + folder.string());
    if (::chmod(folder.c_str(), 0700) != 0) return Err(os_error_text(errno) + ": " + folder.string());
    return Ok;
}

// Writes to a temporary file beside the target and renames it over, so a reader finds either the
// old file or the whole new one, never a part.
Result<void, std::string> write_private_file(const fs::path& path, std::string_view text) {
    const fs::path temporary = path.string() + ".tmp";
    // O_TRUNC clears what an interrupted earlier run left behind, and O_NOFOLLOW makes the open
    // fail if the temporary name is a symbolic link.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Err(os_error_text(errno) + ": " + temporary.string());
    {
        FdCloser closer{fd};
        // An earlier temporary file may have been created with other permissions.
        if (::fchmod(fd, 0600) != 0) return Err(os_error_text(errno));
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0) {
                // A signal came before anything was written, so the same bytes are tried again. A
                // short write advances `written`, and the loop sends the rest.
                if (errno == EINTR) continue;
                return Err(os_error_text(errno) + ": " + temporary.string());
            }
            written += static_cast<std::size_t>(n);
        }
        // Flushed before the rename, so that after a crash the final name does not stand for
        // contents that never reached the disk.
        if (::fsync(fd) != 0) return Err(os_error_text(errno) + ": " + temporary.string());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Kept first, because unlink may overwrite errno.
        const int saved = errno;
        ::unlink(temporary.c_str());
        return Err(os_error_text(saved) + ": " + path.string());
    }
    // Syncing the folder makes the rename itself durable. This is best effort: the new file is
    // already in place, so a failure here is not reported.
    if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Ok;
}

}  // namespace

std::string NatsServerEndpoints::client_url() const {
    return "nats://" + host + ":" + std::to_string(client_port);
}

// Draws 32 bytes from the kernel and writes each as two hex digits, high half first, giving 64
// characters: the byte 0xAF becomes "af". getrandom may be interrupted or return fewer bytes than
// asked, hence the loop.
Result<NatsSecret, std::string> NatsSecret::generate() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(os_error_text(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return NatsSecret(std::move(text));
}

// The 64 characters of a generated secret stay below the 72 bytes bcrypt takes into account, so
// the whole secret counts.
Result<std::string, std::string> NatsSecret::bcrypt_hash(int cost) const {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: the library draws the salt from the kernel itself.
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) == nullptr) {
        return Err("cannot make a bcrypt salt: " + os_error_text(errno));
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r(text_.c_str(), salt, data.get());
    // The library reports failure either as null or as a string starting with '*', which must not
    // be taken for a hash.
    if (hash == nullptr || hash[0] == '*') return Err("cannot compute the bcrypt hash: " + os_error_text(errno));
    std::string out = hash;
    std::memset(data.get(), 0, sizeof(crypt_data));  // the library kept a copy of the secret there
    return out;
}

// Hands the stored hash to crypt_r as its setting: the salt and cost at its front make the same
// secret produce the same text again. The copies give crypt_r the terminated strings it needs.
bool bcrypt_matches(std::string_view secret, std::string_view hash) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const std::string s(secret);
    const std::string h(hash);
    const char* computed = crypt_r(s.c_str(), h.c_str(), data.get());
    const bool same = computed != nullptr && computed[0] != '*' && h == computed;
    std::memset(data.get(), 0, sizeof(crypt_data));
    return same;
}

std::string nats_server_name(std::uint32_t pid, std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // A clock set before 1970 counts as 0. With pid 42 and 1000 milliseconds the name is
    // ozmira-halvo-42-1000.
    const long long millis =
        since_epoch.count() < 0
            ? 0
            : static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    return "ozmira-halvo-" + std::to_string(pid) + "-" + std::to_string(millis);
}

// Doubles each backslash, since the path is placed inside a quoted config string where a backslash
// starts an escape: a\b becomes a\\b.
std::string escape_config_path(const fs::path& path) {
    const std::string text = path.string();
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string nats_config_text(std::string_view server_name, const NatsServerEndpoints& endpoints,
                             const fs::path& store_folder, std::string_view token_hash) {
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
    text += "  token: \"" + std::string(token_hash) + "\"\n";
    text += "}\n";
    return text;
}

fs::path fallback_nats_base_folder() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / "ozmira-halvo" / "nats";
}

ApiError embedded_nats_io_error(std::string_view detail) {
    return error::api_error_with_detail("NT0001", detail);
}

Result<PreparedNatsConfig> write_nats_config(const std::optional<fs::path>& base_folder,
                                             const NatsServerEndpoints& endpoints) {
    const fs::path base = base_folder.value_or(fallback_nats_base_folder());
    if (auto made = make_private_folder(base); !made) return Err(embedded_nats_io_error(made.error()));
    const fs::path store = base / "store";
    if (auto made = make_private_folder(store); !made) return Err(embedded_nats_io_error(made.error()));

    auto secret = NatsSecret::generate();
    if (!secret) return Err(embedded_nats_io_error(secret.error()));
    auto hash = secret->bcrypt_hash();
    if (!hash) return Err(embedded_nats_io_error(hash.error()));

    const fs::path config = base / "nats.conf";
    // Kept in a variable because the config text and the returned record must carry the same name;
    // a second call could give another time.
    std::string name = nats_server_name(static_cast<std::uint32_t>(::getpid()), std::chrono::system_clock::now());
    const std::string text = nats_config_text(name, endpoints, store, *hash);
    if (auto written = write_private_file(config, text); !written) {
        return Err(embedded_nats_io_error(written.error()));
    }
    return PreparedNatsConfig{base, store, config, std::move(name), std::move(*secret)};
}

}  // namespace ozmira_shared::nats::nats_server
