# SPDX-License-Identifier: LicenseRef-proprietary
# Writes the notices file that the installer shows and installs beside the programs:
#   cmake -DLIST=<notices-list.cmake> -DOURS=<packaging/copyright> -DVERSION=<v> -DOUT=<file> -P notices.cmake
# Our licence comes from the Debian copyright file, so both packages say the same. The
# file is UTF-8 with a byte-order mark and CRLF line ends: the installer's licence page
# and Notepad read it so.
cmake_minimum_required(VERSION 3.25) # empty list elements are kept
set(NOTICES "")
include(${LIST})

file(READ ${OURS} copyright)
if(NOT copyright MATCHES "\nLicense: LicenseRef-proprietary\n(( [^\n]*\n)+)")
  message(FATAL_ERROR "${OURS} has no LicenseRef-proprietary paragraph")
endif()
# A paragraph's lines are indented by one space; a line of " ." is an empty line.
string(REGEX REPLACE "(^|\n) " "\\1" ours "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|\n)\\.(\n)" "\\1\\2" ours "${ours}")

set(rule "======================================================================")
set(list "")
set(bodies "")
list(LENGTH NOTICES left)
while(left GREATER 0)
  list(POP_FRONT NOTICES title file from to preface)
  file(READ ${file} text)
  string(REPLACE "\r" "" text "${text}")
  if(title STREQUAL "")
    string(FIND "${text}" "\n" end)
    string(SUBSTRING "${text}" 0 ${end} title)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
  endif()
  if(NOT from STREQUAL "")
    string(FIND "${text}" "${from}" begin)
    if(begin LESS 0)
      message(FATAL_ERROR "${file} has no \"${from}\"")
    endif()
    string(SUBSTRING "${text}" ${begin} -1 text)
    string(FIND "${text}" "${to}" end)
    if(end LESS 0)
      message(FATAL_ERROR "${file} has no \"${to}\" after \"${from}\"")
    endif()
    string(LENGTH "${to}" length)
    math(EXPR end "${end} + ${length}")
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()
  string(STRIP "${text}" text)
  if(NOT preface STREQUAL "")
    set(text "${preface}\n\n${text}")
  endif()
  string(APPEND list "  - ${title}\n")
  string(APPEND bodies "\n\n${rule}\n${title}\n${rule}\n\n${text}\n")
  list(LENGTH NOTICES left)
endwhile()

set(notices "Ondrel ${VERSION} for Windows

${ours}
The programs also carry the following third-party software, each under its own
licence, given in full below:

${list}${bodies}")
string(REPLACE "\n" "\r\n" notices "${notices}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT} "${bom}${notices}")
