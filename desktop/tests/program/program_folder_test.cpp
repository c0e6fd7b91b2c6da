// What the program starts or checks beside itself is in its folder of the build tree, found by the
// program's own look-ups, and building the program's one target builds each of it: a fresh build of
// `ozmira_halvo` alone can connect a broker.
#include <gtest/gtest.h>

#include "infra/process/broker_worker_process.hpp"
#include "platform/shell/shell_module.hpp"
#include "program_runner.hpp"
#include "services/adapter_services/ctp_bundle_manifest.hpp"
#include "services/adapter_services/worker_resources.hpp"

namespace fs = std::filesystem;
using namespace ozmira_desktop_test;
namespace process = ozmira_halvo::infra::process;
namespace adapter_services = ozmira_halvo::services::adapter_services;

namespace {

// The build graph of `target` as the build tool draws it (Graphviz): every file its build makes
// or reads is a node labelled with its path relative to the build folder.
std::optional<std::string> program_target_build_graph(const std::string& target) {
    auto tool = CapturedProcess::start(OZMIRA_BUILD_TOOL,
                                       {"-C", OZMIRA_BUILD_ROOT, "-t", "graph", target}, {});
    if (!tool) return std::nullopt;
    auto status = tool->wait_exit(60s);
    if (!status || !status->success()) return std::nullopt;
    return tool->out();
}

}  // namespace

TEST(ProgramFolder, HoldsWhatTheProgramStartsAndItsTargetBuildsIt) {
    const fs::path folder = fs::path(halvo_program()).parent_path();
    const process::WorkerProgramFolders folders{folder, folder};

    const auto worker = process::resolve_worker_binary(folders, process::kWorkerProgramName);
    ASSERT_TRUE(worker) << "no " << process::kWorkerProgramName << " where the supervisor looks in "
                        << folder;
    const auto bundle = adapter_services::check_packaged_ctp_bundle(
        folders, adapter_services::compiled_ctp_bundle_manifest());
    EXPECT_TRUE(bundle) << bundle.error();
    const auto shell_module = ozmira_halvo::platform::shell::webkit_module_path(folder);
    ASSERT_TRUE(shell_module) << shell_module.error();

    // The files a build makes (the bundle's manifest is copied when the build is configured).
    std::vector<fs::path> built = {*worker, *shell_module};
    for (const auto name : adapter_services::kCtpBundleFiles) {
        if (name != "manifest.json")
            built.push_back(adapter_services::ctp_native_folder(*worker) / name);
    }
    for (const auto& file : built) EXPECT_TRUE(fs::is_regular_file(file)) << file;
    if (std::string_view(OZMIRA_BUILD_GENERATOR).find("Ninja") == std::string_view::npos)
        GTEST_SKIP() << "the build graph is read through Ninja only, not "
                     << OZMIRA_BUILD_GENERATOR;
    const auto graph = program_target_build_graph("ozmira_halvo");
    ASSERT_TRUE(graph) << "the build tool did not draw the program's build";
    for (const auto& file : built) {
        const auto relative = fs::relative(file, OZMIRA_BUILD_ROOT).generic_string();
        EXPECT_NE(graph->find("[label=\"" + relative + "\"]"), std::string::npos)
            << "building ozmira_halvo does not build " << relative;
    }
}
