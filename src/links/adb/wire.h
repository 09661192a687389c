// SPDX-License-Identifier: LicenseRef-proprietary
// The adb host protocol and the sync service's records, inside the link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/device.h"
#include "protocol/transport.h"

namespace cvn::platform {
class File;
}

namespace cvn::links::adb::detail {

// A stream that ended inside a record or a file.
inline constexpr Sentinel ErrUnexpectedEOF{"unexpected EOF"};

// How long any read or write may stall before the operation fails.
extern std::chrono::milliseconds idleTimeout;
// How long a refused write's text is waited for.
extern std::chrono::milliseconds statusTimeout;

// A connection to the adb server (or, in tests, bytes in memory).
class Wire {
 public:
  virtual ~Wire() = default;
  // Up to buf.size() bytes within the idle time; 0 at the end.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // As Read, with a deadline of its own instead of the idle one.
  virtual Result<size_t> ReadWithin(std::span<char> buf, std::chrono::milliseconds timeout) = 0;
  // a, then b, each wait for room within the idle time.
  virtual Status Write(std::string_view a, std::string_view b = {}) = 0;
};

// Fills buf; an end before that is ErrUnexpectedEOF.
Status readFull(Wire& w, std::span<char> buf);
Status readFullWithin(Wire& w, std::span<char> buf, std::chrono::milliseconds timeout);

// The server's port: ANDROID_ADB_SERVER_PORT, else 5037.
int serverPort();
// A connection to the server within 2 seconds; failures match ErrNoAdbServer.
Result<std::unique_ptr<Wire>> dial();
// Sends one host request and reads its answer: OKAY, or FAIL with its text.
Status request(Wire& w, std::string_view payload);
// Four hexadecimal digits of length, then that many bytes.
Result<std::string> readHexText(Wire& w);
// A connection switched to the phone and to one of its services.
Result<std::unique_ptr<Wire>> device(const std::string& serial, const std::string& service);

// A sync request: id, 32-bit little-endian length, argument.
std::string syncRequest(std::string_view id, std::string_view arg);

// The fields of a v2 stat or directory record that the link uses.
struct Stat {
  uint32_t err = 0;
  uint32_t mode = 0;
  int64_t size = 0;
  bool dir() const { return (mode & 0xF000) == 0x4000; }
};
inline constexpr size_t kStatSize = 72;
inline constexpr size_t kDentSize = 76;
// The fields of a 72-byte STA2 record (or the first 72 bytes of a DNT2 one).
Stat parseStat(const char* record);
uint32_t le32(const char* p);

// Reads LIS2 records up to DONE. path is the caller's, for messages.
Result<std::vector<protocol::Entry>> readListing(Wire& w, const std::string& path);

// One line of "host:devices-l": serial, state word, model ("" when none).
struct Listed {
  std::string serial, state, model;
};
std::vector<Listed> parseDevices(std::string_view text);

// The phone's answer to a shell command ending in "&& echo CVN_OK":
// success only when nothing but that came back.
Status shellAnswer(std::string text);
// Runs command on the phone through "shell:"; success only when it printed nothing.
Status shell(const std::string& serial, const std::string& command);
// A path in single quotes, each quote inside written '\''.
std::string shellQuote(std::string_view path);
// A link path as the full phone path under the export folder.
Result<std::string> full(const std::string& path);

// A file being received: the RECV chunks of one connection.
class FileReader : public Reader {
 public:
  explicit FileReader(std::unique_ptr<Wire> w) : w_(std::move(w)), buf_(128 << 10) {}
  Result<size_t> Read(std::span<char> buf) override;
  Status Close() override;

 private:
  std::unique_ptr<Wire> w_;
  std::vector<char> buf_;  // unparsed bytes from the connection
  size_t pos_ = 0, end_ = 0;
  uint32_t left_ = 0;  // bytes left in the current DATA chunk
  bool done_ = false;
  // Takes n bytes, from the buffer or the connection.
  Status take(char* dst, size_t n);
  Result<size_t> fill();
};

// A file being sent: DATA chunks of up to 65,536 bytes, then DONE.
class FileWriter : public Writer {
 public:
  FileWriter(std::unique_ptr<Wire> w, std::string name);
  Status Write(std::string_view data) override;
  Status Close() override;

 private:
  Status flush();
  // The phone's refusal text read back after a failure, else the failure.
  Error status(Error failure);

  std::unique_ptr<Wire> w_;
  std::string name_;
  std::string buf_;  // 8 header bytes, then the chunk's data
  std::optional<Error> err_;
  bool closed_ = false;
};

// Unpacks the "platform-tools/" part of a zip file into folder with every
// safety rule: no climbing out, no backslashes, regular files only.
Status unzip(const std::string& zip, const std::string& folder);
// Downloads and unpacks the tools into home/platform-tools.
Status download(const std::string& home);
// The address of the tools: CVN_TOOLS_URL, else Google's Linux zip.
std::string toolsURL();
// GET url (redirects only to https) into file; a status other than 200 is a
// failure, as is a body over downloadCap.
Status fetch(const std::string& url, platform::File& file);
// The host of an http(s) address.
std::string hostOf(const std::string& url);
// The largest download and the largest file in it (tests make them small).
extern int64_t downloadCap;
extern int64_t entryCap;
// Runs "<adb> start-server" (tests replace it).
extern std::function<Status(const std::string& adb)> startServer;

}  // namespace cvn::links::adb::detail
