// SPDX-License-Identifier: LicenseRef-proprietary
// The content checks of photos and videos: any bytes as a file, read by the
// dispatching check and by each type's check directly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "folder/check.h"
#include "platform/platform.h"
#include "scratch.h"

namespace {

using cvn::fuzz::Broken;

void verdict(const std::string& v, const char* check) {
  if (v != "" && v != "cut" && v != "nomoov") Broken(std::string(check) + " gave \"" + v + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = cvn::fuzz::Scratch() + "/content";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!cvn::platform::WriteFile(file, bytes)) Broken("cannot write " + file);
  const auto n = static_cast<int64_t>(size);

  verdict(cvn::folder::detail::checkFile(file, n), "checkFile");
  if (size == 0) return 0;
  auto f = cvn::platform::OpenRead(file);
  if (!f) Broken("cannot open " + file);
  const std::string brand = size >= 12 ? bytes.substr(8, 4) : "";
  verdict(cvn::folder::detail::checkISO(**f, n, brand), "checkISO");
  verdict(cvn::folder::detail::checkJPEG(**f, n), "checkJPEG");
  verdict(cvn::folder::detail::checkPNG(**f, n), "checkPNG");
  // A size that the file does not reach (it shrank after the listing) is no fault either.
  verdict(cvn::folder::detail::checkISO(**f, n + 4096, brand), "checkISO");
  verdict(cvn::folder::detail::checkJPEG(**f, n + 4096), "checkJPEG");
  verdict(cvn::folder::detail::checkPNG(**f, n + 4096), "checkPNG");
  return 0;
}
