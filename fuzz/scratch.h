// SPDX-License-Identifier: LicenseRef-proprietary
// A scratch folder for the fuzz targets whose readers take files: made once
// per process under $TMPDIR (else /tmp) and removed when the process ends.
#pragma once

#include <string>

namespace cvn::fuzz {

// The folder's path; the first call makes it.
const std::string& Scratch();

// Stops the run at once with the message: a property that must hold did not.
// (libFuzzer saves the input that got here.)
[[noreturn]] void Broken(const std::string& what);

}  // namespace cvn::fuzz
