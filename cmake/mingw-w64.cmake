# SPDX-License-Identifier: LicenseRef-proprietary
# Cross-compiling the Windows programs with Debian's mingw-w64 (the posix
# thread model: std::thread and std::mutex), statically linked, the tests
# run under wine (scripts/wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The libraries scripts/windows-deps cross-builds, kept outside the clone.
if(NOT CVN_WINDOWS_DEPS)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps --prefix
                  OUTPUT_VARIABLE CVN_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(CVN_WINDOWS_DEPS ${CVN_WINDOWS_DEPS} CACHE PATH "The Windows libraries' prefix")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CVN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine)
