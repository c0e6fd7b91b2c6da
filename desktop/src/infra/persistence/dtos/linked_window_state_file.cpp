/*
 * Supplies the default link groups and the codec instantiation for the state file.
 */
#include "infra/persistence/dtos/linked_window_state_file.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

// Also initializes `link_groups`, so a file without `linkGroups` starts with these three.
std::vector<LinkedWindowGroupMetadata> default_link_groups() {
    return {
        {"group-a", "Group A", "var(--app-window-link-group-a-color)"},
        {"group-b", "Group B", "var(--app-window-link-group-b-color)"},
        {"group-c", "Group C", "var(--app-window-link-group-c-color)"},
    };
}

}  // namespace ozmira_halvo::infra::persistence::dtos

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::LinkedWindowStateFile);
