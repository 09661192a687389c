// SPDX-License-Identifier: LicenseRef-proprietary
// The AFC client: packets, the status-code table and the file operations.
#include "links/iphone/afc.h"

#include <cstring>

#include "base/try.h"

namespace cvn::links::iphone::detail {
namespace {

// Performs file operations on an iPhone by exchanging AFC packets over one connection. The
// operations pack their numbers and paths into header data and go through call, which sends a head
// built by requestHead and takes the reply from readPacket. A mutex keeps exchanges apart, so a
// reply is read before the next request goes out. A failed exchange or shut sets dead_, after
// which call refuses with that error, while a status code from the phone fails just the one
// operation.
constexpr char kMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};

uint64_t le64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--)
    v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; i++)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

Error badHeader() {
  return Error("AFC: bad packet header");
}

Status readFull(conn& c, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    auto got = c.Read(std::span<char>(buf + done, n - done));
    if (!got) return Fail(std::move(got).error());
    if (*got == 0) return Fail("the stream ended");
    done += *got;
  }
  return {};
}

// Exactly n bytes into out, which grows as they come (doubling from 64
// KiB): a header announcing megabytes that never arrive costs only what
// did arrive, not an allocation of the whole announcement.
Status readGrowing(conn& c, std::string& out, size_t n) {
  out.clear();
  while (out.size() < n) {
    const size_t at = out.size();
    // Grows by what has already arrived, but at least 64 KiB and never past n. For 200 KiB the
    // steps are 64, 64 and 72 KiB.
    const size_t step = std::min(n - at, std::max<size_t>(at, 64 << 10));
    out.resize(at + step);
    TRY(readFull(c, out.data() + at, step));
  }
  return {};
}

// Each path is closed by a NUL, the last one too, so "a" and "b" become four bytes.
std::string pathsData(std::initializer_list<std::string_view> paths) {
  std::string out;
  for (auto p : paths) {
    out += p;
    out.push_back('\0');
  }
  return out;
}

// The NUL-separated parts of data, empty ones dropped.
std::vector<std::string> splitNul(const std::string& data) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    if (end > start) out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Serves small reads from in_, refilled with up to kInbox bytes at a time, so a header does not
// cost a read of its own. Bytes from pos_ to the end of in_ are still unread; the connection is
// touched only when there are none, which keeps the order of the stream. Large reads then bypass
// the buffer and save a copy.
Result<size_t> bufferedConn::Read(std::span<char> buf) {
  if (pos_ == in_.size()) {
    if (buf.size() >= kInbox || c_->WholeReads()) return c_->Read(buf);
    in_.resize(kInbox);
    auto n = c_->Read(in_);
    if (!n) {
      // The resize above filled in_ with zeros; without the clear, the next call would serve them
      // as data.
      in_.clear();
      pos_ = 0;
      return n;
    }
    in_.resize(*n);
    pos_ = 0;
    if (*n == 0) return size_t{0};
  }
  size_t n = std::min(buf.size(), in_.size() - pos_);
  std::memcpy(buf.data(), in_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<header> parseHeader(std::span<const char, kHeaderSize> bytes) {
  if (std::memcmp(bytes.data(), kMagic, 8) != 0) return Fail(badHeader());
  header h;
  h.entire = le64(bytes.data() + 8);
  h.thisLength = le64(bytes.data() + 16);
  h.num = le64(bytes.data() + 24);
  h.op = le64(bytes.data() + 32);
  // entire is compared with thisLength before the subtraction, because the values are unsigned and
  // a smaller entire would wrap to a huge payload length.
  if (h.thisLength < kHeaderSize || h.thisLength > kMaxThisLength || h.entire < h.thisLength ||
      h.entire - h.thisLength > kMaxPayload) {
    return Fail(badHeader());
  }
  return h;
}

Result<packet> readPacket(conn& c, std::span<char> into) {
  char head[kHeaderSize];
  TRY(readFull(c, head, sizeof(head)));
  header h = TRY(parseHeader(std::span<const char, kHeaderSize>(head, kHeaderSize)));
  packet p;
  p.op = h.op;
  TRY(readGrowing(c, p.headerData, h.thisLength - kHeaderSize));
  size_t length = h.entire - h.thisLength;
  // A payload that fits goes straight into the caller's buffer, and placed tells its length, 0
  // included. A larger one, or one for a call without a buffer, ends up in p.payload.
  if (!into.empty() && length <= into.size()) {
    TRY(readFull(c, into.data(), length));
    p.placed = length;
    return p;
  }
  TRY(readGrowing(c, p.payload, length));
  return p;
}

std::string requestHead(uint64_t num, uint64_t op, std::string_view headerData,
                        size_t payloadSize) {
  std::string out(kMagic, 8);
  uint64_t thisLength = kHeaderSize + headerData.size();
  // The first length covers the whole packet, the second stops before the payload. With 8 bytes of
  // header data and 100 of payload they are kHeaderSize + 108 and kHeaderSize + 8.
  put64(out, thisLength + payloadSize);
  put64(out, thisLength);
  put64(out, num);
  put64(out, op);
  out += headerData;
  return out;
}

Error afcError(uint64_t code) {
  Error inner("AFC: error " + std::to_string(code));
  if (code == kNotFound) inner = Error(ErrNotFound, "AFC: not found");
  if (code == kExists) inner = Error(ErrExists, "AFC: already exists");
  if (code == kNoSpace) inner = Error("AFC: no space left on the iPhone");
  // The mark lets callers tell a refusal by the phone from a lost connection, which call marks
  // with ErrConnectionLost.
  return Error::Mark(protocol::ErrPhoneAnswered, std::move(inner));
}

afc::~afc() {
  shut();
}

void afc::shut() {
  std::lock_guard lock(mu_);
  if (conn_) conn_->Close();
  // Keeps an earlier failure, so later calls still report the first cause.
  if (!dead_) dead_ = Error(protocol::ErrConnectionLost, "AFC connection closed");
}

Result<packet> afc::call(uint64_t op, std::string_view headerData, std::string_view payload,
                         std::span<char> into) {
  std::lock_guard lock(mu_);
  if (dead_) return Fail(*dead_);
  num_++;
  auto exchange = [&]() -> Result<packet> {
    TRY(conn_->Write(requestHead(num_, op, headerData, payload.size())));
    if (!payload.empty()) TRY(conn_->Write(payload));
    return readPacket(*conn_, into);
  };
  auto answer = exchange();
  if (!answer) {
    // After a partial exchange it is unknown where the next packet starts, so a later reply could
    // be misread. The connection is given up for good instead of being tried again.
    Error lost = Error::Wrap(protocol::ErrConnectionLost.Text, std::move(answer).error());
    dead_ = Error::Mark(protocol::ErrConnectionLost, std::move(lost));
    return Fail(*dead_);
  }
  if (answer->op == opStatus) {
    // A status packet carries its code in the first 8 bytes of header data; 0 is success and is
    // returned like other answers.
    if (answer->headerData.size() < 8) return Fail("AFC: short status");
    uint64_t code = le64(answer->headerData.data());
    if (code != 0) return Fail(afcError(code));
  }
  return answer;
}

Status afc::doPaths(uint64_t op, std::initializer_list<std::string_view> paths) {
  TRY(call(op, pathsData(paths)));
  return {};
}

Result<std::vector<std::string>> afc::readDir(const std::string& path) {
  packet p = TRY(call(opReadDir, pathsData({path})));
  std::vector<std::string> names;
  for (auto& n : splitNul(p.payload)) {
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  return names;
}

Result<afc::info> afc::stat(const std::string& path) {
  packet p = TRY(call(opFileInfo, pathsData({path})));
  // Key, value, key, value...: split keeping empty values in their place.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < p.payload.size()) {
    size_t end = p.payload.find('\0', start);
    if (end == std::string::npos) end = p.payload.size();
    parts.push_back(p.payload.substr(start, end - start));
    start = end + 1;
  }
  info out;
  // Walks the parts in pairs; a key left without a value at the end is ignored, and so are unknown
  // keys.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i] == "st_ifmt") out.dir = parts[i + 1] == "S_IFDIR";
    if (parts[i] == "st_size") {
      int64_t v = 0;
      bool ok = !parts[i + 1].empty();
      for (char ch : parts[i + 1]) {
        // The limit is tested before the multiplication: with v at most (INT64_MAX - 9) / 10, v *
        // 10 + 9 still fits. An empty, non-numeric or too large size is reported as 0, not as an
        // error.
        if (ch < '0' || ch > '9' || v > (INT64_MAX - 9) / 10) {
          ok = false;
          break;
        }
        v = v * 10 + (ch - '0');
      }
      out.size = ok ? v : 0;
    }
  }
  return out;
}

Result<uint64_t> afc::open(const std::string& path, uint64_t mode) {
  std::string hd;
  put64(hd, mode);
  hd += pathsData({path});
  packet p = TRY(call(opFileOpen, hd));
  if (p.op != opFileOpenResult || p.headerData.size() < 8) {
    char hex[32];
    std::snprintf(hex, sizeof(hex), "0x%llx", static_cast<unsigned long long>(p.op));
    return Fail("AFC: open " + path + ": unexpected answer " + hex);
  }
  return le64(p.headerData.data());
}

Result<size_t> afc::read(uint64_t fd, std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  // One call asks for at most kPiece bytes, so a larger buf comes back partly filled and the
  // caller has to read on.
  size_t want = std::min(buf.size(), kPiece);
  std::string hd;
  put64(hd, fd);
  put64(hd, want);
  packet p = TRY(call(opFileRead, hd, {}, buf.first(want)));
  if (p.placed) return *p.placed;
  if (p.payload.size() > want) return Fail("AFC: read answered more than asked");
  // An answer of another kind: its payload was not placed.
  std::memcpy(buf.data(), p.payload.data(), p.payload.size());
  return p.payload.size();
}

// Sends data in pieces of up to kPiece, each answered before the next. sent grows only after an
// answer without error, so on failure it tells the caller how much the phone has confirmed.
Status afc::write(uint64_t fd, std::string_view data, size_t& sent) {
  std::string hd;
  put64(hd, fd);
  sent = 0;
  while (sent < data.size()) {
    size_t n = std::min(data.size() - sent, kPiece);
    TRY(call(opFileWrite, hd, data.substr(sent, n)));
    sent += n;
  }
  return {};
}

Status afc::close(uint64_t fd) {
  std::string hd;
  put64(hd, fd);
  TRY(call(opFileClose, hd));
  return {};
}

}  // namespace cvn::links::iphone::detail
