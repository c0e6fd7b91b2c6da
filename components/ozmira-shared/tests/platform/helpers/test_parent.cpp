// Stands in for the desktop program in the parent-death tests: starts `<child> ready-sleep`
// through the process layer, writes the child's pid on standard output, and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "ozmira_shared/platform/process.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    namespace process = ozmira_shared::platform::process;
    process::ProcessSpec spec;
    spec.program = argv[1];
    spec.args = {"ready-sleep"};
    spec.standard_output = process::Stdio::null();
    auto child = process::spawn(spec);
    if (!child) {
        std::fprintf(stderr, "%s\n", child.error().message.c_str());
        return 3;
    }
    std::printf("%u\n", child->pid());
    std::fflush(stdout);
    for (;;) ::pause();
}
