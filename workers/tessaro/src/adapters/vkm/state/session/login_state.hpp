// The last successful VKM login of this worker: the credentials, the environment and the refresh
// token, under a generation that grows with every login. A session recovery or an enum table
// fetched for an older generation can no longer change it. The cached enum table is replaced
// together with the context, under this state's lock (taken before the cache's own lock).
//
// The password is kept so that an expired session can log in again without the user; it is never
// logged or put into an error or event, and is dropped when the next login replaces the context.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "adapters/vkm/state/metadata/enum_mappings_state.hpp"

namespace tessaro::adapters::vkm::state::session::login_state {

using metadata::enum_mappings_state::EnumMappings;
using metadata::enum_mappings_state::EnumMappingsCache;

struct VkmLoginContext {
    std::string username;
    std::string password;
    std::string environment;                   // trimmed; "default" when none was given
    std::optional<std::string> refresh_token;  // trimmed; none when absent or blank
};

class VkmLoginState {
public:
    explicit VkmLoginState(EnumMappingsCache& enum_mappings) : enum_mappings_(enum_mappings) {}

    // The generation and a copy of the context, or none before the first login.
    std::optional<std::pair<std::uint64_t, VkmLoginContext>> snapshot() const;
    // A new login: the generation moves on (saturating), the context and the cached table (none
    // clears it) are replaced. Returns the new generation.
    std::uint64_t store(VkmLoginContext context, std::optional<EnumMappings> mappings);
    // A recovery's result: only while `generation` is current and a context exists; the table is
    // replaced only when one is given.
    bool replace_if_current(std::uint64_t generation, VkmLoginContext context,
                            std::optional<EnumMappings> mappings);
    // A table fetched under `generation`, stored only while that generation is current.
    void store_mappings_if_current(std::uint64_t generation, std::optional<EnumMappings> mappings);

    // For tests of the counter's end.
    void set_generation_for_test(std::uint64_t generation);

private:
    EnumMappingsCache& enum_mappings_;
    mutable std::mutex mutex_;
    std::optional<VkmLoginContext> context_;
    std::uint64_t generation_ = 0;
};

}  // namespace tessaro::adapters::vkm::state::session::login_state
