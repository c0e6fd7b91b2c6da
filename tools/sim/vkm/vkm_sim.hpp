// The VKM back end stand-in: an HTTPS server (or plain HTTP, for loopback rows) on a free loopback
// port, with its own self-signed certificate. Tests drive it in-process and change it while it
// runs: the certificate it presents and serves, scripted replies for any path, and every request
// it received in a log. Not shipped.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_certificate.hpp"

namespace ozmira_sim::vkm {

// A scripted reply. `status` is any code (3xx, 599 included); headers are added as given.
struct SimReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool stall = false;  // read the request, never answer (until the simulator stops)
    bool reset = false;  // read the request, then reset the connection
};

// How GET /tls/certificate answers.
enum class SimCertificateReply { der, not_found, empty, pem, garbage };

struct SimRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct SimOptions {
    bool plain_http = false;
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port
};

class VkmSim {
public:
    explicit VkmSim(SimOptions options = {});
    ~VkmSim();
    VkmSim(const VkmSim&) = delete;
    VkmSim& operator=(const VkmSim&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:<port>" (or http://).
    std::string base_url() const;

    // The certificate presented in the handshake and served at /tls/certificate.
    SimCertificate certificate() const;
    // Presents (and serves) another certificate from the next connection on.
    void swap_certificate(SimCertificate certificate);
    // Serves another body at /tls/certificate while the handshake keeps the current certificate.
    void serve_other_certificate(std::optional<std::string> der);
    void set_certificate_reply(SimCertificateReply reply);

    // Answers every request for `path` (the target without its query) with `reply`.
    void script(const std::string& path, SimReply reply);
    void clear_script(const std::string& path);

    // Users for /user/login and /user/refresh_token.
    struct User {
        std::string password;
        std::vector<std::string> trader_accs;
    };
    void set_user(const std::string& user_id, User user);
    void remove_user(const std::string& user_id);
    // Tokens issued so far stop being accepted (the JWT has expired).
    void expire_tokens();
    void refuse_refresh(bool refuse);
    // The enum table served at /user/metadata/enum_mappings as the envelope's `result`.
    void set_enum_mappings(std::string result_json);

    std::vector<SimRequest> requests() const;
    std::size_t request_count(const std::string& path) const;
    void clear_requests();
    // Blocks until `count` requests have been logged, within `limit` of real time.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ozmira_sim::vkm
