# Cross-builds the modules for CPython 3.11 on Windows x86-64 with zig's clang
# (scripts/build-windows). zig links the C++ runtime in and targets the UCRT,
# the C runtime python311.dll uses: environment variables, descriptors and
# errno are then the interpreter's own. Two environment variables say where
# things are, since CMake reads this file again for each of its checks:
#   TELVORO_ZIG_BIN         the folder of the zig-cc, zig-c++, zig-ar and zig-ranlib wrappers
#   TELVORO_WINDOWS_PYTHON  the Windows CPython 3.11 (include/, libs/python311.lib)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

foreach(variable TELVORO_ZIG_BIN TELVORO_WINDOWS_PYTHON)
  if(NOT DEFINED ENV{${variable}})
    message(FATAL_ERROR "${variable} is not set: run scripts/build-windows")
  endif()
endforeach()
set(zig_bin $ENV{TELVORO_ZIG_BIN})
set(windows_python $ENV{TELVORO_WINDOWS_PYTHON})

set(CMAKE_C_COMPILER ${zig_bin}/zig-cc)
set(CMAKE_CXX_COMPILER ${zig_bin}/zig-c++)
set(CMAKE_AR ${zig_bin}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${zig_bin}/zig-ranlib CACHE FILEPATH "" FORCE)
# No resource compiler is used; CMake's Windows platform files look for one.
set(CMAKE_RC_COMPILER ${zig_bin}/zig-rc)

# The Windows interpreter's headers and import library; the interpreter that
# runs the build is the Linux one, of the same version.
set(Python_INCLUDE_DIR ${windows_python}/include CACHE PATH "" FORCE)
set(Python_LIBRARY ${windows_python}/libs/python311.lib CACHE FILEPATH "" FORCE)
set(Python_SOABI "cp311-win_amd64" CACHE STRING "" FORCE)
set(PYTHON_MODULE_EXTENSION ".cp311-win_amd64.pyd" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH ${windows_python})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
