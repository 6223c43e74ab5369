// The process entry where the application is one program (on Windows, and
// the test build without its icon): the single-instance service takes the
// guard itself.
#include "app/application.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  korrid::app::run_application(korrid::platform::command_line_arguments(argc, argv), {});
}
