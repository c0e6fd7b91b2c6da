/*
 * Reads serialized dock layouts and takes one panel out of them in place, checking the type of a
 * value before going into it. The readers share one lookup that yields the "panels" object or
 * null. Removal walks the panel table, the grid, then the floating and popout groups, and
 * surviving groups add their ids to one shared list. Only after the whole walk is that list
 * complete, so the active group is settled last.
 */
#include "state/general_state/dock_layout_rules.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace ozmira_halvo::state::general_state {
namespace {

using ozmira_shared::codec::Value;

void erase_member(Value& object, std::string_view name) {
    std::erase_if(object.as_object(), [&](const auto& member) { return member.first == name; });
}

// Null covers a layout that is no object, one without "panels" and one whose "panels" has another
// type, so callers need a single check.
const Value* panels_of(const Value& layout) {
    if (!layout.is_object()) return nullptr;
    const auto* panels = layout.find("panels");
    return panels != nullptr && panels->is_object() ? panels : nullptr;
}

// The group without the panel; false when it holds no view any more.
bool group_without(Value& group, std::string_view panel_id) {
    // A malformed group counts as one without views, so the callers drop it even if it never named
    // the panel.
    if (!group.is_object()) return false;
    auto* views = group.find("views");
    if (views == nullptr || !views->is_array()) return false;
    std::erase_if(views->as_array(), [&](const Value& view) {
        return view.is_string() && view.as_string() == panel_id;
    });
    // Returning here on an emptied list is also what makes front() below valid.
    if (views->as_array().empty()) return false;
    const auto* active = group.find("activeView");
    // With views a, b, c and "b" active, removing "b" makes "a" active, while removing "c" leaves
    // "b". A missing or non-string active view is replaced by the first one as well.
    const bool kept = active != nullptr && active->is_string() &&
                      std::any_of(views->as_array().begin(), views->as_array().end(),
                                  [&](const Value& view) { return view == *active; });
    if (!kept) {
        // Copied, not moved out, because the view must also stay in the list.
        Value first = views->as_array().front();
        group.set("activeView", std::move(first));
    }
    return true;
}

// A surviving group without a string id stays in the layout but cannot be chosen as the active
// one.
void note_group(const Value& group, std::vector<std::string>& groups) {
    const auto* id = group.find("id");
    if (id != nullptr && id->is_string()) groups.push_back(id->as_string());
}

// The grid node without the panel; false when nothing of it is left.
bool node_without(Value& node, std::string_view panel_id, std::vector<std::string>& groups) {
    if (!node.is_object()) return false;
    const auto* type = node.find("type");
    auto* data = node.find("data");
    // Whatever is not marked "leaf" is handled as a branch, a missing type included.
    if (type != nullptr && type->is_string() && type->as_string() == "leaf") {
        if (data == nullptr || !group_without(*data, panel_id)) return false;
        note_group(*data, groups);
        return true;
    }
    if (data == nullptr || !data->is_array()) return false;
    // Survivors keep their order, and the walk is depth first, so group ids are noted in tree
    // order. A child emptied by the recursion is left out here, which can in turn empty this
    // branch and remove it from its parent.
    Value::Array kept;
    for (auto& child : data->as_array())
        if (node_without(child, panel_id, groups)) kept.push_back(std::move(child));
    data->as_array() = std::move(kept);
    return !data->as_array().empty();
}

void holders_without(Value& list, std::string_view panel_id, std::vector<std::string>& groups) {
    if (!list.is_array()) return;
    Value::Array kept;
    for (auto& holder : list.as_array()) {
        auto* data = holder.is_object() ? holder.find("data") : nullptr;
        // A holder without "data" is dropped along with those whose group ran empty.
        if (data == nullptr || !group_without(*data, panel_id)) continue;
        note_group(*data, groups);
        kept.push_back(std::move(holder));
    }
    list.as_array() = std::move(kept);
}

}  // namespace

std::vector<std::string> layout_panel_ids(const Value& layout) {
    std::vector<std::string> ids;
    if (const auto* panels = panels_of(layout))
        for (const auto& [id, panel] : panels->as_object()) ids.push_back(id);
    return ids;
}

bool layout_holds_panels(const Value& layout) {
    const auto* panels = panels_of(layout);
    return panels != nullptr && !panels->as_object().empty();
}

// Not the negation of layout_holds_panels: without a usable "panels" object both return false, so
// an unreadable layout does not pass for an emptied one.
bool layout_emptied(const Value& layout) {
    const auto* panels = panels_of(layout);
    return panels != nullptr && panels->as_object().empty();
}

// The first match ends the search. The pointers in `windows` must not be null.
bool holds_panel_from_page(const std::vector<const WindowLayouts*>& windows,
                           std::string_view page_key) {
    for (const auto* layouts : windows) {
        for (const auto& [key, layout] : *layouts) {
            const auto* panels = panels_of(layout);
            if (panels == nullptr) continue;
            for (const auto& [id, panel] : panels->as_object()) {
                const auto* params = panel.is_object() ? panel.find("params") : nullptr;
                const auto* home = params != nullptr && params->is_object()
                                       ? params->find(kHomePageParam)
                                       : nullptr;
                if (home != nullptr && home->is_string() && home->as_string() == page_key)
                    return true;
            }
        }
    }
    return false;
}

void remove_layout_panel(Value& layout, std::string_view panel_id) {
    if (!layout.is_object()) return;
    std::vector<std::string> groups;
    if (auto* panels = layout.find("panels"); panels != nullptr && panels->is_object())
        erase_member(*panels, panel_id);
    if (auto* grid = layout.find("grid"); grid != nullptr && grid->is_object()) {
        if (auto* root = grid->find("root"); root != nullptr && root->is_object()) {
            // The root has no parent array to be dropped from, so it becomes a branch without
            // children. Its type is set too, because it may have been a leaf.
            if (!node_without(*root, panel_id, groups)) {
                root->set("type", Value("branch"));
                root->set("data", Value::array());
            }
        }
    }
    for (const std::string_view member : {"floatingGroups", "popoutGroups"})
        if (auto* list = layout.find(member)) holders_without(*list, panel_id, groups);
    const auto* active = layout.find("activeGroup");
    if (active == nullptr || !active->is_string()) return;
    // With surviving groups 1 and 3, an active "3" stays and an active "2" becomes "1", the first
    // one noted.
    if (std::find(groups.begin(), groups.end(), active->as_string()) != groups.end()) return;
    if (groups.empty()) {
        erase_member(layout, "activeGroup");
    } else {
        layout.set("activeGroup", Value(groups.front()));
    }
}

}  // namespace ozmira_halvo::state::general_state
