// SPDX-License-Identifier: LicenseRef-proprietary
// Starting the adb server, and fetching Google's platform-tools when there
// is no adb on this computer.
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

// Gets an adb server running. Start is content with a server that already answers, else it looks
// for an adb program and runs it. Setup adds a download when there is no program: the archive goes
// to a temporary file in home, is unpacked into a temporary folder beside it, and replaces the
// tools folder only once an adb is found in it. Every path taken from the archive is checked
// before anything is written under it, and the two caps bound the download and each unpacked file.
int64_t downloadCap = 200LL << 20;
int64_t entryCap = 200LL << 20;

// Tells two failures apart: the program could not be run, or it ran and exited with a code other
// than 0. In the second case its output, trimmed of surrounding white space, becomes the message.
std::function<Status(const std::string&)> startServer = [](const std::string& adb) -> Status {
  auto ran = platform::RunProgram(adb, {"start-server"});
  if (!ran) return Fail("adb start-server: " + ran.error().Text() + ": ");
  if (ran->Code != 0) {
    std::string out = ran->Output;
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
      out.pop_back();
    size_t a = out.find_first_not_of(" \t\r\n");
    out = a == std::string::npos ? "" : out.substr(a);
    return Fail("adb start-server: exit status " + std::to_string(ran->Code) + ": " + out);
  }
  return {};
};

namespace {

// Google's archive for this system ("linux", "windows").
std::string defaultURL() {
  return std::string("https://dl.google.com/android/repository/platform-tools-latest-") +
         platform::kOS + ".zip";
}

// The tool's file name on this system: "adb", or "adb.exe" on Windows.
std::string adbName() {
  return std::string("adb") + platform::kExeSuffix;
}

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

// The IPv6 address is compared with its brackets because hostOf keeps them.
bool loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// A name Windows takes for a device wherever it stands ("con", "NUL.txt",
// "com1 "), whatever follows its first dot.
bool deviceName(const std::string& part) {
  // "com1 .txt" gives "com1 ", then "com1", then "COM1", which matches. "com10" has five
  // characters and passes.
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  for (auto& c : stem)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// A name that stays inside the folder it is unpacked into, on every system:
// no climb, no root, no drive or stream (":"), no device name.
bool localPath(const std::string& name) {
  // The length 3 is needed: without it the string would end before the zero byte and that byte
  // would not be searched for.
  if (name.empty() || name.starts_with("/") ||
      name.find_first_of(std::string("\\:\0", 3)) != std::string::npos) {
    return false;
  }
  for (const auto& part : path::Split(name)) {
    if (part == ".." || deviceName(part)) return false;
  }
  return true;
}

Status unpackEntry(zip_t* z, zip_uint64_t i, const std::string& target, mode_t perm) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> zf(zip_fopen_index(z, i, 0), zip_fclose);
  if (!zf) return Fail("unzip " + target + ": " + zip_strerror(z));
  // unzip skips the archive's folder entries, so each file makes its own parent folders.
  TRY(platform::MkdirAll(path::Dir(target), 0755));
  auto out = TRY(platform::CreateFile(target, perm));
  // Sets the mode outright, since a umask can take bits away when a file is created.
  TRY(platform::Chmod(target, perm));
  std::vector<char> buf(256 << 10);
  int64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) return Fail("unzip " + target + ": " + zip_file_strerror(zf.get()));
    if (n == 0) break;
    total += n;
    // Counts the bytes really unpacked, not the size the archive declares, and stops before
    // writing the piece that goes over.
    if (total > entryCap) return Fail("unzip " + target + ": larger than the zip says a tool is");
    TRY(out->Write(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
  return out->Close();
}

}  // namespace

std::string toolsURL() {
  auto v = platform::Getenv("CVN_TOOLS_URL");
  return v && !v->empty() ? *v : defaultURL();
}

Status unzip(const std::string& zipPath, const std::string& folder) {
  // The archive is read through the platform layer, like every file of ours,
  // and handed to the zip reader from memory (a few tens of megabytes).
  auto bytes = TRY(platform::ReadFile(zipPath));
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer, and it makes no copy either. bytes must therefore
  // outlive the archive, which holds because z is declared later and destroyed first.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* opened = src != nullptr ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (opened == nullptr) {
    // An opened archive owns its source; after a failed open it is still ours to free.
    if (src != nullptr) zip_source_free(src);
    // Copied before zip_error_fini, which may free the text.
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
    // One bad name fails the whole unpacking. Files already written stay in folder, and download
    // removes them with its temporary folder.
    if (!localPath(rest)) return Fail("bad path in zip: " + Quote(name));
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    mode_t perm = 0644;
    if (zip_file_get_external_attributes(z.get(), i, 0, &opsys, &attrs) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Unix archivers keep the file mode in the upper 16 bits. 0x81ED0000 gives 0x81ED, octal
      // 100755: a regular file with mode 0755. An entry with no type bits is taken as a regular
      // file. The mask drops setuid, setgid and sticky, and 0600 keeps the file readable and
      // writable for its owner, so 0444 becomes 0644.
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
  struct Cleanup {
    std::string path;
    bool folder;
    ~Cleanup() {
      if (!path.empty()) (void)platform::RemoveAll(path);
    }
  } zipGone{zipName, false};
  TRY(fetch(url, *zipFile));
  // Closed before unzip reads the file back by name, so a failure on closing is reported here.
  TRY(zipFile->Close());
  // Made inside home, next to its final place, so that the rename below need not cross file
  // systems.
  std::string tmp = TRY(platform::MakeTempDir(home, "platform-tools-new-"));
  Cleanup tmpGone{tmp, true};
  TRY(platform::Chmod(tmp, 0755));
  TRY(unzip(zipName, tmp));
  // Checked before the old tools are removed, so an archive without adb leaves them in place.
  auto adb = platform::Stat(tmp + "/" + adbName());
  if (!adb || !adb->Regular) return Fail("the zip holds no adb");
  std::string tools = ToolsFolder(home);
  // A folder cannot be renamed onto one that has contents, so the old one goes first.
  TRY(platform::RemoveAll(tools));
  TRY(platform::Rename(tmp, tools));
  // The folder now has its final name; an empty path tells the cleanup to do nothing.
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
  std::string adb = ToolsFolder(home) + "/" + detail::adbName();
  // The tools in home win over an adb on PATH.
  if (!platform::Executable(adb)) adb = platform::LookPath(detail::adbName());
  if (adb.empty()) return Fail(ErrNoPlatformTools);
  return detail::startServer(adb);
}

Status Setup(const std::string& home) {
  static std::mutex one;
  // A second caller waits here through the whole download, and its own Start then finds the server
  // or the tools.
  std::lock_guard lock(one);
  auto started = Start(home);
  // Only a missing program leads to a download. An adb that is there but fails to start is
  // reported as it is.
  if (started || !Is(started.error(), ErrNoPlatformTools)) return started;
  if (auto ok = detail::download(home); !ok) {
    return Wrapf("download platform-tools", std::move(ok).error());
  }
  return Start(home);
}

}  // namespace cvn::links::adb
