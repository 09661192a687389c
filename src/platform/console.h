// SPDX-License-Identifier: LicenseRef-proprietary
// The program's words and its console: UTF-8 inside, whatever the system
// speaks outside.
#pragma once

#include <string>
#include <vector>

namespace cvn::platform {

// The words of the command line after the program's name, in UTF-8 (on
// Windows taken from the system's UTF-16 command line, not from argv).
std::vector<std::string> Arguments(int argc, char** argv);

// From now on std::cout and std::cerr show UTF-8 text correctly on a console
// (Windows: WriteConsoleW); to a pipe or a file they still write the bytes.
void UseUTF8Console();

}  // namespace cvn::platform
