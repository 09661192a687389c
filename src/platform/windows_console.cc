// SPDX-License-Identifier: LicenseRef-proprietary
// The command line and the console on Windows.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstring>
#include <iostream>
#include <streambuf>

#include "platform/console.h"
#include "platform/windows_text.h"

namespace cvn::platform {
namespace {

// A stream buffer over a standard handle: on a console, the text goes out as
// UTF-16 through WriteConsoleW (a code point split between two writes waits
// for its end); elsewhere the bytes go out as they are.
class consoleBuf : public std::streambuf {
 public:
  explicit consoleBuf(DWORD which) : h_(GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = h_ != nullptr && h_ != INVALID_HANDLE_VALUE && GetConsoleMode(h_, &mode);
    setp(buf_, buf_ + sizeof buf_);
  }
  ~consoleBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (flush() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return flush(); }

 private:
  int flush() {
    size_t n = static_cast<size_t>(pptr() - pbase());
    if (n == 0) return 0;
    size_t whole = n;
    if (console_) whole = completeUpTo(n);
    bool ok = write(std::string_view(pbase(), whole));
    // Keep the start of an unfinished code point for the next write.
    size_t rest = n - whole;
    std::memmove(buf_, pbase() + whole, rest);
    setp(buf_, buf_ + sizeof buf_);
    pbump(static_cast<int>(rest));
    return ok ? 0 : -1;
  }
  // The length of the longest prefix of the buffer that ends on a whole code point.
  size_t completeUpTo(size_t n) const {
    size_t back = 0;
    while (back < n && back < 4) {
      unsigned char c = static_cast<unsigned char>(pbase()[n - 1 - back]);
      if ((c & 0xC0) != 0x80) {
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back + 1 ? n - 1 - back : n;
      }
      ++back;
    }
    return n;
  }
  bool write(std::string_view text) {
    if (text.empty() || h_ == nullptr || h_ == INVALID_HANDLE_VALUE) return true;
    if (console_) {
      std::wstring w = win::Wide(text);
      DWORD done = 0;
      return WriteConsoleW(h_, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
    }
    while (!text.empty()) {
      DWORD done = 0;
      if (!WriteFile(h_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr)) {
        return false;
      }
      text.remove_prefix(done);
    }
    return true;
  }

  HANDLE h_;
  bool console_ = false;
  char buf_[8192];
};

}  // namespace

std::vector<std::string> Arguments(int, char**) {
  int n = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i)
    out.push_back(win::Narrow(words[i]));
  LocalFree(words);
  return out;
}

void UseUTF8Console() {
  // Never freed: the streams flush into them at exit, after static objects are gone.
  static auto* out = new consoleBuf(STD_OUTPUT_HANDLE);
  static auto* err = new consoleBuf(STD_ERROR_HANDLE);
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
}

}  // namespace cvn::platform
