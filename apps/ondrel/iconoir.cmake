# SPDX-License-Identifier: LicenseRef-proprietary
# Copies the Iconoir drawings that the page names out of the iconoir package
# into one script, and the package's licence beside it:
#   cmake -DSOURCES=<a.js|b.js> -DICONOIR=<node_modules/iconoir> -DOUT=<dir> -P iconoir.cmake
# A page script names its icons in an array literal marked /* iconoir */.
# A name ending in "-solid" takes the solid drawing of the name before it.
string(REPLACE "|" ";" sources "${SOURCES}")
set(names "")
foreach(src ${sources})
  file(READ ${src} text)
  string(REGEX MATCHALL "/\\* iconoir \\*/ \\[[^]]*\\]" lists "${text}")
  foreach(list ${lists})
    string(REGEX MATCHALL "\"[a-z0-9-]+\"" quoted "${list}")
    foreach(q ${quoted})
      string(REPLACE "\"" "" name "${q}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT EXISTS ${ICONOIR}/LICENSE)
  message(FATAL_ERROR "iconoir: the package is not installed at ${ICONOIR}: run scripts/setup")
endif()
set(rows "")
foreach(name ${names})
  if(name MATCHES "^(.*)-solid$")
    set(svg ${ICONOIR}/icons/solid/${CMAKE_MATCH_1}.svg)
  else()
    set(svg ${ICONOIR}/icons/regular/${name}.svg)
  endif()
  if(NOT EXISTS ${svg})
    message(FATAL_ERROR "iconoir: no drawing named ${name}")
  endif()
  file(READ ${svg} drawing)
  # The inner elements only; the page sets the size, colour and stroke width.
  string(REGEX REPLACE "^[ \t\r\n]*<svg[^>]*>" "" drawing "${drawing}")
  string(REGEX REPLACE "</svg>[ \t\r\n]*$" "" drawing "${drawing}")
  string(REGEX REPLACE " stroke-width=\"[^\"]*\"" "" drawing "${drawing}")
  string(REGEX REPLACE "[\r\n\t]+" "" drawing "${drawing}")
  string(REPLACE "\\" "\\\\" drawing "${drawing}")
  string(REPLACE "'" "\\'" drawing "${drawing}")
  string(APPEND rows "  '${name}': '${drawing}',\n")
endforeach()
file(WRITE ${OUT}/iconoir.js.tmp "// Generated from the iconoir package (MIT licence, iconoir-LICENSE.txt); do not edit.
\"use strict\";
window.ICONOIR = {
${rows}};
")
file(COPY_FILE ${OUT}/iconoir.js.tmp ${OUT}/iconoir.js ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}/iconoir.js.tmp)
file(COPY_FILE ${ICONOIR}/LICENSE ${OUT}/iconoir-LICENSE.txt ONLY_IF_DIFFERENT)
