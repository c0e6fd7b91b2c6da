// How a worker's request handler reads the worker configuration: from the process's cache, read
// once and again only after the desktop program's word that the settings changed (an endpoints
// update), so a message costs no file read. Tests put a source of their own in its place.
#pragma once

#include <functional>

#include "main/app_config.hpp"
#include "main/config_cache.hpp"

namespace tessaro::infra::messaging {

// The worker configuration as it stands now.
using ConfigSource = std::function<Result<AppConfig, ConfigError>()>;

struct HandlerConfig {
    ConfigSource config = [] { return process_config_cache().current(); };
    // Told after every endpoints update.
    std::function<void()> config_changed = [] { process_config_cache().invalidate(); };
};

}  // namespace tessaro::infra::messaging
