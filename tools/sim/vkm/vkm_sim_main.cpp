// ozmira_vkm_sim: the VKM simulator as a program, for local runs and tests that start it apart.
//
//   ozmira_vkm_sim [scenario.json]
//
// The scenario (all members optional):
//   {"plain_http": false, "bind": "127.0.0.1", "port": 0,
//    "certificate_out": "/path/sim.cer",               the served DER, written at start
//    "users": {"u1": {"password": "p", "trader_accs": ["A1"]}},
//    "enum_mappings": {...},                            the enum table's `result`; without
//                                                       it the one a back end serves
//                                                       (sim_enum_mappings_json)
//    "product_list": [...], "contract_list": {...},     the instruments (VkmSim::set_instruments)
//    "scripts": {"/path": {"status": 503, "body": "down", "stall": false, "reset": false}},
//    "ws": {...}}                                       the websocket side (sim_scenario.hpp)
// Prints "listening <base url>" on one line once it accepts connections, then serves until its
// standard input closes, carrying out each line it reads there as a command (sim_scenario.hpp).
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim_scenario.hpp"
#include "vkm_sim.hpp"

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
