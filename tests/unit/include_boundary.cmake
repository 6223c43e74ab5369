# Compiles one-line translation units with the include folders of the app
# target (cmake -P, from CTest): each public header of the libraries below it
# must compile, and each header private to a library or to one of its
# backends must not be found, however it is spelled. The build passes the
# lists (tests/CMakeLists.txt), with its own compiler and the folders of the
# platform it builds for.
#
#   -DCOMPILER=<c++> -DINCLUDES=<folders> -DPUBLIC_HEADERS=<headers>
#   -DPRIVATE_HEADERS=<headers> -DWORK=<scratch folder>, each list joined by |
cmake_minimum_required(VERSION 3.25)
foreach(argument COMPILER INCLUDES PUBLIC_HEADERS PRIVATE_HEADERS WORK)
  # An empty list would pass without checking anything.
  if("${${argument}}" STREQUAL "")
    message(FATAL_ERROR "include_boundary.cmake needs -D${argument}")
  endif()
endforeach()
string(REPLACE "|" ";" folders "${INCLUDES}")
string(REPLACE "|" ";" public_headers "${PUBLIC_HEADERS}")
string(REPLACE "|" ";" private_headers "${PRIVATE_HEADERS}")
set(include_flags "")
foreach(folder IN LISTS folders)
  list(APPEND include_flags "-I${folder}")
endforeach()

file(MAKE_DIRECTORY "${WORK}")
set(faults "")
foreach(header IN LISTS public_headers private_headers)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(unit "${WORK}/${name}.cpp")
  file(WRITE "${unit}" "#include \"${header}\"\n")
  if(header IN_LIST public_headers)
    execute_process(COMMAND "${COMPILER}" -std=c++23 -fsyntax-only ${include_flags} "${unit}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      string(APPEND faults "public header ${header} does not compile for the app:\n${errors}\n")
    endif()
    continue()
  endif()
  # The preprocessor says where the name leads (-H lists each header it
  # opens, the one named first): a header of that name outside the app's
  # folders is not ours, as MinGW's own parser.h is not the URL library's.
  execute_process(COMMAND "${COMPILER}" -std=c++23 -E -H ${include_flags} "${unit}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  set(found "")
  if(errors MATCHES "(^|\n)\\. ([^\n]+)")
    set(found "${CMAKE_MATCH_2}")
  endif()
  set(ours FALSE)
  foreach(folder IN LISTS folders)
    if(NOT found STREQUAL "")
      cmake_path(IS_PREFIX folder "${found}" NORMALIZE inside)
      if(inside)
        set(ours TRUE)
        break()
      endif()
    endif()
  endforeach()
  string(FIND "${errors}" "${header}: No such file or directory" not_found)
  if(ours)
    string(APPEND faults "private header ${header} is reachable from the app: ${found}\n")
  elseif(status EQUAL 0 AND found STREQUAL "")
    string(APPEND faults "${header} is found, but the compiler does not say where:\n${errors}\n")
  elseif(NOT status EQUAL 0 AND not_found EQUAL -1)
    string(APPEND faults "${header} fails for another reason than not being found:\n${errors}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
list(LENGTH public_headers reachable)
list(LENGTH private_headers unreachable)
message(STATUS "${reachable} public headers compile, ${unreachable} private spellings reach none of ours")
