// Counts every exception thrown in the process that loads it, then throws it as libstdc++ does.
// The benchmarks link it (so it comes before libstdc++ in the lookup order) and preload it into
// the programs they start. With OZMIRA_THROW_COUNT_FILE set, the count lives in that file (eight
// bytes, mapped shared), so the process that started this one reads it while it runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <typeinfo>

namespace {

std::atomic<std::uint64_t> local_count{0};

std::atomic<std::uint64_t>* open_counter() {
    const char* path = std::getenv("OZMIRA_THROW_COUNT_FILE");
    if (path == nullptr || *path == '\0') return &local_count;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return &local_count;
    void* mapped = MAP_FAILED;
    if (::ftruncate(fd, sizeof(std::uint64_t)) == 0)
        mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return &local_count;
    return static_cast<std::atomic<std::uint64_t>*>(mapped);
}

std::atomic<std::uint64_t>& counter() {
    static std::atomic<std::uint64_t>* const at = open_counter();
    return *at;
}

using Throw = void (*)(void*, std::type_info*, void (*)(void*));

}  // namespace

extern "C" {

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    counter().fetch_add(1, std::memory_order_relaxed);
    static const auto real = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    real(object, type, destroy);
    std::abort();  // the real one never returns
}

std::uint64_t ozmira_thrown_count() {
    return counter().load(std::memory_order_relaxed);
}

}  // extern "C"
