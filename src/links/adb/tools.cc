// SPDX-License-Identifier: LicenseRef-proprietary
// Starting the adb server, and fetching Google's platform-tools when there
// is no adb on this computer.
#include <curl/curl.h>
#include <sys/stat.h>
#include <zip.h>

#include <mutex>

#include "base/path.h"
#include "base/quote.h"
#include "base/try.h"
#include "links/adb/adb.h"
#include "links/adb/wire.h"
#include "platform/net.h"
#include "platform/platform.h"

namespace cvn::links::adb {
namespace detail {

// Brings up the local adb server, with an adb found on this computer or, failing that, with one
// downloaded into the given home folder. Setup calls Start; an ErrNoPlatformTools from it leads to
// download, which fetches a zip into a temporary file, unpacks it into a temporary folder and
// renames that into place, after which Start runs again. During the transfer curl calls onBody and
// onHeader, which report to fetch through one shared Fetch. The two caps bound what the transfer
// and the archive may write to disk.
int64_t downloadCap = 200LL << 20;
// Applies to the unpacked bytes of one entry, not to their sum: 200 << 20 is 209,715,200 bytes.
int64_t entryCap = 200LL << 20;

std::function<Status(const std::string&)> startServer = [](const std::string& adb) -> Status {
  auto ran = platform::RunProgram(adb, {"start-server"});
  if (!ran) return Fail("adb start-server: " + ran.error().Text() + ": ");
  if (ran->Code != 0) {
    std::string out = ran->Output;
    // isspace is undefined for negative values, hence the cast. Blank output ends up empty here,
    // so the search below answers npos, which must not reach substr.
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
      out.pop_back();
    size_t a = out.find_first_not_of(" \t\r\n");
    out = a == std::string::npos ? "" : out.substr(a);
    return Fail("adb start-server: exit status " + std::to_string(ran->Code) + ": " + out);
  }
  return {};
};

namespace {

constexpr const char* kDefaultURL =
    "https://dl.google.com/android/repository/platform-tools-latest-linux.zip";

}  // namespace

std::string hostOf(const std::string& url) {
  size_t s = url.find("://");
  if (s == std::string::npos) return "";
  std::string rest = url.substr(s + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.starts_with("[")) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

namespace {

bool loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

struct Fetch {
  platform::File* file = nullptr;
  int64_t got = 0;
  bool tooLarge = false;
  std::optional<Error> writeErr;
  std::string statusLine;
};

// Returning anything but len makes curl stop, so the reason is stored in Fetch before the 0. Bytes
// are counted before they are written, so the chunk that crosses downloadCap does not reach the
// file.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  size_t len = size * n;
  f->got += static_cast<int64_t>(len);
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

// GET url into file.
Status fetch(const std::string& url, platform::File& file) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return Fail("curl: cannot start");
  Fetch f{.file = &file, .got = 0, .tooLarge = false, .writeErr = std::nullopt, .statusLine = ""};
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  // Redirects are followed to https alone, even when the first address was plain http.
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
  // The order decides the message. For curl a 404 page is a successful transfer, so the status
  // comes first; code 0 means that no answer came and falls through to rc. A stop by onBody shows
  // in rc as a mere write error, so tooLarge and writeErr are looked at before it.
  if (code != 0 && code != 200) return Fail(url + ": " + f.statusLine);
  if (f.tooLarge) return Fail("download too large");
  if (f.writeErr) return Fail(*f.writeErr);
  if (rc != CURLE_OK) return Fail(url + ": " + curl_easy_strerror(rc));
  return {};
}

// A name that stays inside the folder it is unpacked into.
bool localPath(const std::string& name) {
  if (name.empty() || name.starts_with("/") || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  // Whole parts are compared: a..b passes, while a/../b is refused although it would end inside.
  for (const auto& part : path::Split(name)) {
    if (part == "..") return false;
  }
  return true;
}

Status unpackEntry(zip_t* z, zip_uint64_t i, const std::string& target, mode_t perm) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> zf(zip_fopen_index(z, i, 0), zip_fclose);
  if (!zf) return Fail("unzip " + target + ": " + zip_strerror(z));
  TRY(platform::MkdirAll(path::Dir(target), 0755));
  auto out = TRY(platform::CreateFile(target, perm));
  TRY(platform::Chmod(target, perm));
  std::vector<char> buf(256 << 10);
  int64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) return Fail("unzip " + target + ": " + zip_file_strerror(zf.get()));
    if (n == 0) break;
    // Counts the bytes that really come out, whatever size the archive states, and does so before
    // writing, so at most entryCap bytes land in the file.
    total += n;
    if (total > entryCap) return Fail("unzip " + target + ": larger than the zip says a tool is");
    TRY(out->Write(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
  return out->Close();
}

}  // namespace

std::string toolsURL() {
  auto v = platform::Getenv("CVN_TOOLS_URL");
  return v && !v->empty() ? *v : kDefaultURL;
}

Status unzip(const std::string& zipPath, const std::string& folder) {
  // The archive is read through the platform layer, like every file of ours,
  // and handed to the zip reader from memory (a few tens of megabytes).
  auto bytes = TRY(platform::ReadFile(zipPath));
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer, so bytes must outlive the archive: it is declared
  // before z and therefore destroyed after it.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* opened = src != nullptr ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (opened == nullptr) {
    // Only a successful open takes over src; after a failed one it still belongs to this function.
    if (src != nullptr) zip_source_free(src);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return Fail("open zip: " + text);
  }
  zip_error_fini(&ze);
  std::unique_ptr<zip_t, void (*)(zip_t*)> z(opened, zip_discard);
  const std::string prefix = "platform-tools/";
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t k = 0; k < count; k++) {
    auto i = static_cast<zip_uint64_t>(k);
    const char* raw = zip_get_name(z.get(), i, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return Fail("unzip: " + std::string(zip_strerror(z.get())));
    std::string name = raw;
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    std::string rest = name.substr(prefix.size());
    if (rest.ends_with("/")) continue;  // a folder entry
    if (!localPath(rest)) return Fail("bad path in zip: " + Quote(name));
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    mode_t perm = 0644;
    if (zip_file_get_external_attributes(z.get(), i, 0, &opsys, &attrs) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Unix archives keep the file mode in the upper 16 bits: 0x81ED0000 gives octal 100755, a
      // regular file with 0755. A mode without type bits is taken as a file. The 0777 mask drops
      // setuid and the like, and 0600 keeps the owner able to read and write, so 0444 becomes
      // 0644.
      mode_t mode = attrs >> 16;
      if ((mode & S_IFMT) != 0 && !S_ISREG(mode)) continue;  // links, devices, pipes, sockets
      perm = (mode & 0777) | 0600;
    }
    TRY(unpackEntry(z.get(), i, folder + "/" + rest, perm));
  }
  return {};
}

Status download(const std::string& home) {
  std::string url = toolsURL();
  if (!url.starts_with("https://") && !(url.starts_with("http://") && loopback(hostOf(url)))) {
    return Fail("plain http only for loopback addresses: " + url);
  }
  TRY(platform::MkdirAll(home, 0755));
  auto zipFile = TRY(platform::CreateTemp(home, "platform-tools-", ".zip"));
  const std::string zipName = zipFile->Path();
  // Removes its path on every way out, including the early returns inside TRY; an empty path
  // disarms it.
  struct Cleanup {
    std::string path;
    bool folder;
    ~Cleanup() {
      if (!path.empty()) (void)platform::RemoveAll(path);
    }
  } zipGone{zipName, false};
  TRY(fetch(url, *zipFile));
  // Must come before unzip, which reads the file again by its name.
  TRY(zipFile->Close());
  std::string tmp = TRY(platform::MakeTempDir(home, "platform-tools-new-"));
  Cleanup tmpGone{tmp, true};
  TRY(platform::Chmod(tmp, 0755));
  TRY(unzip(zipName, tmp));
  auto adb = platform::Stat(tmp + "/adb");
  if (!adb || !adb->Regular) return Fail("the zip holds no adb");
  std::string tools = ToolsFolder(home);
  // A rename does not replace a folder that has content, so the old tools go first, and not before
  // the new ones proved to hold adb.
  TRY(platform::RemoveAll(tools));
  TRY(platform::Rename(tmp, tools));
  tmpGone.path.clear();
  return {};
}

}  // namespace detail

std::string ToolsFolder(const std::string& home) {
  return home + "/platform-tools";
}

std::string DownloadHost() {
  return detail::hostOf(detail::toolsURL());
}

Status Start(const std::string& home) {
  if (auto w = detail::dial(); w) return {};
  std::string adb = ToolsFolder(home) + "/adb";
  // The downloaded copy is preferred to one on the PATH.
  if (!platform::Executable(adb)) adb = platform::LookPath("adb");
  if (adb.empty()) return Fail(ErrNoPlatformTools);
  return detail::startServer(adb);
}

Status Setup(const std::string& home) {
  static std::mutex one;
  // Held through the download, so a second caller waits and then finds the server running or adb
  // in place instead of fetching it again.
  std::lock_guard lock(one);
  auto started = Start(home);
  if (started || !Is(started.error(), ErrNoPlatformTools)) return started;
  if (auto ok = detail::download(home); !ok) {
    return Wrapf("download platform-tools", std::move(ok).error());
  }
  return Start(home);
}

}  // namespace cvn::links::adb
