// The main of a test program whose tests run the back end on the README's connection ids and
// ports: its tests run in namespaces of their own where the machine allows it (own_namespaces.hpp),
// then as GoogleTest's own main runs them.
#include <gtest/gtest.h>

#include "own_namespaces.hpp"

int main(int argc, char** argv) {
    ozmira_desktop_test::run_in_own_namespaces(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
