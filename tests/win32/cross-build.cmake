# Hooked in right after the top-level project() of a Windows cross build
# (CMAKE_PROJECT_korrid_cloud_INCLUDE, set by scripts/test-windows), before
# the rest of the tree: the targets it names are resolved when CMake
# generates, so it may come first. The tests/ tree itself needs Debian's
# Linux build of GoogleTest and stays off (KORRID_TESTS=OFF).
enable_testing()
add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/tests/win32)
