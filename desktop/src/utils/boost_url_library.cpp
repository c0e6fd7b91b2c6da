// Boost.URL's compiled part, built once into the core (Debian ships its headers only).
#include <boost/url/src.hpp>
