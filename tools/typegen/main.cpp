// typegen: writes the front end's generated record definitions from the desktop program's
// exported type registry.
//
//     typegen <file>    writes the definitions to <file>
//     typegen           writes them to standard output
#include <cstdio>
#include <fstream>
#include <iostream>

#include "bootstrap/exported_types.hpp"
#include "front_end_contents.hpp"
#include "typescript_file.hpp"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: typegen [<output file>]\n";
        return 2;
    }
    ozmira_shared::types::ExportedTypeRegistry registry;
    ozmira_halvo::bootstrap::register_exported_types(registry);
    auto text = ozmira_typegen::typescript_file(registry, ozmira_typegen::front_end_contents());
    if (!text) {
        std::cerr << "typegen: " << text.error() << "\n";
        return 1;
    }
    if (argc == 1) {
        std::cout << *text;
        return std::cout ? 0 : 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) {
        std::cerr << "typegen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
