// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/ledger.h"
#include "base/try.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "base/path.h"
#include "folder/lock.h"

namespace cvn::folder {
using namespace detail;
namespace {

constexpr size_t kMaxLine = 1048576;  // a line with its line end must fit

// Reads one line straight into a record through the parser's event interface:
// no document is built, which keeps loading a million records cheap.
class recordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit recordReader(record& r) : r_(r) {}
  // Why reading stopped; stays empty as long as no event was refused and the parser met no error.
  std::string problem;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override { return number(v); }
  // The parser reports whole numbers without a minus sign here. The check comes before the cast,
  // which would turn values above INT64_MAX negative.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return wrongType();
    return number(static_cast<int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override {
    return numberField() ? wrongType() : value();
  }
  bool string(string_t& v) override {
    if (depth_ == 1) {
      if (std::string* field = textField()) {
        *field = std::move(v);
        return true;
      }
      if (numberField()) return wrongType();
    }
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  // The first object is the record itself. Deeper ones are allowed only under keys that are not
  // read, and their content is passed over.
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      top_ = true;
    } else if (depth_ == 1 && known()) {
      return wrongType();
    }
    depth_++;
    return true;
  }
  bool key(string_t& k) override {
    // Keys of nested objects are not kept, so in {"x":{"path":"a"}} the inner path is not taken
    // for the record's.
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    depth_--;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0 || (depth_ == 1 && known())) return wrongType();
    depth_++;
    return true;
  }
  bool end_array() override {
    depth_--;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    problem = json::Reason(e);
    return false;
  }
  bool whole() const { return top_; }

 private:
  std::string* textField() {
    if (key_ == "t") return &r_.T;
    if (key_ == "sha256") return &r_.SHA256;
    if (key_ == "itemId") return &r_.ItemID;
    if (key_ == "path") return &r_.Path;
    if (key_ == "id") return &r_.ID;
    if (key_ == "check") return &r_.Check;
    return nullptr;
  }
  int64_t* numberField() {
    if (key_ == "size") return &r_.Size;
    if (key_ == "mtime") return &r_.Mtime;
    return nullptr;
  }
  bool known() { return textField() != nullptr || numberField() != nullptr; }
  bool number(int64_t v) {
    if (depth_ == 1) {
      if (int64_t* field = numberField()) {
        *field = v;
        return true;
      }
      if (textField()) return wrongType();
    }
    return value();
  }
  // A value of a key we do not read, or null for one we do (left as it is).
  bool value() {
    // A bare value such as 5 or null on a line is no record.
    if (depth_ == 0) return wrongType();
    return true;
  }
  bool wrongType() {
    problem =
        depth_ == 0 ? "a record must be a JSON object" : "wrong type for key \"" + key_ + "\"";
    return false;
  }

  record& r_;
  int depth_ = 0;
  bool top_ = false;
  std::string key_;
};

// The lines we write ourselves: compact, known keys, plain ASCII texts without
// escapes, whole numbers. Read by hand into views of the line, twenty times
// faster than the general parser and without an allocation; any other line
// (false) goes to the general parser.
bool plainLine(std::string_view line, recordView& r) {
  size_t i = 0, n = line.size();
  // Reads a quoted text at i into out and leaves i after the closing quote. Because escapes are
  // refused, the bytes between the quotes are the text itself and out can be a view of the line.
  auto text = [&](std::string_view& out) {
    if (i >= n || line[i] != '"') return false;
    size_t start = ++i;
    while (i < n && line[i] != '"') {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      i++;
    }
    if (i >= n) return false;
    out = line.substr(start, i - start);
    i++;
    return true;
  };
  if (n < 2 || line[0] != '{' || line[n - 1] != '}') return false;
  i = 1;
  if (line[i] == '}') return false;  // a record has a type at least
  for (;;) {
    std::string_view key;
    if (!text(key) || i >= n || line[i] != ':') return false;
    i++;
    if (key == "size" || key == "mtime") {
      bool negative = i < n && line[i] == '-';
      if (negative) i++;
      size_t start = i;
      int64_t v = 0;
      while (i < n && line[i] >= '0' && line[i] <= '9') {
        // Digits are gathered without the sign, so the smallest int64_t, whose digits exceed
        // INT64_MAX by one, overflows here and goes to the general parser.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, line[i++] - '0', &v)) {
          return false;
        }
      }
      size_t digits = i - start;
      // JSON allows no leading zeros: 0 passes, 007 and a lone minus sign do not.
      if (digits == 0 || (digits > 1 && line[start] == '0')) return false;
      (key == "size" ? r.Size : r.Mtime) = negative ? -v : v;
    } else {
      std::string_view* field = key == "t"        ? &r.T
                                : key == "sha256" ? &r.SHA256
                                : key == "path"   ? &r.Path
                                : key == "itemId" ? &r.ItemID
                                : key == "id"     ? &r.ID
                                : key == "check"  ? &r.Check
                                                  : nullptr;
      if (field == nullptr || !text(*field)) return false;
    }
    if (i >= n) return false;
    // The closing brace must be the last byte; anything after it is left for the general parser to
    // judge.
    if (line[i] == '}') return i == n - 1;
    // After a comma the loop demands another key, so {"t":"seen",} is not plain.
    if (line[i++] != ',') return false;
  }
}

// The texts are views into r, which must stay alive and unchanged while the result is used.
recordView viewOf(const record& r) {
  return {r.T, r.SHA256, r.ItemID, r.Path, r.ID, r.Size, r.Mtime, r.Check};
}

// Parses a line that is not plain into r.
Status parseGeneral(std::string_view line, record& r) {
  // The caller reuses one record for many lines; without the reset, a key absent from this line
  // would keep the value of an earlier one.
  r = record{};
  recordReader reader(r);
  bool ok = nlohmann::json::sax_parse(line.begin(), line.end(), &reader);
  if (!ok || !reader.whole()) {
    return Fail(reader.problem.empty() ? std::string("a record must be a JSON object")
                                       : reader.problem);
  }
  return {};
}

// A text that is not 64 hexadecimal characters gives an unset digest instead of an error.
Digest digestOf(std::string_view text) {
  auto d = Digest::FromHex(text);
  return d ? *d : Digest{};
}

}  // namespace

void detail::to_json(json::Json& j, const record& r) {
  j = json::Json::object();
  json::Put(j, "t", r.T);
  json::PutSome(j, "sha256", r.SHA256);
  json::PutSome(j, "itemId", r.ItemID);
  json::PutSome(j, "path", r.Path);
  json::PutSome(j, "id", r.ID);
  json::PutSome(j, "size", r.Size);
  json::PutSome(j, "mtime", r.Mtime);
  json::PutSome(j, "check", r.Check);
}

// Shared by loading and by add, so a record has the same effect in memory whether read or new.
// Later records replace earlier ones with the same key, which makes the order of calls matter.
// Types not named here are ignored. What is kept is copied out of the view, whose bytes may go
// away afterwards.
void Ledger::apply(const recordView& r) {
  if (r.T == "hash") {
    hashRec& h = Hashes[r.Path];
    h.Size = r.Size;
    h.Mtime = r.Mtime;
    h.SHA256 = digestOf(r.SHA256);
    h.Check = r.Check;
  } else if (r.T == "synced") {
    Digest d = digestOf(r.SHA256);
    // Records without a digest are dropped; otherwise they would all share the one unset key.
    if (!d.Empty()) Synced[d] = folder::Synced{std::string(r.ItemID), std::string(r.Path), r.Size};
  } else if (r.T == "seen") {
    Seen[std::string(r.ID)] = true;
  } else if (r.T == "coll") {
    Paths[std::string(r.ID)] = r.Path;
  }
}

Status Ledger::AddHash(const std::string& path, int64_t size, int64_t mtime, const Digest& sha256,
                       const std::string& check) {
  return add(record{"hash", sha256.Hex(), "", path, "", size, mtime, check});
}

Status Ledger::AddSynced(const Digest& sha256, const std::string& itemId, const std::string& path,
                         int64_t size) {
  return add(record{"synced", sha256.Hex(), itemId, path, "", size, 0, ""});
}

Status Ledger::AddSeen(const std::string& id) {
  return add(record{"seen", "", "", "", id, 0, 0, ""});
}

Status Ledger::AddColl(const std::string& id, const std::string& path) {
  return add(record{"coll", "", "", path, id, 0, 0, ""});
}

// Writes before applying, so a failed write leaves the memory as it was. While lines are held,
// memory runs ahead of the file. Without an open file, as after ReadLedger, only memory changes.
Status Ledger::add(const record& r) {
  if (f_) {
    std::string line = json::Line(json::Json(r)) + "\n";
    if (holding_) {
      held_ += line;
    } else if (auto ok = f_->Write(line); !ok) {
      return Wrapf("ledger", std::move(ok).error());
    }
  }
  apply(viewOf(r));
  return {};
}

void Ledger::Hold() {
  holding_ = true;
}

// Ends the hold even when there is nothing to write. All held lines go out in one Write, in the
// order they were added.
Status Ledger::WriteHeld() {
  holding_ = false;
  if (!f_ || held_.empty()) return {};
  std::string lines = std::move(held_);
  // A moved-from string has no promised content, so it is cleared before new lines are appended.
  held_.clear();
  if (auto ok = f_->Write(lines); !ok) return Wrapf("ledger", std::move(ok).error());
  return {};
}

// Only the lines bound for the file are dropped: their records were already applied and stay in
// memory.
void Ledger::DropHeld() {
  holding_ = false;
  held_.clear();
}

Status Ledger::Flush() {
  if (!f_) return {};
  // Held lines must reach the file before Sync, or it would not cover them. This also ends the
  // hold.
  if (auto ok = WriteHeld(); !ok) return ok;
  return f_->Sync();
}

// Does not write held lines; WriteHeld or Flush has to come first for those. A second call does
// nothing and succeeds.
Status Ledger::Close() {
  if (!f_) return {};
  auto ok = f_->Close();
  f_.reset();
  return ok;
}

// The span starts right after the unfinished line kept from before, so new bytes continue it. It
// may be shorter than want, at most kChunk, and the next call can move the space, so it must be
// filled and passed to took first.
std::span<char> detail::ledgerLines::room(size_t want) {
  want = std::min(want, kChunk);
  if (size_ - have_ < want) {
    // Grows to what the pieces need: a ledger read whole reaches a chunk past
    // the longest line start kept, small pieces stay small.
    size_t size = std::max(have_ + want, 2 * size_);
    auto more = std::make_unique_for_overwrite<char[]>(size);
    if (have_ > 0) std::memcpy(more.get(), space_.get(), have_);
    space_ = std::move(more);
    size_ = size;
  }
  return {space_.get() + have_, want};
}

void detail::ledgerLines::applyBatch() {
  for (size_t k = 0; k < pending_; k++)
    l_.apply(batch_[k]);
  pending_ = 0;
}

// Takes the n bytes just written into the span from room: applies each complete line and keeps the
// rest as the start of the next. Plain lines wait in the batch as views into space_, so the batch
// must be empty again before those bytes move or the call ends normally.
Status detail::ledgerLines::took(size_t n) {
  if (stopped_) return {};
  have_ += n;
  std::string_view buf(space_.get(), have_);
  size_t start = 0;
  for (;;) {
    size_t end = buf.find('\n', start);
    if (end == std::string_view::npos) break;
    // The limit counts the line end: 1,048,575 bytes and a line end still fit, one byte more does
    // not.
    if (end - start + 1 > kMaxLine) {
      stopped_ = true;  // reading ends at a line too long for any record
      break;
    }
    std::string_view line = buf.substr(start, end - start);
    recordView& v = batch_[pending_];
    v = recordView{};
    if (plainLine(line, v)) {
      // The slot can arrive in the cache while the rest of the batch is parsed, before apply looks
      // it up.
      if (v.T == "hash") l_.Hashes.Prefetch(v.Path);
      if (++pending_ == batch_.size()) applyBatch();
    } else {
      // The waiting records came earlier in the file and must be applied first, since later ones
      // replace them.
      applyBatch();
      // A complete line that is no valid record fails the whole load; it is not skipped.
      TRY(parseGeneral(line, held_));
      l_.apply(viewOf(held_));
    }
    // Counts the line end too, so the sum is the offset just after the last line taken.
    complete_ += static_cast<int64_t>(end - start + 1);
    start = end + 1;
  }
  applyBatch();  // before the views' bytes move
  // The ranges can overlap, hence memmove. The unfinished line now starts at the front, where the
  // next call expects it.
  std::memmove(space_.get(), space_.get() + start, have_ - start);
  have_ -= start;
  // A line this long without its end can no longer fit, so there is no point in gathering more of
  // it.
  if (!stopped_ && have_ > kMaxLine) stopped_ = true;
  if (stopped_) have_ = 0;
  return {};
}

// Copies the bytes in pieces no larger than room gives; lines may be split anywhere between pieces
// or calls.
Status detail::ledgerLines::feed(std::string_view bytes) {
  while (!bytes.empty() && !stopped_) {
    std::span<char> to = room(bytes.size());
    size_t n = to.size();
    std::memcpy(to.data(), bytes.data(), n);
    TRY(took(n));
    bytes.remove_prefix(n);
  }
  return {};
}

Result<Ledger> detail::openLedger(const std::string& root, bool write) {
  std::string dir = TRY(stateDir(root));
  std::string file = path::Join(dir, kLedgerName);
  Ledger ledger;
  int64_t complete = 0;  // bytes up to the last line end
  int64_t size = 0;
  auto in = platform::OpenRead(file);
  // A missing file is an empty ledger; any other failure to open is passed on, so that existing
  // records are not taken for absent.
  if (!in && !Is(in.error(), ErrNotFound)) return Fail(std::move(in).error());
  if (in) {
    // Most lines are "hash" records of 150 bytes or more: room for them at once
    // spares the table its growing while a large ledger loads.
    if (auto info = (*in)->Stat()) ledger.Hashes.reserve(static_cast<size_t>(info->Size / 150));
    ledgerLines lines(ledger);
    for (;;) {
      auto n = (*in)->Read(lines.room());
      if (!n) return Fail(std::move(n).error());
      if (*n == 0) break;
      size += static_cast<int64_t>(*n);
      if (auto ok = lines.took(*n); !ok) return Wrapf("ledger " + file, std::move(ok).error());
    }
    // The cut must keep every complete line, also those after a long one.
    complete = lines.complete();
  }
  // Reading leaves the file as it is, with a torn last line still in place.
  if (!write) return ledger;
  auto out = platform::OpenAppend(file);
  if (!out) return Fail(std::move(out).error());
  if (complete < 0) {
    // Lines beyond the reading limit stay; only a torn end is cut.
    auto text = platform::ReadFile(file);
    if (!text) return Fail(std::move(text).error());
    size_t last = text->rfind('\n');
    // In a text of 10 bytes whose last line end is at index 6, complete is 7 and the last 3 bytes
    // are cut. Without any line end everything goes.
    complete = last == std::string::npos ? 0 : static_cast<int64_t>(last + 1);
    size = static_cast<int64_t>(text->size());
  }
  // Bytes after the last line end are a record that was not written whole. Left there, the next
  // record would be joined to them and form a line that fails the next load.
  if (size > complete) {
    if (auto ok = platform::Truncate(file, complete); !ok) return Fail(std::move(ok).error());
  }
  // Set only after loading and the cut, so the handle is there for new records alone; apply itself
  // writes nothing.
  ledger.f_ = std::move(*out);
  return ledger;
}

// The result has no file to write to, so the Add methods change only its memory, and Flush and
// Close do nothing.
Result<Ledger> ReadLedger(const std::string& root) {
  return openLedger(root, false);
}
Result<Ledger> OpenLedger(const std::string& root) {
  return openLedger(root, true);
}

}  // namespace cvn::folder
