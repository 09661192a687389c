// SPDX-License-Identifier: LicenseRef-proprietary
// The iPhone link's own parts: the AFC client on the stream that the
// house-arrest service hands over, and the link's Transport on top of it.
// Nothing here is for other packages; the tests and the fuzz target reach in.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "protocol/transport.h"

namespace cvn::links::iphone::detail {

// Bulk data moves in requests of at most this many bytes, behind buffers of this size.
inline constexpr size_t kPiece = 1 << 20;
// Limits of an answer: its header data and its payload.
inline constexpr uint64_t kMaxThisLength = 1 << 20;
inline constexpr uint64_t kMaxPayload = 64 << 20;
inline constexpr size_t kHeaderSize = 40;

// Operation codes.
enum op : uint64_t {
  opStatus = 1,
  opData = 2,
  opReadDir = 3,
  opRemovePath = 8,
  opMakeDir = 9,
  opFileInfo = 10,
  opFileOpen = 13,
  opFileOpenResult = 14,
  opFileRead = 15,
  opFileWrite = 16,
  opFileClose = 20,
  opRenamePath = 24,
  opRemoveAll = 34,
};

// Open modes.
inline constexpr uint64_t kReadOnly = 1;
inline constexpr uint64_t kWriteTruncate = 3;

// Status codes with a meaning of their own.
inline constexpr uint64_t kNotFound = 8;
inline constexpr uint64_t kExists = 16;
inline constexpr uint64_t kNoSpace = 18;

// The byte stream under the client: the house-arrest connection, or a test's.
class conn {
 public:
  virtual ~conn() = default;
  // Some bytes, at most buf.size(); 0 when the stream ended.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // All of data.
  virtual Status Write(std::string_view data) = 0;
  virtual void Close() = 0;
  // True when a read waits for all it asks (the library's TLS receive does,
  // and drops what came when time runs out): readers then ask only for the
  // bytes they know are coming.
  virtual bool WholeReads() const { return false; }
};

// A stream read through a small buffer, so that an answer's header and
// header data usually come in one receive; large reads go straight through.
class bufferedConn : public conn {
 public:
  explicit bufferedConn(std::unique_ptr<conn> c) : c_(std::move(c)) {}
  Result<size_t> Read(std::span<char> buf) override;
  Status Write(std::string_view data) override { return c_->Write(data); }
  void Close() override { c_->Close(); }
  bool WholeReads() const override { return c_->WholeReads(); }

 private:
  static constexpr size_t kInbox = 64 << 10;
  std::unique_ptr<conn> c_;
  std::string in_;
  size_t pos_ = 0;
};

struct packet {
  uint64_t op = 0;
  std::string headerData;
  std::string payload;
  // The payload's length when it went straight into the caller's buffer instead.
  std::optional<size_t> placed;
};

// The fields of a 40-byte header, checked: the magic, this length within
// 40..1 MiB, entire length not below this length, payload within 64 MiB.
struct header {
  uint64_t entire = 0, thisLength = 0, num = 0, op = 0;
};
Result<header> parseHeader(std::span<const char, kHeaderSize> bytes);
// One answer: exactly the header, the header data and the payload. A
// payload that fits into is read there (file data without a copy).
Result<packet> readPacket(conn& c, std::span<char> into = {});
// The request's header and header data, as one write.
std::string requestHead(uint64_t num, uint64_t op, std::string_view headerData, size_t payloadSize);

// A status code as an error: every one matches ErrPhoneAnswered; 8 also
// ErrNotFound, 16 also ErrExists.
Error afcError(uint64_t code);

// The AFC client over one connection. One request and its answer run under
// mu_, so several tasks may share it; after a broken stream every request
// fails at once with the same error.
class afc {
 public:
  explicit afc(std::unique_ptr<conn> c) : conn_(std::make_unique<bufferedConn>(std::move(c))) {}
  ~afc();
  afc(const afc&) = delete;
  afc& operator=(const afc&) = delete;

  // One request and its answer. A status answer gives its error; other answers are returned.
  Result<packet> call(uint64_t op, std::string_view headerData, std::string_view payload = {},
                      std::span<char> into = {});
  // An operation on paths whose answer is a status only.
  Status doPaths(uint64_t op, std::initializer_list<std::string_view> paths);
  Result<std::vector<std::string>> readDir(const std::string& path);
  struct info {
    bool dir = false;
    int64_t size = 0;
  };
  Result<info> stat(const std::string& path);
  Result<uint64_t> open(const std::string& path, uint64_t mode);
  // Reads into buf: at most one request of min(buf.size(), 1 MiB); 0 at the end.
  Result<size_t> read(uint64_t fd, std::span<char> buf);
  // Writes data in requests of at most 1 MiB; sent holds the bytes of the
  // pieces that went through before a failure.
  Status write(uint64_t fd, std::string_view data, size_t& sent);
  Status close(uint64_t fd);
  // Closes the connection; later requests fail.
  void shut();

 private:
  std::mutex mu_;
  std::unique_ptr<conn> conn_;
  uint64_t num_ = 0;
  std::optional<Error> dead_;
};

// The link's Transport: the client and the container's "/Documents".
class Transport : public protocol::Transport {
 public:
  // keep: what the link holds on to while it is open (the lockdown session
  // that started its service, for the next links to the same phone).
  explicit Transport(std::unique_ptr<conn> c, std::shared_ptr<void> keep = nullptr)
      : c_(std::make_shared<afc>(std::move(c))), keep_(std::move(keep)) {}

  Result<std::unique_ptr<Writer>> Create(const std::string& path) override;
  Result<std::vector<protocol::Entry>> List(const std::string& path) override;
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override;
  Status RemoveAll(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  // The engine may open the same iPhone again for each task that writes.
  protocol::Abilities Can() const override { return {.Links = 15, .KernelCopy = false}; }
  Status Close() override;

 private:
  Status mkdirAll(const std::string& dir);

  std::shared_ptr<afc> c_;
  std::shared_ptr<void> keep_;
  std::string root_ = "/Documents";
};

// The phone path of a link path: cleaned and joined to root; paths that climb
// above it, absolute paths and paths with a NUL are refused.
Result<std::string> abs(const std::string& root, const std::string& path);

}  // namespace cvn::links::iphone::detail
