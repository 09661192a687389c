// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/error.h"

#include <cerrno>
#include <cstring>

#include "base/errno_table.h"

namespace cvn {

Error Error::Wrap(std::string_view context, Error cause) {
  // The text is copied out of the cause before the next line moves it away; swapping the two would
  // read a moved-from string.
  Error out(std::string(context) + ": " + cause.text_);
  out.cause_ = std::make_shared<const Error>(std::move(cause));
  return out;
}

Error Error::Mark(const Sentinel& kind, Error cause) {
  Error out(kind, cause.text_);
  // The cause keeps its own kind and number one link down, so Is() matches both the mark and the
  // original identity.
  out.cause_ = std::make_shared<const Error>(std::move(cause));
  return out;
}

Error Error::FromErrno(int number) {
  // Lower-case first letter, as every other text of ours reads.
  std::string text = std::strerror(number);
  // "No such file" becomes "no such file", while a text opening with two capitals, such as an
  // acronym, stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  Error out(std::move(text));
  out.sys_ = number;
  // Stays null for a number outside the table; sys_ still identifies the error then.
  out.kind_ = KindOfErrno(number);
  return out;
}

Error Error::FromErrno(int number, std::string text) {
  Error out = FromErrno(number);
  out.text_ = std::move(text);
  return out;
}

int Error::SysErrno() const {
  // The outermost nonzero number wins over those deeper in the chain.
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->sys_ != 0) return e->sys_;
  }
  return 0;
}

bool Is(const Error& err, const Sentinel& kind) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() == &kind) return true;
  }
  return false;
}

bool IsErrno(const Error& err, int number) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    // Passing 0 matches any link without a system number, since sys_ defaults to 0.
    if (e->Sys() == number) return true;
  }
  return false;
}

}  // namespace cvn
