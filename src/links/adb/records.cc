// SPDX-License-Identifier: LicenseRef-proprietary
// What the phone sends back through the server: stat and directory records,
// file chunks, device lines, shell answers; and the file being sent.
#include <cstring>
#include <ctime>

#include "base/path.h"
#include "base/quote.h"
#include "base/try.h"
#include "links/adb/adb.h"
#include "links/adb/wire.h"

namespace cvn::links::adb::detail {
namespace {

// Turns the replies of the adb server into listings, devices and file bytes, and cuts an outgoing
// file into DATA chunks. File transfers are framed by 8-byte headers: a four-character id, then a
// little-endian 32-bit number. FileReader counts down the rest of the current chunk in left_ and
// reads the next header at zero. FileWriter collects bytes behind a reserved header and keeps its
// first failure in err_ for later calls; a file counts as written only when Close has read OKAY.
constexpr uint32_t kChunk = 64 << 10;  // the sync service's largest DATA chunk
constexpr uint32_t kMaxName = 4096;    // longer names are no phone's
constexpr size_t kMaxText = 1024;      // of a FAIL text, what is kept

int64_t le64(const char* p) {
  // The high half is widened before the shift, as 32 bits cannot be shifted by 32. Low 0 and high
  // 1 give 4,294,967,296.
  return static_cast<int64_t>(le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32));
}

// A small buffer over a connection, for records.
class Records {
 public:
  Records(Wire& w, size_t size) : w_(w), buf_(size) {}
  Status take(char* dst, size_t n) {
    while (n > 0) {
      // One read may bring part of a record or several, so the buffer is refilled only once it is
      // used up.
      if (pos_ == end_) {
        auto got = w_.Read(buf_);
        if (!got) return Fail(std::move(got).error());
        if (*got == 0) return Fail(ErrUnexpectedEOF);
        pos_ = 0;
        end_ = *got;
      }
      size_t k = std::min(n, end_ - pos_);
      std::memcpy(dst, buf_.data() + pos_, k);
      pos_ += k;
      dst += k;
      n -= k;
    }
    return {};
  }

 private:
  Wire& w_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
};

// A name a phone may list inside a folder: one element, never "." or "..".
bool goodName(std::string_view name) {
  // The explicit length 2 keeps the zero byte in the set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

// Offsets count from the start of the record, its four-byte id included, so r must hold at least
// 48 bytes.
Stat parseStat(const char* r) {
  Stat s;
  s.err = le32(r + 4);
  s.mode = le32(r + 24);
  s.size = le64(r + 40);
  return s;
}

Result<std::vector<protocol::Entry>> readListing(Wire& w, const std::string& path) {
  Records in(w, 4096);
  std::vector<protocol::Entry> out;
  for (;;) {
    char rec[kDentSize];
    // The closing DONE is taken at full record length too, before its id is looked at.
    TRY_WRAP(in.take(rec, sizeof rec), "list " + path);
    std::string_view id(rec, 4);
    if (id == "DONE") return out;
    if (id != "DNT2") return Fail("list " + path + ": bad reply " + Quote(id));
    uint32_t n = le32(rec + 72);
    // The length comes from the other side and is checked before it sizes the string.
    if (n > kMaxName) {
      return Fail("list " + path + ": a name of " + std::to_string(n) + " bytes");
    }
    std::string name(n, '\0');
    // The name is taken even for entries skipped below, or the next record would start in the
    // middle of it.
    TRY_WRAP(in.take(name.data(), n), "list " + path);
    Stat st = parseStat(rec);
    if (st.err != 0 || name == "." || name == "..") continue;
    if (!goodName(name)) return Fail("list " + path + ": bad name " + Quote(name));
    out.push_back(protocol::Entry{std::move(name), st.dir(), st.size});
  }
}

// Splits each line at runs of blanks and skips lines with fewer than two fields. "A1 device
// model:X" gives "A1", "device" and the model "X"; without a model field the model stays empty.
std::vector<Listed> parseDevices(std::string_view text) {
  std::vector<Listed> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        i++;
      size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        i++;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 2) continue;
    Listed l{std::string(fields[0]), std::string(fields[1]), ""};
    for (size_t k = 2; k < fields.size(); k++) {
      if (fields[k].starts_with("model:")) l.model = std::string(fields[k].substr(6));
    }
    out.push_back(std::move(l));
  }
  return out;
}

Status shellAnswer(std::string text) {
  std::erase(text, '\r');
  const char* blanks = " \t\n\v\f";
  size_t a = text.find_first_not_of(blanks);
  size_t b = text.find_last_not_of(blanks);
  std::string trimmed = a == std::string::npos ? "" : text.substr(a, b - a + 1);
  // Only the bare marker is success; any other text, even beside the marker, becomes the error,
  // and so does an empty answer.
  if (trimmed == "CVN_OK") return {};
  return Fail("adb shell: " + trimmed);
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes, adds an escaped quote and reopens: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Climbing and absolute paths are judged after cleaning, backslashes and zero bytes on the path as
// given. What cleans to "." is the export folder itself.
Result<std::string> full(const std::string& p) {
  std::string clean = path::Clean(p);
  if (clean == ".." || clean.starts_with("../") || clean.starts_with("/") ||
      p.find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
    return Fail("bad phone path " + Quote(p));
  }
  if (clean == ".") return std::string(kExportFolder);
  return std::string(kExportFolder) + "/" + clean;
}

Status FileReader::take(char* dst, size_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      auto got = TRY(fill());
      if (got == 0) return Fail(ErrUnexpectedEOF);
    }
    size_t k = std::min(n, end_ - pos_);
    std::memcpy(dst, buf_.data() + pos_, k);
    pos_ += k;
    dst += k;
    n -= k;
  }
  return {};
}

// Overwrites the buffer, so it is called only when all of it is used. It returns 0 at the end of
// the stream, which both callers treat as a cut-off file.
Result<size_t> FileReader::fill() {
  if (!w_) return Fail("read of a closed file");
  auto got = TRY(w_->Read(buf_));
  pos_ = 0;
  end_ = got;
  return got;
}

Result<size_t> FileReader::Read(std::span<char> buf) {
  // A loop, because a DATA chunk may be empty; returning 0 for it would look like the end of the
  // file.
  while (left_ == 0) {
    if (done_) return 0;
    char h[8];
    TRY(take(h, 8));
    std::string_view id(h, 4);
    uint32_t n = le32(h + 4);
    if (id == "DATA") {
      if (n > kChunk) return Fail("adb: a data chunk of " + std::to_string(n) + " bytes");
      left_ = n;
    } else if (id == "DONE") {
      done_ = true;
    } else if (id == "FAIL") {
      std::string text(std::min<size_t>(n, kMaxText), '\0');
      TRY(take(text.data(), text.size()));
      return Fail("adb: " + text);
    } else {
      return Fail("adb: bad reply " + Quote(id));
    }
  }
  if (buf.empty()) return 0;
  // The cap at left_ keeps a direct read from swallowing the next header. A buffered fill may run
  // past the chunk; those bytes wait in buf_ for take.
  size_t want = std::min<size_t>(left_, buf.size());
  if (pos_ == end_) {
    // Large reads go straight into the caller's buffer.
    if (want >= buf_.size() / 2) {
      auto got = TRY(w_->Read(buf.first(want)));
      if (got == 0) return Fail(ErrUnexpectedEOF);
      left_ -= static_cast<uint32_t>(got);
      return got;
    }
    if (TRY(fill()) == 0) return Fail(ErrUnexpectedEOF);
  }
  size_t k = std::min(want, end_ - pos_);
  std::memcpy(buf.data(), buf_.data() + pos_, k);
  pos_ += k;
  left_ -= static_cast<uint32_t>(k);
  return k;
}

Status FileReader::Close() {
  w_.reset();
  return {};
}

FileWriter::FileWriter(std::unique_ptr<Wire> w, std::string name)
    : w_(std::move(w)), name_(std::move(name)) {
  // The first 8 bytes are kept for the header, so a size of 8 means that no data is waiting.
  buf_.reserve(8 + kChunk);
  buf_.assign(8, '\0');
}

// Prefers the phone's own reason, if a FAIL is waiting, to the bare connection error. The reads
// are limited in time, and when they bring nothing usable the given failure is returned.
Error FileWriter::status(Error failure) {
  if (!w_) return failure;
  char h[8];
  if (!readFullWithin(*w_, h, statusTimeout)) return failure;
  if (std::string_view(h, 4) != "FAIL") return failure;
  std::string text(std::min<size_t>(le32(h + 4), kMaxText), '\0');
  if (!readFullWithin(*w_, text, statusTimeout)) return failure;
  return Error("write " + name_ + ": adb: " + text);
}

Status FileWriter::flush() {
  if (err_) return Fail(*err_);
  if (buf_.size() == 8) return {};
  // The length leaves out the header: 300 waiting bytes are written as 44, 1, 0, 0.
  uint32_t n = static_cast<uint32_t>(buf_.size() - 8);
  std::memcpy(buf_.data(), "DATA", 4);
  for (int i = 0; i < 4; i++)
    buf_[4 + i] = static_cast<char>((n >> (8 * i)) & 0xff);
  auto ok = w_->Write(buf_);
  buf_.resize(8);
  if (!ok) {
    err_ = status(Error::Wrap("write " + name_, std::move(ok).error()));
    return Fail(*err_);
  }
  return {};
}

Status FileWriter::Write(std::string_view data) {
  if (err_) return Fail(*err_);
  if (closed_ || !w_) return Fail("write " + name_ + ": the file is closed");
  while (!data.empty()) {
    // Whole chunks of the caller's bytes go out without a copy.
    if (buf_.size() == 8 && data.size() >= kChunk) {
      char h[8] = {'D', 'A', 'T', 'A', 0, 0, 1, 0};  // 65,536 little-endian
      if (auto ok = w_->Write(std::string_view(h, 8), data.substr(0, kChunk)); !ok) {
        err_ = status(Error::Wrap("write " + name_, std::move(ok).error()));
        return Fail(*err_);
      }
      data.remove_prefix(kChunk);
      continue;
    }
    // Fills up the current chunk at most. With 34,464 bytes waiting, a write of 40,000 adds
    // 31,072, flushes a full chunk and leaves 8,928 in the buffer.
    size_t k = std::min<size_t>(data.size(), 8 + kChunk - buf_.size());
    buf_.append(data.substr(0, k));
    data.remove_prefix(k);
    if (buf_.size() == 8 + kChunk) TRY(flush());
  }
  return {};
}

Status FileWriter::Close() {
  // A second Close sends nothing and repeats the outcome of the first.
  if (closed_) return err_ ? Status(Fail(*err_)) : Status();
  closed_ = true;
  // Drops the connection on every way out below, but only after status has had its chance to read
  // from it.
  struct Release {
    std::unique_ptr<Wire>& w;
    ~Release() { w.reset(); }
  } release{w_};
  TRY(flush());
  std::string done = syncRequest("DONE", "");
  // DONE carries the file's modification time, in seconds, where other requests have a length.
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  for (int i = 0; i < 4; i++)
    done[4 + i] = static_cast<char>((now >> (8 * i)) & 0xff);
  if (auto ok = w_->Write(done); !ok) {
    err_ = status(Error::Wrap("write " + name_, std::move(ok).error()));
    return Fail(*err_);
  }
  char h[8];
  if (auto ok = readFull(*w_, h); !ok) {
    err_ = Error::Wrap("write " + name_, std::move(ok).error());
    return Fail(*err_);
  }
  std::string_view id(h, 4);
  if (id == "OKAY") return {};
  if (id == "FAIL") {
    std::string text(std::min<size_t>(le32(h + 4), kMaxText), '\0');
    // If the reason cannot be read in full, the read error is kept instead, so err_ is set either
    // way.
    if (auto ok = readFull(*w_, text); !ok) {
      err_ = Error::Wrap("write " + name_, std::move(ok).error());
    } else {
      err_ = Error("write " + name_ + ": adb: " + text);
    }
    return Fail(*err_);
  }
  err_ = Error("write " + name_ + ": bad reply " + Quote(id));
  return Fail(*err_);
}

}  // namespace cvn::links::adb::detail
