# Compiles one-line translation units with the include folders of the app
# target (cmake -P, from CTest): each public header of the libraries below it
# must compile, and each header private to a library or to one of its
# backends must not be found, however it is spelled.
#
#   -DCOMPILER=<c++> -DINCLUDES=<folders joined by |> -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" folders "${INCLUDES}")
set(flags -std=c++23 -fsyntax-only)
foreach(folder IN LISTS folders)
  list(APPEND flags "-I${folder}")
endforeach()

# A header that compiles here shows that the flags are the app's, so a
# private header that is not found is unreachable, not lost to a broken test.
set(public_headers
  base/result.h
  url/url.h
  platform/instance_guard.h
  shell/window.h
  app/navigation.h)
set(private_headers
  # the GTK backend's state, under every spelling that could reach it
  shell/gtk/runtime.h gtk/runtime.h runtime.h
  # private to the freedesktop platform
  platform/freedesktop/runtime_folder.h freedesktop/runtime_folder.h runtime_folder.h
  platform/freedesktop/unique_fd.h freedesktop/unique_fd.h
  # the GLib owners that the GTK shell and the freedesktop platform share
  glib/owned.h owned.h
  # private to the Windows backends
  shell/win32/runtime_win32.h win32/runtime_win32.h
  platform/win32/handles_win32.h win32/handles_win32.h
  # private neutral parts of the shell, the platform and the URL library
  shell/bridge.h bridge.h shell/run_loop.h run_loop.h
  platform/hand_over_message.h hand_over_message.h
  url/parser.h parser.h)

file(MAKE_DIRECTORY "${WORK}")
set(faults "")
foreach(header IN LISTS public_headers private_headers)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(unit "${WORK}/${name}.cpp")
  file(WRITE "${unit}" "#include \"${header}\"\n")
  execute_process(COMMAND "${COMPILER}" ${flags} "${unit}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(header IN_LIST public_headers)
    if(NOT status EQUAL 0)
      string(APPEND faults "public header ${header} does not compile for the app:\n${errors}\n")
    endif()
  elseif(status EQUAL 0)
    string(APPEND faults "private header ${header} is reachable from the app\n")
  else()
    string(FIND "${errors}" "${header}: No such file or directory" not_found)
    if(not_found EQUAL -1)
      string(APPEND faults "${header} fails for another reason than not being found:\n${errors}\n")
    endif()
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
list(LENGTH public_headers reachable)
list(LENGTH private_headers unreachable)
message(STATUS "${reachable} public headers compile, ${unreachable} private spellings are not found")
