// The program's managed state: one instance per type, registered once and looked up by type from
// anywhere that holds the application handle (commands, services, tasks, window handlers).
//
// Instances are shared: a lookup hands out a shared pointer, so a task that holds one keeps the
// object alive however the program ends. Registering a type that is already present keeps the
// first instance. Looking up a type that was never registered is a programming error and stops
// the program with "state() called before manage() for <type>"; `try_get` is the optional form.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ozmira_halvo::platform::shell {

// The full name of a type, as the compiler spells it ("ozmira_halvo::state::AppRuntime").
std::string type_name(const std::type_info& type);

class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;
    ~StateRegistry() { clear(); }

    // True when registered; false (and the instance dropped) when the type was already there.
    template <class T>
    bool manage(std::shared_ptr<T> instance) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), std::move(instance));
        if (inserted) order_.emplace_back(typeid(T));
        return inserted;
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Stops the program when T is not registered.
    template <class T>
    std::shared_ptr<T> get() const {
        auto instance = try_get<T>();
        if (!instance) missing(typeid(T));
        return instance;
    }

    template <class T>
    bool contains() const {
        return try_get<T>() != nullptr;
    }

    std::size_t size() const;

    // Drops every instance, the last registered first (later objects may use earlier ones).
    void clear();

private:
    [[noreturn]] static void missing(const std::type_info& type);

    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
    std::vector<std::type_index> order_;
};

}  // namespace ozmira_halvo::platform::shell
