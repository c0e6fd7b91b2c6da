// The desktop program as a test builds it: the same run sequence and compiled-in front end, with
// the context built by the entry OZM_CONTEXT_ENTRY names. "failing": an entry whose builder
// raises, as a literal that does not parse would; unset: the program's own entry.
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "bootstrap/run/run.hpp"

namespace {

ozmira_halvo::lib::app_context::AppContext failing_entry(
    ozmira_halvo::lib::app_context::FrontendAssetTable) {
    throw std::invalid_argument("the version \"0.3.x\" does not parse");
}

}  // namespace

int main() {
    namespace run = ozmira_halvo::bootstrap::run;
    const char* entry = std::getenv("OZM_CONTEXT_ENTRY");
    const bool failing = entry != nullptr && std::string_view(entry) == "failing";
    return run::run(
        run::make_program_backend, ozmira_halvo::lib::app_context::embedded_front_end(),
        failing ? &failing_entry : &ozmira_halvo::lib::app_context::build_app_context_shim);
}
