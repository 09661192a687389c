# SPDX-License-Identifier: LicenseRef-proprietary
# Turns the page's files into a C++ source:
#   cmake -DDIRS=<frontend>|<generated> -DOUT=<file.cc> -P embed.cmake
# Every file at the top of each folder is served under its own name.
string(REPLACE "|" ";" dirs "${DIRS}")
set(paths "")
foreach(dir ${dirs})
  file(GLOB found ${dir}/*)
  list(APPEND paths ${found})
endforeach()
list(SORT paths)
set(arrays "")
set(rows "")
set(i 0)
foreach(path ${paths})
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kFile${i}[] = {${bytes}};\n")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(name MATCHES "\\.png$")
    set(type "image/png")
  elseif(name MATCHES "\\.txt$")
    set(type "text/plain; charset=utf-8")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND rows "    {\"/${name}\", \"${type}\", {kFile${i}, sizeof kFile${i}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the page's files; do not edit.
#include \"server.h\"

namespace cvn::ondrel {
namespace {
${arrays}const Asset kAssets[] = {
${rows}};
}  // namespace

std::span<const Asset> Assets() { return kAssets; }

}  // namespace cvn::ondrel
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
