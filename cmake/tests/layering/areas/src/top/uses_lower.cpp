// Every row below it, and its own area.
#include "base/base.hpp"
#include "mid/mid.hpp"
#include "top/top.hpp"
