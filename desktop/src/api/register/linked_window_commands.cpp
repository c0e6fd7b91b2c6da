// The entries of the window shell and linked window group rows.
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "api/window_api/linked_window_state_api.hpp"
#include "api/window_api/window_shell_api.hpp"

namespace ozmira_halvo::api::register_ {

// A row keeps a pointer to its entry, not a copy, which is why the entries are objects that live
// as long as the program.
const CommandEntry entries::create_linked_window_group =
    async_entry<&window_api::create_linked_window_group>;
const CommandEntry entries::delete_linked_window_group =
    async_entry<&window_api::delete_linked_window_group>;
// The entry is made from the function's address alone. The parameters come from its signature, so
// a parameter added or made optional in window_api has to be matched in the command's row.
const CommandEntry entries::get_current_window_shell_state =
    async_entry<&window_api::get_current_window_shell_state>;
const CommandEntry entries::get_linked_window_state =
    async_entry<&window_api::get_linked_window_state>;
const CommandEntry entries::join_linked_window_state_group =
    async_entry<&window_api::join_linked_window_state_group>;
const CommandEntry entries::leave_linked_window_state_group =
    async_entry<&window_api::leave_linked_window_state_group>;
const CommandEntry entries::list_linked_window_groups =
    async_entry<&window_api::list_linked_window_groups>;
// This entry and the next differ by one word, group or state. CommandEntry is one type whatever
// function it wraps, so pairing a name with the other function would still compile here.
const CommandEntry entries::update_linked_window_group =
    async_entry<&window_api::update_linked_window_group>;
const CommandEntry entries::update_linked_window_state =
    async_entry<&window_api::update_linked_window_state>;
const CommandEntry entries::update_window_shell_state =
    async_entry<&window_api::update_window_shell_state>;

}  // namespace ozmira_halvo::api::register_
