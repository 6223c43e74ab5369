/*
 * Keeps one shared value per C++ type, keyed by type_index and guarded by a mutex. AppHandle
 * forwards put and get to the store of its backend's runtime.
 */
#include "state_store.h"

#include <cstdlib>
#include <iostream>

#include "shell/app.h"

namespace korrid::shell {

void StateStore::put(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // Putting the same type again replaces the earlier value.
  values_[type] = std::move(value);
}

void* StateStore::get(std::type_index type, const char* type_name) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(type);
  if (it == values_.end()) {
    std::cerr << "korrid-cloud: state of type " << type_name
              << " was looked up before it was registered\n";
    // Looking up a type that was never put in aborts the process after naming the type.
    std::abort();
  }
  return it->second.get();
}

void AppHandle::put_state(std::type_index type, std::shared_ptr<void> value) const {
  state_store(*runtime_).put(type, std::move(value));
}

void* AppHandle::get_state(std::type_index type, const char* type_name) const {
  return state_store(*runtime_).get(type, type_name);
}

}  // namespace korrid::shell
