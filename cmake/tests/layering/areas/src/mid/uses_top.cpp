// An area above its own row.
#include "top/top.hpp"
