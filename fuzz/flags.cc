// SPDX-License-Identifier: LicenseRef-proprietary
// The command line's flag reader: the input is the words, split at zero bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "scratch.h"

namespace {

using cvn::fuzz::Broken;

std::vector<std::string> words(const uint8_t* data, size_t size) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      out.emplace_back();
    } else {
      out.back() += static_cast<char>(data[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto given = words(data, size);
  const auto read = cvn::cli::detail::parse(given);
  // The words that are not flags come out in their order, each one of the given words.
  size_t at = 0;
  for (const auto& arg : read.o.args) {
    while (at < given.size() && given[at] != arg)
      at++;
    if (at == given.size()) Broken("an argument that was not given, or out of order");
    at++;
  }
  if (read.o.args.size() > given.size()) Broken("more arguments than words");
  if (read.err && read.err->Text().empty()) Broken("an error without a text");
  return 0;
}
