/*
 * Runs a private D-Bus session bus and, on request, a GNOME Keyring daemon on it as child
 * processes, and points DBUS_SESSION_BUS_ADDRESS of the calling process at that bus. The start
 * goes in a fixed order: bus, printed address, environment variable, keyring, then repeated
 * lookups until one succeeds. A step that fails returns null and leaves the reason in `why`. The
 * queries run dbus-send against the stored address instead of the variable, so they still reach
 * this bus after a test has pointed the variable elsewhere.
 */
#include "private_secret_service.hpp"

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/credential_store/secret_service_backend.hpp"

namespace ozmira_secret_service_test {

namespace proc = ozmira_shared::platform::process;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kDaemonReadyDeadline = 20s;

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The first line a child prints on the pipe, within the deadline.
std::optional<std::string> first_line(int fd, std::chrono::steady_clock::duration deadline) {
    // The end time is fixed once, so a child that prints in small pieces cannot stretch the wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Less than a millisecond left rounds down to 0 and counts as over. It also keeps a
        // negative timeout away from poll, which would wait without limit.
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline check, which decides whether
        // to go on.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero bytes mean the child closed its end, for example by exiting; a partial line is
        // dropped.
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

// The bus of a session, without service files: a name nobody owns stays unowned.
std::string bus_configuration(const fs::path& folder) {
    // With unix:dir the daemon picks a socket name in the folder itself, so the address is known
    // only once it has printed it.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
           folder.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

std::unique_ptr<PrivateSecretService> PrivateSecretService::start(bool keyring, std::string& why) {
    // The constructor is private, out of reach of make_unique. From here an early return destroys
    // the object and with it the children started so far.
    std::unique_ptr<PrivateSecretService> service(new PrivateSecretService());
    const fs::path root = service->root_.path();
    write_file(root / "bus.conf", bus_configuration(root));

    proc::ProcessSpec bus;
    bus.program = "dbus-daemon";
    bus.args = {"--config-file=" + (root / "bus.conf").string(), "--nofork", "--print-address=1"};
    bus.standard_input = proc::Stdio::null();
    bus.standard_output = proc::Stdio::pipe();
    bus.standard_error = proc::Stdio::file((root / "bus.log").string());
    auto bus_child = proc::spawn(bus);
    if (!bus_child) {
        why = "dbus-daemon did not start: " + bus_child.error().message;
        return nullptr;
    }
    service->bus_.emplace(std::move(*bus_child));
    auto out = service->bus_->take_stdout();
    auto address = first_line(out.get(), kDaemonReadyDeadline);
    if (!address || address->empty()) {
        why = "dbus-daemon printed no address: " + file_text(root / "bus.log");
        return nullptr;
    }
    service->bus_address_ = *address;
    // Copied into a string before the variable is overwritten, because setenv may invalidate the
    // pointer getenv gave. If it was unset, the member stays empty and the destructor unsets the
    // variable again.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        service->previous_address_ = previous;
    use_bus_address(service->bus_address_);
    if (!keyring) return service;

    const fs::path home = root / "home";
    for (const char* folder : {"home", "data", "config", "cache", "runtime"}) {
        fs::create_directories(root / folder);
        // XDG expects a runtime folder that its owner alone can enter, whatever the umask made of
        // it.
        fs::permissions(root / folder, fs::perms::owner_all);
    }
    // The keyring's password on standard input, as a display manager hands it over.
    write_file(root / "keyring-password", "the test keyring's password");
    proc::ProcessSpec daemon;
    daemon.program = "gnome-keyring-daemon";
    daemon.args = {"--foreground", "--unlock", "--components=secrets"};
    // Nothing is inherited, so the daemon sees neither the user's real home nor the real session
    // bus. PATH has to be passed on by hand for that reason.
    daemon.clear_environment = true;
    const char* path = std::getenv("PATH");
    daemon.environment = {
        {"PATH", path != nullptr ? path : "/usr/bin:/bin"},
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", service->bus_address_},
    };
    daemon.standard_input = proc::Stdio::file((root / "keyring-password").string());
    daemon.standard_output = proc::Stdio::file((root / "keyring.log").string());
    daemon.standard_error = proc::Stdio::file((root / "keyring.log").string(), true);
    auto keyring_child = proc::spawn(daemon);
    if (!keyring_child) {
        why = "gnome-keyring-daemon did not start: " + keyring_child.error().message;
        return nullptr;
    }
    service->keyring_.emplace(std::move(*keyring_child));

    // Ready once it answers a lookup on the bus.
    const ozmira_halvo::platform::credential_store::SecretServiceBackend probe;
    const auto until = std::chrono::steady_clock::now() + kDaemonReadyDeadline;
    std::string last = "no answer";
    while (std::chrono::steady_clock::now() < until) {
        // The entry was never stored, and that is fine: an empty result is a success too. Only an
        // error, such as the service name not being owned yet, leads to another try.
        auto loaded = probe.load("org.ozmira.halvo.test", "readiness");
        if (loaded) return service;
        last = loaded.error().description;
        std::this_thread::sleep_for(20ms);
    }
    why = "gnome-keyring-daemon did not answer (" + last + "): " + file_text(root / "keyring.log");
    return nullptr;
}

PrivateSecretService::~PrivateSecretService() {
    // The keyring first, so it never sees its bus go away.
    keyring_.reset();
    bus_.reset();
    if (previous_address_)
        use_bus_address(*previous_address_);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void PrivateSecretService::use_bus_address(const std::string& address) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

std::optional<std::string> PrivateSecretService::call(
    const std::string& object, const std::string& method,
    const std::vector<std::string>& arguments) const {
    // Calls share this one reply file, so they must not overlap.
    const fs::path reply = root_.path() / "dbus-send.out";
    proc::ProcessSpec client;
    client.program = "dbus-send";
    client.args = {"--bus=" + bus_address_, "--print-reply", "--dest=org.freedesktop.secrets",
                   object, method};
    client.args.insert(client.args.end(), arguments.begin(), arguments.end());
    client.standard_input = proc::Stdio::null();
    client.standard_output = proc::Stdio::file(reply.string());
    client.standard_error = proc::Stdio::file(reply.string(), true);
    auto child = proc::spawn(client);
    if (!child) return std::nullopt;
    auto status = child->wait_for(10s);
    // Three ways to fail: the wait itself, no exit status within ten seconds, and an exit that was
    // not a success.
    if (!status || !*status || !(*status)->success()) return std::nullopt;
    return file_text(reply);
}

bool PrivateSecretService::lock_login_keyring() const {
    auto reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                      {"array:objpath:/org/freedesktop/secrets/collection/login"});
    // Lock answers with the objects it locked at once, or a prompt path. Finding the collection in
    // the reply therefore means it is locked now.
    return reply && reply->find("/org/freedesktop/secrets/collection/login") != std::string::npos;
}

std::optional<std::size_t> PrivateSecretService::stored_items() const {
    auto reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                      {"dict:string:string:xdg:schema,org.ozmira.halvo.Credential"});
    // No answer is kept apart from 0, which means the search worked and found nothing.
    if (!reply) return std::nullopt;
    std::size_t count = 0;
    // SearchItems returns two lists, unlocked and locked, and dbus-send prints "object path"
    // before each entry of both. Two unlocked items and one locked give 3.
    for (std::size_t at = reply->find("object path"); at != std::string::npos;
         at = reply->find("object path", at + 1))
        ++count;
    return count;
}

}  // namespace ozmira_secret_service_test
