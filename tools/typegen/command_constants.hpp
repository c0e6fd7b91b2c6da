// The front end's table of the commands it may invoke, written beside the records as
// `COMMANDS`: each command's kind and the keys of its arguments, in the row's order, an optional
// key marked with a trailing "?", and `raw: true` where the command takes the invocation's raw
// body. The page's `invokeCommand` is typed by it, so a name or key the program does not know
// fails the front end's type check.
#pragma once

#include <span>

#include "api/register/command_table.hpp"
#include "typescript_file.hpp"

namespace ozmira_typegen {

Constant commands_constant(std::span<const ozmira_halvo::api::register_::CommandRow> rows);

}  // namespace ozmira_typegen
