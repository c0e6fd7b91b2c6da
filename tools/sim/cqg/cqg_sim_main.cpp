// ozmira_cqg_sim: the CQG WebAPI simulator as a program, for local runs and tests that start it
// apart.
//
//   ozmira_cqg_sim scenario.json
//
// The scenario file holds the scenario (cqg_sim_scenario.hpp) and, all optional:
//   {"tls": true, "bind": "127.0.0.1", "port": 0,
//    "authority_out": "/path/authority.pem",   the test authority's certificate, written at start
//                                              (what a client's SSL_CERT_FILE names)
//    "log": "/path/client_frames.jsonl",       every client frame as a line of JSON, as it arrives
//    "connections": [...]}
// Prints "listening <url>" on one line once it accepts connections, then serves until its standard
// input closes.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cqg_sim.hpp"
#include "cqg_sim_scenario.hpp"

int main(int argc, char** argv) {
    using namespace ozmira_sim::cqg;
    if (argc != 2) {
        std::cerr << "usage: ozmira_cqg_sim <scenario.json>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    const auto file = nlohmann::json::parse(in, nullptr, false);
    if (file.is_discarded() || !file.is_object()) {
        std::cerr << "ozmira_cqg_sim: cannot read scenario " << argv[1] << "\n";
        return 2;
    }
    nlohmann::json scenario_json = nlohmann::json::object();
    SimOptions options;
    std::string authority_out;
    std::string log_path;
    for (const auto& [member, value] : file.items()) {
        if (member == "connections") {
            scenario_json[member] = value;
        } else if (member == "tls" && value.is_boolean()) {
            options.tls = value.get<bool>();
        } else if (member == "bind" && value.is_string()) {
            options.bind_address = value.get<std::string>();
        } else if (member == "port" && value.is_number_unsigned() &&
                   value.get<std::uint64_t>() < 65536) {
            options.port = value.get<std::uint16_t>();
        } else if (member == "authority_out" && value.is_string()) {
            authority_out = value.get<std::string>();
        } else if (member == "log" && value.is_string()) {
            log_path = value.get<std::string>();
        } else {
            std::cerr << "ozmira_cqg_sim: " << member << ": not a scenario member of that type\n";
            return 2;
        }
    }
    SimScenario scenario;
    std::string why;
    if (!read_sim_scenario(scenario_json, scenario, why)) {
        std::cerr << "ozmira_cqg_sim: " << why << "\n";
        return 2;
    }
    std::ofstream log;
    if (!log_path.empty()) {
        log.open(log_path, std::ios::trunc);
        if (!log) {
            std::cerr << "ozmira_cqg_sim: cannot write " << log_path << "\n";
            return 2;
        }
    }
    // The program's simulator runs on the steady clock; lines count from its start.
    const auto epoch = std::chrono::steady_clock::now();
    options.on_client_frame = [&log, epoch](const SimClientFrame& frame) {
        if (!log.is_open()) return;
        log << sim_client_frame_json(frame, epoch)
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << std::endl;
    };
    CqgSim sim(std::move(scenario), std::move(options));
    if (!authority_out.empty()) {
        std::ofstream out(authority_out, std::ios::trunc);
        out << sim.certificates().authority.pem;
        if (!out.flush()) {
            std::cerr << "ozmira_cqg_sim: cannot write " << authority_out << "\n";
            return 2;
        }
    }
    std::cout << "listening " << sim.url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
