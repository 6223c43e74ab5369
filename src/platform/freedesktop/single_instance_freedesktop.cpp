/*
 * Every launch gets a guard that holds nothing, so each runs as its own instance and ignores
 * hand-overs.
 */
#include "platform/single_instance.h"

namespace korrid::platform {

namespace {
class NoGuard final : public InstanceGuard {};
}  // namespace

Result<std::variant<std::unique_ptr<InstanceGuard>, HandedOver>> acquire_instance_guard(
    std::string_view, HandOver, OnHandOver) {
  return std::unique_ptr<InstanceGuard>(std::make_unique<NoGuard>());
}

}  // namespace korrid::platform
