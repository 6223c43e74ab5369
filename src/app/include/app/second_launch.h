// One running instance per user session: a later launch hands over to it
// and ends, and the running instance brings its main window forward.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/instance_guard.h"
#include "shell/app.h"

namespace korrid::app {

// The service "single-instance", registered first. It takes the guard for
// the application identifier, unless the launcher took it already
// (`claimed`); a launch that finds an instance running hands over
// `arguments` (its argv) and ends with status 0 before anything else is set
// up: no display connection, no window. In the running instance every later
// launch runs on_second_instance on the UI thread.
std::unique_ptr<shell::Service> single_instance_service(std::vector<std::string> arguments,
                                                        platform::InstanceClaim claimed);

// Brings the main window forward (building it after a start with --hidden)
// with the launch's activation token. The launch's arguments and working
// directory, --hidden included, change nothing.
void on_second_instance(shell::AppHandle& app, platform::HandOver launch);

}  // namespace korrid::app
