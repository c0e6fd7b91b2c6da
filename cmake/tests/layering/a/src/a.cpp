/*
 * Implements a() by returning b()'s result unchanged, so a depends on b.
 */
#include "a/a.hpp"

#include "b/b.hpp"

int a() {
    return b();
}
