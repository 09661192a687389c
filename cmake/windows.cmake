# SPDX-License-Identifier: LicenseRef-proprietary
# What the Windows build needs beyond the toolchain: the cross-built
# libraries, the header-only libraries from the host, GoogleTest built from
# source, and static linking (but for libplist's DLL).
set(CVN_PLIST_DLL ${CVN_WINDOWS_DEPS}/libplist-dll/bin/libplist-2.0.dll)
if(NOT EXISTS ${CVN_WINDOWS_DEPS}/.complete OR NOT EXISTS ${CVN_PLIST_DLL}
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

# libplist, the iPhone link's property lists: a DLL through its import library,
# since it is under the LGPL and users may put their own build in its place. It
# is installed beside the programs, and copied beside each program of the build
# that loads it (cvn_copy_runtime_dlls below), where Windows and wine look first.
add_library(cvn_plist SHARED IMPORTED)
set_target_properties(cvn_plist PROPERTIES IMPORTED_LOCATION ${CVN_PLIST_DLL}
                      IMPORTED_IMPLIB ${CVN_WINDOWS_DEPS}/libplist-dll/lib/libplist-2.0.dll.a)
target_include_directories(cvn_plist INTERFACE ${CVN_WINDOWS_DEPS}/libplist-dll/include)
install(IMPORTED_RUNTIME_ARTIFACTS cvn_plist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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

# Whether a target links cvn_plist, directly or through the libraries it links.
function(cvn_links_plist target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t STREQUAL cvn_plist)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL INTERFACE_LIBRARY)
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND todo ${direct})
      endif()
    endif()
    get_target_property(usage ${t} INTERFACE_LINK_LIBRARIES)
    if(usage)
      # A static library's private libraries come as $<LINK_ONLY:name>.
      string(REGEX REPLACE "\\$<LINK_ONLY:([^>]*)>" "\\1" usage "${usage}")
      list(APPEND todo ${usage})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Every program of the build that loads libplist's DLL finds it beside itself:
# copied there before the program links, so that before anything runs it, the
# listing of a test program's cases among them. Run once all the programs are known.
function(cvn_copy_runtime_dlls)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(copies "")
  set(programs "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL EXECUTABLE)
        continue()
      endif()
      cvn_links_plist(${t} links)
      if(NOT links)
        continue()
      endif()
      get_target_property(out_dir ${t} RUNTIME_OUTPUT_DIRECTORY)
      if(NOT out_dir)
        get_target_property(out_dir ${t} BINARY_DIR)
      endif()
      set(copy ${out_dir}/libplist-2.0.dll)
      if(NOT copy IN_LIST copies)
        add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy ${CVN_PLIST_DLL} ${copy}
                           DEPENDS ${CVN_PLIST_DLL} VERBATIM)
        list(APPEND copies ${copy})
      endif()
      list(APPEND programs ${t})
    endforeach()
  endwhile()
  add_custom_target(cvn_runtime_dlls ALL DEPENDS ${copies})
  foreach(t ${programs})
    add_dependencies(${t} cvn_runtime_dlls)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL cvn_copy_runtime_dlls)
