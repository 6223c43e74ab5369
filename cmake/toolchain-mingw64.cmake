# Cross build for Windows x86-64 with Debian's mingw-w64 compilers, tests run
# under Wine.
#
#   cmake -S . -B build/win32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#     -DKORRID_HOST_TOOLS=<native build dir with korrid-embed>
#
# The posix-thread compilers: the win32-thread ones lack std::thread and
# std::mutex in GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORRID_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORRID_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORRID_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORRID_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KORRID_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORRID_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(KORRID_MINGW_OBJDUMP ${KORRID_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KORRID_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise answer with the build machine's Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KORRID_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# No libstdc++/libgcc/winpthread DLLs to ship or to find on Wine's path.
#
# GCC 12 for mingw defines std::type_info::operator== inline in C++23 mode
# while the static libstdc++ (tinfo.o) still carries its out-of-line copy,
# so every program that uses RTTI fails to link with "multiple definition"
# (GCC bug 110572). The two are the same comparison; the linker keeps the
# first.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")


# Tests run under Wine through tests/win32/wine-run, which keeps Wine's prefix
# and HOME inside this build folder, so nothing touches the user's own Wine
# setup or home. tests/win32 starts and stops the one wineserver of a run.
set(KORRID_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../tests/win32/wine-run ${KORRID_WINE_ROOT} run)
