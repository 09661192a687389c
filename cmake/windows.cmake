# SPDX-License-Identifier: LicenseRef-proprietary
# What the Windows build needs beyond the toolchain: the cross-built
# libraries, the header-only libraries from the host, GoogleTest built from
# source, and static linking.
if(NOT EXISTS ${CVN_WINDOWS_DEPS}/.complete OR NOT EXISTS ${CVN_WINDOWS_DEPS}/lib/libplist-2.0.a
   OR NOT EXISTS ${CVN_WINDOWS_DEPS}/include/httplib.h)
  message(FATAL_ERROR "The Windows libraries are missing from ${CVN_WINDOWS_DEPS}: "
                      "run scripts/windows-deps (it cross-builds OpenSSL, libzip, libcurl and "
                      "libplist, and fetches cpp-httplib's header).")
endif()

add_compile_definitions(_WIN32_WINNT=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# Static: no libstdc++, libgcc or winpthread DLLs to ship or to find under wine.
# GCC 12 makes type_info::operator== inline in C++23 while mingw's libstdc++.a
# still defines it: both copies are the same function.
add_link_options(-static -Wl,--allow-multiple-definition)

set(OPENSSL_ROOT_DIR ${CVN_WINDOWS_DEPS})
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
# A static OpenSSL on Windows calls into these.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 gdi32
                                                                                  advapi32 user32)

# libplist, static: the iPhone link's property lists.
add_library(cvn_plist INTERFACE IMPORTED)
target_include_directories(cvn_plist INTERFACE ${CVN_WINDOWS_DEPS}/include)
target_link_libraries(cvn_plist INTERFACE ${CVN_WINDOWS_DEPS}/lib/libplist-2.0.a)
# libcurl (TLS through Schannel) and libzip, static, with the system
# libraries they call into.
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES IMPORTED_LOCATION ${CVN_WINDOWS_DEPS}/lib/libcurl.a)
target_include_directories(CURL::libcurl SYSTEM INTERFACE ${CVN_WINDOWS_DEPS}/include)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
target_link_libraries(CURL::libcurl INTERFACE bcrypt advapi32 crypt32 z ws2_32)
add_library(libzip::zip STATIC IMPORTED)
set_target_properties(libzip::zip PROPERTIES IMPORTED_LOCATION ${CVN_WINDOWS_DEPS}/lib/libzip.a)
target_include_directories(libzip::zip SYSTEM INTERFACE ${CVN_WINDOWS_DEPS}/include)
target_link_libraries(libzip::zip INTERFACE advapi32 bcrypt z)

# Header-only libraries: Debian's headers serve both systems. Only these
# folders are seen, never the host's /usr/include.
set(CVN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${CVN_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${CVN_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${CVN_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# cpp-httplib, header-only in its upstream form (Debian's header is split off a
# compiled library), over Winsock.
add_library(cvn_httplib INTERFACE)
target_include_directories(cvn_httplib SYSTEM INTERFACE ${CVN_WINDOWS_DEPS}/include)
target_link_libraries(cvn_httplib INTERFACE ws2_32)

find_package(Threads REQUIRED)

# GoogleTest from Debian's sources, built with the cross compiler.
function(cvn_windows_gtest)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gmock gtest_main)
    set_property(TARGET ${t} PROPERTY COMPILE_OPTIONS -w)
  endforeach()
  # It names its own GTest:: targets.
endfunction()
