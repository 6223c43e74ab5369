// The single-instance guard as a service of the shell: registered first, it
// ends a second launch (status 0) before anything else is set up, and in the
// running instance it runs a callback for every later launch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace korrid::shell {

// Runs in the running instance, on the UI thread, once per second launch,
// with that launch's arguments and working directory.
using SecondInstanceCallback =
    std::function<void(AppHandle& app, std::vector<std::string> arguments,
                       std::string working_directory)>;

// The service "single-instance", keyed by the manifest's application
// identifier. `arguments` are this launch's own (argv), handed over when
// another instance runs already.
std::unique_ptr<Service> single_instance_guard(std::vector<std::string> arguments,
                                               SecondInstanceCallback on_second_instance);

// Backend: the activation token that the next focus request on a window
// presents with, so the window manager lets the window come to the front.
// An empty token clears it.
void set_pending_activation_token(AppHandle& app, std::string token);

}  // namespace korrid::shell
