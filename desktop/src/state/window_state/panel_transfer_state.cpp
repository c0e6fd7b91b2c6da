/*
 * Builds the panel keys a move touches and keeps the identity recorded under each of them. A move
 * first picks the id for the target window, then derives source and target keys from the exported
 * panel, then records them all or none. Retiring only marks records dead, so lookups still find
 * them, while forgetting erases them. Nothing here locks; the caller holds the lock around these
 * calls.
 */
#include "state/window_state/panel_transfer_state.hpp"

#include <functional>
#include <limits>
#include <set>

#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/platform/os_random.hpp"

namespace ozmira_halvo::state::window_state {
namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;

namespace {

constexpr std::string_view kMovedPanelPrefix = "panel_";

// The running seed is shifted into each step, so the order of the texts matters and equal texts in
// different fields do not simply cancel out.
void mix_hash(std::size_t& seed, std::string_view text) {
    seed ^= std::hash<std::string_view>{}(text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The text at `name` of an object, if it is one.
const std::string* text_member(const codec::Value& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto* member = object.find(name);
    return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

}  // namespace

// The prefix test comes first, which also keeps the substr position within the text.
bool is_moved_panel_id(std::string_view id) {
    return id.starts_with(kMovedPanelPrefix) &&
           ozmira_shared::domain::orders::parses_as_uuid(id.substr(kMovedPanelPrefix.size()));
}

std::size_t PanelKeyHash::operator()(const PanelKey& key) const noexcept {
    std::size_t seed = 0;
    mix_hash(seed, key.workspace_id);
    mix_hash(seed, key.window_label);
    mix_hash(seed, key.dockview_key);
    mix_hash(seed, key.panel_id);
    return seed;
}

// The first call on a fresh registry gives "1". At the largest value the counter stops instead of
// wrapping to 0, and the same text is returned from then on.
std::string PanelIdentityRegistry::next_write_revision() {
    if (revision_counter_ != std::numeric_limits<std::uint64_t>::max()) ++revision_counter_;
    return std::to_string(revision_counter_);
}

ozmira_shared::Result<std::string, std::string> PanelIdentityRegistry::choose_target_panel_id(
    const PanelKey& source_key, std::string_view source_panel_id) const {
    // A panel moved before (or whose earlier move was not finished) keeps the id it was given.
    if (const auto* known = find(source_key)) return known->assigned_panel_id;
    // Reached only when the key has no record, live or retired. Keeping the id lets a panel be
    // recognised even when its place is new to the registry.
    if (is_moved_panel_id(source_panel_id)) return std::string(source_panel_id);
    auto uuid = ozmira_shared::platform::os_random::uuid_v4();
    if (!uuid) return Err(std::move(uuid).error());
    return std::string(kMovedPanelPrefix) + *uuid;
}

bool PanelIdentityRegistry::assigned_id_in_use(std::string_view workspace_id,
                                               std::string_view source_window,
                                               std::string_view id) const {
    for (const auto& [key, identity] : identities_)
        if (!identity.retired && key.workspace_id == workspace_id &&
            key.window_label != source_window && identity.assigned_panel_id == id)
            return true;
    return false;
}

std::optional<TransferKeys> PanelIdentityRegistry::panel_keys_for_transfer(
    const dtos::window_dtos::TransferredPanelDto& panel, const TransferPlaces& places) {
    // This check also proves the definition is an object, which the search for "params" below
    // relies on.
    const auto* id = text_member(panel.definition, "id");
    if (id == nullptr || *id != places.source_panel_id) return std::nullopt;
    if (panel.children.size() > kMaxTransferredChildren) return std::nullopt;

    // The panel's own dock: "/params/dockviewKey" of its definition, else the source's layout.
    const auto* params = panel.definition.find("params");
    const auto* own_dock = params != nullptr ? text_member(*params, "dockviewKey") : nullptr;

    TransferKeys keys;
    keys.source.reserve(2 + panel.children.size());
    keys.target.reserve(1 + panel.children.size());
    // The panel is listed under the source layout and under its own dock, since its state may be
    // keyed by either. Without a dock of its own the two keys are equal, and record_export counts
    // such a pair once.
    keys.source.push_back({places.workspace_id, places.source_window, places.source_layout_key,
                           places.source_panel_id});
    keys.source.push_back({places.workspace_id, places.source_window,
                           own_dock != nullptr ? *own_dock : places.source_layout_key,
                           places.source_panel_id});
    keys.target.push_back({places.workspace_id, places.target_window, places.target_layout_key,
                           places.target_panel_id});
    for (const auto& [suffix, child] : panel.children) {
        // An empty suffix would give the child the same id as the panel itself, and its target key
        // would collide with the main one.
        if (suffix.empty()) return std::nullopt;
        const auto* child_id = text_member(child, "panelId");
        // With source panel "orders" and suffix "_chart", the child must call itself
        // "orders_chart"; its target id is the target panel id followed by "_chart".
        if (child_id == nullptr || *child_id != places.source_panel_id + suffix)
            return std::nullopt;
        const auto* child_dock = text_member(child, "dockviewKey");
        // A child that names no dock gets an empty dock key, not the source layout's as the panel
        // does. On the target side every key uses the target layout.
        keys.source.push_back({places.workspace_id, places.source_window,
                               child_dock != nullptr ? *child_dock : std::string(), *child_id});
        keys.target.push_back({places.workspace_id, places.target_window, places.target_layout_key,
                               places.target_panel_id + suffix});
    }
    return keys;
}

bool PanelIdentityRegistry::record_export(const TransferKeys& keys,
                                          const std::string& target_panel_id,
                                          const std::string& write_revision) {
    if (keys.target.empty()) return false;
    // Only a live record blocks the export; a retired one at the main key is overwritten below, so
    // a panel can return to a place it left.
    if (const auto* main = find(keys.target.front()); main != nullptr && !main->retired)
        return false;
    // The keys new to the registry, each counted once across both lists.
    std::vector<const PanelKey*> fresh;
    // Holds pointers into the caller's lists, which stay unchanged during the call. The linear
    // search stays short: keys from panel_keys_for_transfer number at most 66 source and 65
    // target.
    const auto count_fresh = [&](const std::vector<PanelKey>& list) {
        for (const auto& key : list) {
            if (identities_.contains(key)) continue;
            bool seen = false;
            for (const auto* other : fresh) seen = seen || *other == key;
            if (!seen) fresh.push_back(&key);
        }
    };
    count_fresh(keys.source);
    count_fresh(keys.target);
    // Checked before the first write, so a refusal leaves the registry as it was. Retired records
    // count too: with 32766 stored, two new keys fit and three are refused.
    if (identities_.size() + fresh.size() > kMaxPanelIdentities) return false;

    // An existing source record stays whole, with its assigned id, write revision and retired
    // flag; a new one gets no write revision.
    for (const auto& key : keys.source)
        identities_.try_emplace(key, PanelIdentity{target_panel_id, std::nullopt, false});
    // Target records are replaced outright, which revives a retired key under the new revision.
    // Running after the source loop, this also wins for a key found in both lists. Children's keys
    // store the main panel's id, not their own.
    for (const auto& key : keys.target)
        identities_.insert_or_assign(key, PanelIdentity{target_panel_id, write_revision, false});
    return true;
}

void PanelIdentityRegistry::retire(const std::vector<PanelKey>& keys) {
    for (const auto& key : keys)
        if (auto found = identities_.find(key); found != identities_.end())
            found->second.retired = true;
}

// Matches the label alone, in whichever workspace the key lies, unlike forget_window, which needs
// both.
void PanelIdentityRegistry::retire_window(std::string_view window_label) {
    for (auto& [key, identity] : identities_)
        if (key.window_label == window_label) identity.retired = true;
}

void PanelIdentityRegistry::forget_window(std::string_view workspace_id,
                                          std::string_view window_label) {
    std::erase_if(identities_, [&](const auto& entry) {
        return entry.first.workspace_id == workspace_id && entry.first.window_label == window_label;
    });
}

std::vector<PanelKey> PanelIdentityRegistry::forget_dock(std::string_view workspace_id,
                                                         std::string_view window_label,
                                                         std::string_view dockview_key) {
    const auto in_window = [&](const PanelKey& key) {
        return key.workspace_id == workspace_id && key.window_label == window_label;
    };
    // The first pass collects the ids assigned in the dock; the second needs the complete set. A
    // child keyed under an empty or different dock shares its panel's assigned id and is found
    // only that way. The set owns copies, so erasing records cannot invalidate it.
    std::set<std::string, std::less<>> ids;
    for (const auto& [key, identity] : identities_)
        if (in_window(key) && key.dockview_key == dockview_key)
            ids.insert(identity.assigned_panel_id);
    std::vector<PanelKey> forgotten;
    if (ids.empty()) return forgotten;
    std::erase_if(identities_, [&](const auto& entry) {
        const auto& [key, identity] = entry;
        if (!in_window(key) ||
            (key.dockview_key != dockview_key && !ids.contains(identity.assigned_panel_id)))
            return false;
        // The key is copied out before erase_if destroys the record.
        forgotten.push_back(key);
        return true;
    });
    return forgotten;
}

void PanelIdentityRegistry::clear() {
    identities_.clear();
}

// None both for an unknown key and for a record without a revision; a retired record still answers
// with the one it has.
std::optional<std::string> PanelIdentityRegistry::write_revision_for(const PanelKey& key) const {
    const auto* identity = find(key);
    return identity != nullptr ? identity->write_revision : std::nullopt;
}

// Returns retired records as well, so callers check the flag where it matters. The pointer is
// valid until that record is erased; adding others does not move it.
const PanelIdentity* PanelIdentityRegistry::find(const PanelKey& key) const {
    auto found = identities_.find(key);
    return found != identities_.end() ? &found->second : nullptr;
}

}  // namespace ozmira_halvo::state::window_state
