// typegen: writes the front end's generated record definitions from the desktop program's
// exported type registry.
//
//     typegen <file>    writes the definitions to <file>
//     typegen           writes them to standard output
//     typegen --help    prints the usage (also -h)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string_view>

#include "api/register/command_table.hpp"
#include "bootstrap/exported_types.hpp"
#include "command_constants.hpp"
#include "front_end_contents.hpp"
#include "program_contents.hpp"
#include "typescript_file.hpp"

namespace {

constexpr std::string_view kTypegenUsage =
    "usage: typegen [<output file>]\n"
    "Writes the front end's generated record definitions (src/shared/events.generated.ts) to\n"
    "<output file>, or to standard output without one.\n"
    "  -h, --help  print this usage\n";

}  // namespace

int main(int argc, char** argv) {
    // Anything that starts with a dash is an option, never an output path: a mistyped option must
    // not become a file of that name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kTypegenUsage;
            return std::cout ? 0 : 1;
        }
        if (arg.starts_with('-')) {
            std::cerr << "typegen: unknown option " << arg << "\n" << kTypegenUsage;
            return 2;
        }
    }
    if (argc > 2) {
        std::cerr << "typegen: one output file at most\n" << kTypegenUsage;
        return 2;
    }
    ozmira_shared::types::ExportedTypeRegistry registry;
    ozmira_halvo::bootstrap::register_exported_types(registry);
    auto contents = ozmira_typegen::front_end_contents();
    contents.constants.push_back(
        ozmira_typegen::commands_constant(ozmira_halvo::api::register_::command_table().rows()));
    ozmira_typegen::add_program_contents(contents);
    auto text = ozmira_typegen::typescript_file(registry, contents);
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
