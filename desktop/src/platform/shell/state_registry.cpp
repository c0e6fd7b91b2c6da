/*
 * Holds the untemplated half of the registry: the teardown, which takes the objects out one by
 * one, and the readable type name for the error about a missing state.
 */
#include "platform/shell/state_registry.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "platform/shell/fatal.hpp"

namespace ozmira_halvo::platform::shell {

std::string type_name(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    // After a failed demangling this frees a null pointer, which does nothing.
    std::free(demangled);
    return name;
}

std::size_t StateRegistry::size() const {
    std::lock_guard lock(mutex_);
    return objects_.size();
}

void StateRegistry::clear() {
    // The lock is taken anew for each object, so a state registered by a destructor meanwhile is
    // dropped too.
    for (;;) {
        std::shared_ptr<void> last;
        {
            std::lock_guard lock(mutex_);
            if (order_.empty()) return;
            auto it = objects_.find(order_.back());
            order_.pop_back();
            if (it == objects_.end()) continue;
            last = std::move(it->second);
            objects_.erase(it);
        }
        // Destroyed outside the lock: a destructor may look other states up.
        last.reset();
    }
}

void StateRegistry::missing(const std::type_info& type) {
    fatal("state() called before manage() for " + type_name(type));
}

}  // namespace ozmira_halvo::platform::shell
