// Another area of its own row, which does not allow it.
#include "mid2/mid2.hpp"
