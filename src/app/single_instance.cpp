/*
 * Answers a repeated launch by bringing the main window forward.
 */
#include "app/single_instance.h"

#include "app/windows.h"

namespace korrid::app {

void on_second_instance(shell::AppHandle& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

}  // namespace korrid::app
