// ozmira_vkm_sim: the VKM simulator as a program, for local runs and tests that start it apart.
//
//   ozmira_vkm_sim [scenario.json]
//
// The scenario (all members optional):
//   {"plain_http": false, "bind": "127.0.0.1", "port": 0,
//    "certificate_out": "/path/sim.cer",               the served DER, written at start
//    "certificate_file": "~/.local/state/x.pem",        the certificate and key it presents,
//                                                       made and kept there at the first start
//                                                       and presented again at every later one
//                                                       ("~/" is the home folder); without it,
//                                                       a new certificate at each start
//    "users": {"u1": {"password": "p", "trader_accs": ["A1"]}},
//    "enum_mappings": {...},                            the enum table's `result`; without
//                                                       it the one a back end serves
//                                                       (sim_enum_mappings_json)
//    "product_list": [...], "contract_list": {...},     the instruments (VkmSim::set_instruments)
//    "strategy_contracts": {"STGroup": "G1", "StrategyContracts": [...]},
//                                                       the trader's strategy contracts, listed
//                                                       and changed as the back end does
//                                                       (VkmSim::set_strategy_contracts)
//    "scripts": {"/path": {"status": 503, "body": "down", "stall": false, "reset": false}},
//    "ws": {...}}                                       the websocket side (sim_scenario.hpp)
// Prints "listening <base url>" on one line once it accepts connections, then serves until its
// standard input closes, carrying out each line it reads there as a command (sim_scenario.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "sim_scenario.hpp"
#include "vkm_sim.hpp"

namespace {

namespace fs = std::filesystem;
using ozmira_sim::SimCertificate;

fs::path kept_certificate_path(const std::string& text) {
    if (!text.starts_with("~/")) return text;
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "") / text.substr(2);
}

// The certificate kept at `path`: read back when the file exists, else made and written there
// (readable by its owner only, since it holds the private key). A client that trusted it on
// first use trusts the simulator again after a restart. Throws std::runtime_error on a file that
// cannot be read, written or understood.
SimCertificate kept_certificate(const fs::path& path) {
    if (fs::exists(path)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) throw std::runtime_error("cannot read " + path.string());
        return ozmira_sim::sim_certificate_from_pem(text.str());
    }
    auto made = ozmira_sim::vkm::make_sim_certificate();
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    // Written whole beside it first, so that a start that is stopped half-way leaves no file that
    // the next start would refuse.
    const std::string written = path.string() + "." + std::to_string(::getpid()) + ".new";
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + written);
    const std::string text = made.pem + made.key_pem;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !whole) {
        fs::remove(written, error);
        throw std::runtime_error("cannot write " + written);
    }
    fs::rename(written, path, error);
    if (error) throw std::runtime_error("cannot write " + path.string());
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ozmira_sim::vkm;
    const auto started = std::chrono::steady_clock::now();
    nlohmann::json scenario = nlohmann::json::object();
    if (argc > 1) {
        std::ifstream in(argv[1]);
        scenario = nlohmann::json::parse(in, nullptr, false);
        if (scenario.is_discarded() || !scenario.is_object()) {
            std::cerr << "ozmira_vkm_sim: cannot read scenario " << argv[1] << "\n";
            return 2;
        }
    }
    SimOptions options;
    options.plain_http = scenario.value("plain_http", false);
    options.bind_address = scenario.value("bind", std::string("127.0.0.1"));
    options.port = scenario.value("port", std::uint16_t{0});
    if (scenario.contains("certificate_file")) {
        const auto path = kept_certificate_path(scenario["certificate_file"].get<std::string>());
        try {
            options.certificate = kept_certificate(path);
        } catch (const std::exception& failure) {
            std::cerr << "ozmira_vkm_sim: the certificate file " << path.string() << ": "
                      << failure.what() << "\n";
            return 2;
        }
    }
    VkmSim sim(options);
    if (scenario.contains("certificate_out")) {
        std::ofstream out(scenario["certificate_out"].get<std::string>(), std::ios::binary);
        out << sim.certificate().der;
    }
    const auto users = scenario.value("users", nlohmann::json::object());
    for (const auto& [id, user] : users.items())
        sim.set_user(id, {user.value("password", std::string()),
                          user.value("trader_accs", std::vector<std::string>{})});
    // Started as a person starts it, it serves a back end's whole table: with none, every order
    // would be refused for want of its codes.
    sim.set_enum_mappings(scenario.contains("enum_mappings") ? scenario["enum_mappings"].dump()
                                                             : sim_enum_mappings_json());
    if (scenario.contains("product_list") || scenario.contains("contract_list")) {
        const auto products = scenario.value("product_list", nlohmann::json::array());
        const auto contracts = scenario.value("contract_list", nlohmann::json::object());
        if (!sim.set_instruments(products.dump(), contracts.dump())) {
            std::cerr << "ozmira_vkm_sim: product_list must be an array, contract_list an object\n";
            return 2;
        }
    }
    if (scenario.contains("strategy_contracts") &&
        !sim.set_strategy_contracts(scenario["strategy_contracts"].dump())) {
        std::cerr << "ozmira_vkm_sim: strategy_contracts must be an object with a list "
                     "\"StrategyContracts\" of contracts\n";
        return 2;
    }
    const auto scripts = scenario.value("scripts", nlohmann::json::object());
    for (const auto& [path, script] : scripts.items()) {
        SimReply reply;
        reply.status = script.value("status", 200);
        reply.body = script.value("body", std::string());
        reply.stall = script.value("stall", false);
        reply.reset = script.value("reset", false);
        sim.script(path, reply);
    }
    if (scenario.contains("ws")) {
        std::string why;
        if (!apply_sim_ws_scenario(sim, scenario["ws"], why)) {
            std::cerr << "ozmira_vkm_sim: " << why << "\n";
            return 2;
        }
    }
    std::cout << "listening " << sim.base_url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << run_sim_command(sim, line, started) << std::endl;
    return 0;
}
