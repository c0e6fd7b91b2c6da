// What the front end's generated definitions hold besides the registered types: the registered
// types they leave out, the types that stand in for them, and the constants.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "typescript_file.hpp"

namespace ozmira_typegen {

// What the shared component and the pricing component bring; the program's own constants are added
// by add_program_contents (program_contents.hpp), which typegen links with the program.
FileContents front_end_contents();

// A constant's value that maps each name in upper case to the name, keys in alphabetical order
// ({"ADD": "add", ...}).
std::string upper_case_map(const std::vector<std::string_view>& names);

}  // namespace ozmira_typegen
