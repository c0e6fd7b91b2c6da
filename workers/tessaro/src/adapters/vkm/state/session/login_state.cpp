#include "adapters/vkm/state/session/login_state.hpp"

#include <limits>

namespace tessaro::adapters::vkm::state::session::login_state {

std::optional<std::pair<std::uint64_t, VkmLoginContext>> VkmLoginState::snapshot() const {
    std::lock_guard lock(mutex_);
    if (!context_) return std::nullopt;
    return std::make_pair(generation_, *context_);
}

std::uint64_t VkmLoginState::store(VkmLoginContext context, std::optional<EnumMappings> mappings) {
    std::optional<VkmLoginContext> replaced;
    std::lock_guard lock(mutex_);
    if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
    replaced.swap(context_);
    context_ = std::move(context);
    enum_mappings_.store_vkm_enum_mappings(std::move(mappings));
    return generation_;
}

bool VkmLoginState::replace_if_current(std::uint64_t generation, VkmLoginContext context,
                                       std::optional<EnumMappings> mappings) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !context_) return false;
    context_ = std::move(context);
    if (mappings) enum_mappings_.store_vkm_enum_mappings(std::move(mappings));
    return true;
}

void VkmLoginState::store_mappings_if_current(std::uint64_t generation,
                                              std::optional<EnumMappings> mappings) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !context_) return;
    enum_mappings_.store_vkm_enum_mappings(std::move(mappings));
}

void VkmLoginState::set_generation_for_test(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    generation_ = generation;
}

}  // namespace tessaro::adapters::vkm::state::session::login_state
