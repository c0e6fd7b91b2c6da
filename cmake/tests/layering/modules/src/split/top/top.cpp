// A row above mid, in the folder whose other area lies below mid.
#include "mid/mid.hpp"
