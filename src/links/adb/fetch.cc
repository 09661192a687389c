// SPDX-License-Identifier: LicenseRef-proprietary
// Fetching the platform-tools archive over HTTP(S), capped in size.
#include <curl/curl.h>

#include <mutex>
#include <optional>

#include "links/adb/wire.h"
#include "platform/platform.h"

namespace cvn::links::adb::detail {
namespace {

// Downloads one URL into an open file with libcurl. While curl_easy_perform runs, curl hands each
// piece of the body to onBody and each header line to onHeader, and both leave what they learn in
// a struct on fetch's stack. fetch turns that record into its result once the transfer is over.
// After a failure the file may hold part of a body or an error page; closing it is left to the
// caller.
struct Fetch {
  platform::File* file = nullptr;
  int64_t got = 0;
  bool tooLarge = false;
  std::optional<Error> writeErr;
  std::string statusLine;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  size_t len = size * n;
  f->got += static_cast<int64_t>(len);
  // The piece is counted before it is written, so a body of exactly downloadCap bytes passes and
  // the piece that crosses the cap is not written. Returning less than len makes curl abort the
  // transfer.
  if (f->got > downloadCap) {
    f->tooLarge = true;
    return 0;
  }
  if (auto ok = f->file->Write(std::string_view(data, len)); !ok) {
    f->writeErr = ok.error();
    return 0;
  }
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  std::string_view line(data, size * n);
  // The last status line wins (after a redirect).
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    f->statusLine = std::string(line);
  }
  return size * n;
}

}  // namespace

Status fetch(const std::string& url, platform::File& file) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return Fail("curl: cannot start");
  Fetch f{.file = &file, .got = 0, .tooLarge = false, .writeErr = std::nullopt, .statusLine = ""};
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 600L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &f);
  CURLcode rc = curl_easy_perform(c.get());
  long code = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
  // The order matters: a callback that stops the transfer leaves rc with only a general write
  // error, so the recorded causes are reported before it. Code 0 means no HTTP response came, and
  // rc then tells why.
  if (code != 0 && code != 200) return Fail(url + ": " + f.statusLine);
  if (f.tooLarge) return Fail("download too large");
  if (f.writeErr) return Fail(*f.writeErr);
  if (rc != CURLE_OK) return Fail(url + ": " + curl_easy_strerror(rc));
  return {};
}

}  // namespace cvn::links::adb::detail
