# Microsoft's WebView2 SDK for the Windows build, fetched while configuring
# by `dotnet restore` of cmake/webview2/webview2.csproj into the build folder
# (the NuGet source is whatever the machine's dotnet is configured with),
# checked against the package hash recorded beside the project, never
# committed.
#
# Sets KORRID_WEBVIEW2_FOUND. When found: the INTERFACE target
# korrid_webview2 (the SDK's headers, and the build tree's forwarding
# header for MinGW), KORRID_WEBVIEW2_LOADER (the x64 WebView2Loader.dll),
# KORRID_WEBVIEW2_LICENSE (its licence text) and
# KORRID_WEBVIEW2_TARGET_VERSION (the browser version the SDK was made for).
#
# Without the dotnet command the shell is not built, which one line says;
# under CI (CI=true) that is an error, so CI always builds the real shell.
set(KORRID_WEBVIEW2_FOUND FALSE)
set(project_file ${CMAKE_CURRENT_LIST_DIR}/webview2/webview2.csproj)
file(READ ${project_file} project_text)
if(NOT project_text MATCHES "Include=\"Microsoft\\.Web\\.WebView2\" Version=\"\\[([0-9.]+)\\]\"")
  message(FATAL_ERROR "${project_file} names no exact version of Microsoft.Web.WebView2")
endif()
set(version ${CMAKE_MATCH_1})
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/webview2/microsoft.web.webview2.sha512 expected_hash LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${project_file} ${CMAKE_CURRENT_LIST_DIR}/webview2/microsoft.web.webview2.sha512)

set(work ${CMAKE_BINARY_DIR}/webview2-sdk)
set(package ${work}/packages/microsoft.web.webview2/${version})
set(nupkg ${package}/microsoft.web.webview2.${version}.nupkg)

function(korrid_webview2_skip why)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "WebView2 SDK: ${why}; CI builds the real Windows shell")
  endif()
  message(NOTICE "WebView2 shell skipped: ${why}")
endfunction()

if(NOT EXISTS ${nupkg})
  find_program(KORRID_DOTNET dotnet)
  if(NOT KORRID_DOTNET)
    korrid_webview2_skip("no dotnet command to fetch Microsoft.Web.WebView2 ${version} with")
    return()
  endif()
  execute_process(COMMAND ${KORRID_DOTNET} --version OUTPUT_VARIABLE dotnet_version
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT dotnet_version MATCHES "^([0-9]+)\\.")
    korrid_webview2_skip("dotnet --version failed")
    return()
  endif()
  # Any framework the installed SDK knows serves: nothing is built.
  set(framework net${CMAKE_MATCH_1}.0)
  file(MAKE_DIRECTORY ${work})
  configure_file(${project_file} ${work}/webview2.csproj COPYONLY)
  message(STATUS "Fetching Microsoft.Web.WebView2 ${version} with dotnet restore")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${KORRID_DOTNET} restore ${work}/webview2.csproj --packages ${work}/packages
            -p:KorridTargetFramework=${framework}
    WORKING_DIRECTORY ${work}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output
    TIMEOUT 600)
  if(NOT status EQUAL 0 OR NOT EXISTS ${nupkg})
    # A half-fetched package must not pass for a fetched one next time.
    file(REMOVE_RECURSE ${package})
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${version} failed:\n${output}")
  endif()
endif()

file(SHA512 ${nupkg} actual_hash)
if(NOT actual_hash STREQUAL expected_hash)
  file(REMOVE_RECURSE ${package})
  message(FATAL_ERROR "Microsoft.Web.WebView2 ${version}: the package's SHA-512 is ${actual_hash}, "
                      "not the recorded ${expected_hash}; it was removed")
endif()

set(include ${package}/build/native/include)
set(KORRID_WEBVIEW2_LOADER ${package}/build/native/x64/WebView2Loader.dll)
set(KORRID_WEBVIEW2_LICENSE ${package}/LICENSE.txt)
foreach(file ${include}/WebView2.h ${include}/WebView2EnvironmentOptions.h
             ${KORRID_WEBVIEW2_LOADER} ${KORRID_WEBVIEW2_LICENSE})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "Microsoft.Web.WebView2 ${version} lacks ${file}")
  endif()
endforeach()

# The browser version the SDK's interfaces were made for, which the
# environment's options must report; the SDK states it in this header, whose
# implementation needs WRL and is not compiled here.
file(STRINGS ${include}/WebView2EnvironmentOptions.h target_line
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
if(NOT target_line MATCHES "L\"([0-9.]+)\"")
  message(FATAL_ERROR "Microsoft.Web.WebView2 ${version} states no target browser version")
endif()
set(KORRID_WEBVIEW2_TARGET_VERSION ${CMAKE_MATCH_1})

# WebView2.h includes "EventToken.h"; mingw-w64 ships it as eventtoken.h.
set(shim ${CMAKE_BINARY_DIR}/webview2-shim)
file(WRITE ${shim}/EventToken.h.new "#include <eventtoken.h>\n")
file(COPY_FILE ${shim}/EventToken.h.new ${shim}/EventToken.h ONLY_IF_DIFFERENT)
file(REMOVE ${shim}/EventToken.h.new)

add_library(korrid_webview2 INTERFACE)
target_include_directories(korrid_webview2 SYSTEM INTERFACE ${include} ${shim})
target_compile_definitions(korrid_webview2 INTERFACE
  KORRID_WEBVIEW2_TARGET_VERSION=L"${KORRID_WEBVIEW2_TARGET_VERSION}")
set(KORRID_WEBVIEW2_FOUND TRUE)
message(STATUS "WebView2 SDK ${version} (browser ${KORRID_WEBVIEW2_TARGET_VERSION})")
