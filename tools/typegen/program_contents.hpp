// What the desktop program's own records bring to the generated definitions besides their types:
// the market-data constants, the adapter kinds and the adapter-management vocabulary, and the
// registered types the front end does not mirror. Linked only into typegen, which links the
// program's core.
#pragma once

#include "typescript_file.hpp"

namespace ozmira_typegen {

// Appends the program's constants and left-out types to `contents`.
void add_program_contents(FileContents& contents);

}  // namespace ozmira_typegen
