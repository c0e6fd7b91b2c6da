// What the front end's generated definitions hold besides the registered types: the registered
// types they leave out, the types that stand in for them, and the constants.
#pragma once

#include "typescript_file.hpp"

namespace ozmira_typegen {

FileContents front_end_contents();

}  // namespace ozmira_typegen
