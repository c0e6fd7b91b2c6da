// The worker configuration as the request handlers see it: read once, on first need, and kept
// until the worker is told that it may have changed (the desktop program's endpoints update), so a
// message costs no file read. A failed read is not kept: the next need reads again.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "main/app_config.hpp"

namespace tessaro {

class ConfigCache {
public:
    using Loader = std::function<Result<AppConfig, ConfigError>()>;

    explicit ConfigCache(Loader loader);

    // The kept configuration, or a fresh read when none is kept.
    Result<AppConfig, ConfigError> current();

    // Forgets the kept configuration; the next `current` reads it again. A read that was under
    // way when this was called is returned to its caller but not kept.
    void invalidate();

private:
    Loader loader_;
    std::mutex mutex_;
    std::optional<AppConfig> kept_;  // guarded by mutex_
    std::uint64_t generation_ = 0;   // guarded by mutex_; counts invalidations
};

// The process's cache over `load_app_config()`.
ConfigCache& process_config_cache();

}  // namespace tessaro
