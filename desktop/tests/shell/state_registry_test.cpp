/*
 * Checks a registry that holds one shared instance per type: a second registration of a type is
 * turned down and the first kept, an absent type reads as null through try_get, and instances are
 * released in reverse order of registration.
 */
#include "platform/shell/state_registry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sh = ozmira_halvo::platform::shell;

namespace ozmira_registry_test {
struct Alpha {
    int value = 0;
};
struct Beta {
    std::vector<std::string>* dropped = nullptr;
    std::string name;
    ~Beta() {
        if (dropped) dropped->push_back(name);
    }
};
struct Gamma : Beta {};
struct Never {};
}  // namespace ozmira_registry_test

using namespace ozmira_registry_test;

TEST(StateRegistry, KeepsOneInstancePerTypeTheFirstRegistered) {
    sh::StateRegistry registry;
    EXPECT_TRUE(registry.manage(std::make_shared<Alpha>(Alpha{1})));
    EXPECT_FALSE(registry.manage(std::make_shared<Alpha>(Alpha{2})));
    EXPECT_EQ(registry.get<Alpha>()->value, 1);
    EXPECT_EQ(registry.try_get<Never>(), nullptr);
    EXPECT_FALSE(registry.contains<Never>());
    EXPECT_EQ(registry.size(), 1u);
}

TEST(StateRegistry, DropsTheLastRegisteredFirst) {
    // Declared outside the block so that it outlives the registry, whose teardown makes ~Beta
    // write into it through the raw pointer.
    std::vector<std::string> dropped;
    {
        sh::StateRegistry registry;
        auto beta = std::make_shared<Beta>();
        beta->dropped = &dropped;
        beta->name = "beta";
        auto gamma = std::make_shared<Gamma>();
        gamma->dropped = &dropped;
        gamma->name = "gamma";
        registry.manage(std::move(beta));
        registry.manage(std::move(gamma));
    }
    EXPECT_EQ(dropped, (std::vector<std::string>{"gamma", "beta"}));
}

TEST(StateRegistryDeathTest, ALookupBeforeRegistrationStopsTheProgramNamingTheType) {
    sh::StateRegistry registry;
    // The statement runs in a child process, which must end with code 101 and print text matching
    // this pattern to stderr.
    EXPECT_EXIT((void)registry.get<Never>(), ::testing::ExitedWithCode(101),
                "state\\(\\) called before manage\\(\\) for ozmira_registry_test::Never");
}
