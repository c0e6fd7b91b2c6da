// The entries of the catalogue's rows.
#include "api/metadata_api/metadata_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::search_contracts = async_entry<&metadata_api::search_contracts>;

}  // namespace ozmira_halvo::api::register_
