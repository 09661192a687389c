// SPDX-License-Identifier: LicenseRef-proprietary
// Case folding and NFC on Windows through the system's own tables (NLS):
// lower case with linguistic casing in the invariant locale, as ICU's simple
// folding on Linux. No ICU is shipped with the Windows programs.
#include <windows.h>

#include <cerrno>

#include "base/fold.h"
#include "base/utf8.h"

namespace cvn {
namespace {

std::wstring wide(std::string_view text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// A run of valid UTF-8, folded.
void appendFolded(std::string& out, std::string_view run) {
  if (run.empty()) return;
  std::wstring w = wide(run);
  std::wstring up(w.size(), L'\0');
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING, w.data(),
                        static_cast<int>(w.size()), up.data(), static_cast<int>(up.size()), nullptr,
                        nullptr, 0);
  if (n <= 0) {
    out.append(run);
    return;
  }
  int bytes = WideCharToMultiByte(CP_UTF8, 0, up.data(), n, nullptr, 0, nullptr, nullptr);
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, up.data(), n, out.data() + at, bytes, nullptr, nullptr);
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0, i = 0;
  while (i < text.size()) {
    auto [rune, width] = DecodeRune(text.substr(i));
    if (rune >= 0) {
      i += width;
      continue;
    }
    // Invalid bytes stay as they are.
    appendFolded(out, text.substr(start, i - start));
    out += text[i];
    start = ++i;
  }
  appendFolded(out, text.substr(start));
  return out;
}

std::string LettersAndDigitsLowered(std::string_view text) {
  // Invalid bytes become U+FFFD, which is neither, and are left out; so are
  // the characters beyond the first plane (surrogate halves).
  std::wstring w = wide(text);
  std::wstring kept;
  for (wchar_t c : w) {
    WORD type = 0;
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (GetStringTypeW(CT_CTYPE1, &c, 1, &type) && (type & (C1_ALPHA | C1_DIGIT)) != 0) kept += c;
  }
  if (kept.empty()) return "";
  int bytes = WideCharToMultiByte(CP_UTF8, 0, kept.data(), static_cast<int>(kept.size()), nullptr,
                                  0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, kept.data(), static_cast<int>(kept.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  std::string out;
  appendFolded(out, utf8);
  return out;
}

Result<std::string> NormalizeNFC(std::string_view text) {
  if (text.empty()) return std::string();
  // Invalid bytes become U+FFFD here, as ICU makes them on Linux.
  std::wstring w = wide(text);
  // The first guess is usually right; the system says when more room is needed.
  int room = NormalizeString(NormalizationC, w.data(), static_cast<int>(w.size()), nullptr, 0);
  for (int tries = 0; tries < 4 && room > 0; tries++) {
    std::wstring out(static_cast<size_t>(room), L'\0');
    int n = NormalizeString(NormalizationC, w.data(), static_cast<int>(w.size()), out.data(), room);
    if (n > 0) {
      int bytes = WideCharToMultiByte(CP_UTF8, 0, out.data(), n, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, out.data(), n, utf8.data(), bytes, nullptr, nullptr);
      return utf8;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    room = -n;
  }
  return Fail(Error::Wrap("normalise", Error::FromErrno(EILSEQ)));
}

}  // namespace cvn
