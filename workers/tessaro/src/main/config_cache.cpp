#include "main/config_cache.hpp"

#include <utility>

namespace tessaro {

ConfigCache::ConfigCache(Loader loader) : loader_(std::move(loader)) {}

Result<AppConfig, ConfigError> ConfigCache::current() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (kept_) return *kept_;
        generation = generation_;
    }
    // Read outside the lock: a file read must not hold up the other handlers.
    auto loaded = loader_();
    if (!loaded) return loaded;
    std::lock_guard lock(mutex_);
    if (generation == generation_) kept_ = *loaded;
    return loaded;
}

void ConfigCache::invalidate() {
    std::lock_guard lock(mutex_);
    kept_.reset();
    ++generation_;
}

ConfigCache& process_config_cache() {
    static ConfigCache cache([] { return load_app_config(); });
    return cache;
}

}  // namespace tessaro
