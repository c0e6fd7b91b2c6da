// Libraries that stand where the WebKit shell's module belongs, for the tests of a module the
// program must refuse. Built twice: with OZM_STAND_IN_SHELL_ENTRY, a shell module of another build
// (its entry answers with a build the program does not have); without, a shared library that is
// no shell module at all. Written without the program's headers: a stale module from elsewhere
// would not have them either.
#include <string_view>

#ifdef OZM_STAND_IN_SHELL_ENTRY
namespace {

struct StandInShellModule {
    std::string_view build;
    void* (*make_backend)(const void* front_end_root);
};

void* never_called(const void*) {
    return nullptr;
}

constexpr StandInShellModule kStandInShellModule{"0.0.0+another-build", &never_called};

}  // namespace

extern "C" [[gnu::visibility("default")]] const StandInShellModule* ozmira_shell_module() {
    return &kStandInShellModule;
}
#else
extern "C" [[gnu::visibility("default")]] int ozm_stand_in_library_answer() {
    return 42;
}
#endif
