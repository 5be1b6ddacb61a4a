#pragma once

// The managed-state registry: one value per type, registered before the
// application is built and read-only afterwards (so any thread reads it
// without a lock).

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

namespace vesk_shell {

class StateRegistry {
  public:
    // False, leaving the registry unchanged, when the type already has a value.
    template <class T>
    bool insert(std::shared_ptr<T> value) {
        return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)))
            .second;
    }
    template <class T>
    T* find() const noexcept {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

  private:
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

// Ends the process with one line naming the missing state type.
[[noreturn]] void missing_state(const char* type_name);

}  // namespace vesk_shell
