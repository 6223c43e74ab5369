// The application's typed shared state (AppHandle::manage / state), kept
// the same way by every backend.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace korrid::shell {

struct Runtime;

class StateStore {
 public:
  void put(std::type_index type, std::shared_ptr<void> value);
  // Stops the process when nothing of that type was put in.
  void* get(std::type_index type, const char* type_name);
  // The value of type T, made on first use; for the backend's own records.
  template <class T>
  T& get_or_make() {
    std::lock_guard lock(mutex_);
    auto& slot = values_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

// The store of the backend's runtime; each backend defines it.
StateStore& state_store(Runtime& runtime);

}  // namespace korrid::shell
