// SPDX-License-Identifier: LicenseRef-proprietary
// Reading the arguments of a bound operation out of its JSON array, and
// turning a result back into JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/try.h"
#include "window/shell.h"

namespace cvn::window::detail {

using json::Json;

// Checks and unpacks the JSON array of arguments that a bound operation is called with. arity has
// to run first, since the readers index args without looking at its size; after it, text, yes,
// integer and texts each take one argument by its zero-based index. A mismatch comes back as
// ErrBadArguments, with a message that counts from one: index 0 is "argument 1". done covers the
// way back, from a Status to a JSON result.
inline Status arity(const Json& args, size_t n) {
  if (!args.is_array() || args.size() != n) {
    return Fail(Error(ErrBadArguments, "want " + std::to_string(n) + " arguments"));
  }
  return {};
}

inline Result<std::string> text(const Json& args, size_t i) {
  if (!args[i].is_string()) {
    return Fail(Error(ErrBadArguments, "argument " + std::to_string(i + 1) + " is not a text"));
  }
  return args[i].get<std::string>();
}

inline Result<bool> yes(const Json& args, size_t i) {
  if (!args[i].is_boolean()) {
    return Fail(Error(ErrBadArguments, "argument " + std::to_string(i + 1) + " is not yes/no"));
  }
  return args[i].get<bool>();
}

inline Result<int64_t> integer(const Json& args, size_t i) {
  // The JSON type decides, not the value: 3 passes, while 3.0 is parsed as floating point and
  // refused.
  if (!args[i].is_number_integer()) {
    return Fail(
        Error(ErrBadArguments, "argument " + std::to_string(i + 1) + " is not a whole number"));
  }
  return args[i].get<int64_t>();
}

inline Result<std::vector<std::string>> texts(const Json& args, size_t i) {
  std::vector<std::string> out;
  bool ok = args[i].is_array();
  // ok ends the loop at the first entry that is not a string, and the entries gathered so far are
  // dropped with the failure. An empty array passes as an empty list.
  for (size_t k = 0; ok && k < args[i].size(); k++) {
    ok = args[i][k].is_string();
    if (ok) out.push_back(args[i][k].get<std::string>());
  }
  if (!ok)
    return Fail(
        Error(ErrBadArguments, "argument " + std::to_string(i + 1) + " is not a list of texts"));
  return out;
}

inline Result<Json> done(Status s) {
  if (!s) return std::unexpected(s.error());
  // A default Json is null: the call succeeded and has nothing to hand back.
  return Json();
}

}  // namespace cvn::window::detail
