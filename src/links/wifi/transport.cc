// SPDX-License-Identifier: LicenseRef-proprietary
// The Transport over Browser mode: files move in 4 MiB requests each way.
#include <algorithm>
#include <cstring>
#include <future>
#include <optional>

#include "base/json.h"
#include "base/try.h"
#include "links/wifi/wifi.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "protocol/gcm.h"

namespace cvn::links::wifi {
namespace {

std::string query(const std::string& op,
                  std::initializer_list<std::pair<const char*, std::string>> kv) {
  std::string out = op;
  char sep = '?';
  for (const auto& [k, v] : kv) {
    out += sep;
    out += k;
    out += '=';
    out += detail::escape(v);
    sep = '&';
  }
  return out;
}

// A member of a JSON object whose name matches key without regard to case.
const json::Json* member(const json::Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  for (const auto& [k, v] : j.items()) {
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return &v;
    }
  }
  return nullptr;
}

// Reads a file in 4 MiB fetches, the next one asked for while the caller
// takes the one before: the phone reads and seals it meanwhile.
class reader : public Reader {
 public:
  reader(Transport& t, std::string path) : t_(t), path_(std::move(path)) {}
  ~reader() override {
    if (next_.valid()) (void)next_.get();
  }

  // The first fetch, at once: a missing file fails the open.
  Status Start() {
    auto first = fetch(0);
    if (!first) return Fail(std::move(first).error());
    take(std::move(*first));
    return {};
  }

  Result<size_t> Read(std::span<char> out) override {
    while (pos_ == buf_.size()) {
      if (eof_) return 0;
      // The fetch ahead went out when the last one came; a failed one fails here.
      auto got = next_.get();
      if (!got) return Fail(std::move(got).error());
      take(std::move(*got));
    }
    size_t n = std::min(out.size(), buf_.size() - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  Result<std::string> fetch(int64_t offset) {
    std::string op = query(
        "sync/read",
        {{"path", path_}, {"offset", std::to_string(offset)}, {"length", std::to_string(kChunk)}});
    return t_.CallRaw(op, {});
  }

  void take(std::string chunk) {
    buf_ = std::move(chunk);
    pos_ = 0;
    off_ += static_cast<int64_t>(buf_.size());
    eof_ = static_cast<int64_t>(buf_.size()) < kChunk;
    if (!eof_) {
      next_ = platform::StartAsync([this, off = off_] { return fetch(off); });
    }
  }

  Transport& t_;
  std::string path_;
  int64_t off_ = 0;  // the offset of the next fetch
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  std::future<Result<std::string>> next_;
};

// Writes in 4 MiB requests, each sent while the caller fills the next
// piece. A piece is filled where it is then sealed and sent from, between
// room for the nonce and room for the tag. A failed request fails the next
// Write or the Close.
class writer : public Writer {
 public:
  writer(Transport& t, std::string path, std::string shown)
      : t_(t),
        path_(std::move(path)),
        shown_(std::move(shown)),
        piece_(platform::UnwrittenString(kRoom)) {}
  ~writer() override { (void)settle(); }

  Status Write(std::string_view data) override {
    while (!data.empty()) {
      size_t n = std::min(data.size(), kPiece - fill_);
      std::memcpy(piece_.data() + protocol::kGCMNonceSize + fill_, data.data(), n);
      fill_ += n;
      data.remove_prefix(n);
      if (fill_ == kPiece) TRY(ship());
    }
    return {};
  }

  // Reads straight into the piece: a file's bytes are copied once, by the
  // kernel, on their way to being sealed.
  bool CopyFrom(Reader& r, int64_t& copied) override {
    for (;;) {
      // A failure is left to the copy's own Read or Write, which give it.
      if (failed_) return false;
      auto n = r.Read({piece_.data() + protocol::kGCMNonceSize + fill_, kPiece - fill_});
      if (!n) return false;
      if (*n == 0) return true;
      fill_ += *n;
      copied += static_cast<int64_t>(*n);
      if (fill_ == kPiece && !ship()) return false;
    }
  }

  Status Close() override {
    TRY(settle());
    if (fill_ > 0 || !sent_) {
      if (auto done = flush(piece_, fill_, off_); !done) {
        failed_ = done.error();
        return done;
      }
    }
    off_ += static_cast<int64_t>(fill_);
    fill_ = 0;
    return {};
  }

 private:
  static constexpr size_t kPiece = kChunk;
  static constexpr size_t kRoom = protocol::kGCMNonceSize + kPiece + protocol::kGCMTagSize;

  // Sends the full piece while the caller fills the other one.
  Status ship() {
    TRY(settle());
    std::swap(piece_, sending_);
    if (piece_.empty()) piece_ = platform::UnwrittenString(kRoom);
    const int64_t off = off_;
    off_ += static_cast<int64_t>(fill_);
    fill_ = 0;
    inFlight_ = platform::StartAsync([this, off] { return flush(sending_, kPiece, off); });
    return {};
  }

  // Waits for the request in flight, if any. A failure stays: every later
  // Write and the Close give it again rather than send what follows it.
  Status settle() {
    if (inFlight_.valid()) {
      if (auto done = inFlight_.get(); !done) failed_ = std::move(done).error();
    }
    if (failed_) return Fail(*failed_);
    return {};
  }

  // Seals and sends the first n bytes of a piece as the bytes from off on.
  Status flush(std::string& piece, size_t n, int64_t off) {
    std::string op = query("sync/write", {{"path", path_}, {"offset", std::to_string(off)}});
    int64_t offsetSize = -1;
    std::span<char> laid(piece.data(), protocol::kGCMNonceSize + n + protocol::kGCMTagSize);
    auto answer = t_.CallRaw(op, laid, &offsetSize);
    int64_t size = 0;
    if (answer) {
      auto held = detail::writeAnswer(*answer);
      if (!held) return Fail("write " + shown_ + ": the phone's answer has no size");
      size = *held;
    } else if (offsetSize >= 0) {
      size = offsetSize;  // a repeated write the phone had already applied
    } else {
      return Wrapf("write " + shown_, answer.error());
    }
    int64_t want = off + static_cast<int64_t>(n);
    if (size != want) {
      return Fail("write " + shown_ + ": the phone holds " + std::to_string(size) + " bytes, not " +
                  std::to_string(want));
    }
    sent_ = true;
    return {};
  }

  Transport& t_;
  std::string path_;
  std::string shown_;
  int64_t off_ = 0;      // the offset of the piece being filled
  std::string piece_;    // the piece being filled, laid out for sealing
  size_t fill_ = 0;      // its bytes so far
  std::string sending_;  // the request in flight sends this
  std::atomic<bool> sent_{false};
  std::future<Status> inFlight_;
  std::optional<Error> failed_;
};

}  // namespace

Result<std::unique_ptr<Writer>> Transport::Create(const std::string& path) {
  std::string rel = TRY_WRAP(detail::area(path), "create " + path);
  return std::unique_ptr<Writer>(std::make_unique<writer>(*this, rel, path));
}

Result<std::vector<protocol::Entry>> Transport::List(const std::string& path) {
  std::string rel = TRY_WRAP(detail::area(path), "list " + path);
  std::string text = TRY_WRAP(call(query("sync/list", {{"path", rel}})), "list " + path);
  return TRY_WRAP(detail::listAnswer(text), "list " + path);
}

Result<std::vector<protocol::Entry>> detail::listAnswer(std::string_view plain) {
  auto j = TRY(json::Parse(plain));
  const json::Json* entries = member(j, "entries");
  std::vector<protocol::Entry> out;
  if (entries == nullptr || entries->is_null()) return out;
  if (!entries->is_array()) return Fail("the entries are not a list");
  for (const auto& e : *entries) {
    protocol::Entry entry;
    const json::Json* name = member(e, "name");
    const json::Json* dir = member(e, "dir");
    const json::Json* size = member(e, "size");
    if (name == nullptr || !name->is_string()) return Fail("an entry without a name");
    entry.Name = *name;
    entry.Dir = dir != nullptr && dir->is_boolean() && dir->get<bool>();
    if (size != nullptr && size->is_number_integer()) entry.Size = size->get<int64_t>();
    out.push_back(std::move(entry));
  }
  return out;
}

Result<int64_t> detail::writeAnswer(std::string_view plain) {
  auto j = json::Parse(plain);
  const json::Json* s = j ? member(*j, "size") : nullptr;
  if (s == nullptr || !s->is_number_integer()) return Fail("no size");
  return s->get<int64_t>();
}

Result<std::unique_ptr<Reader>> Transport::Open(const std::string& path) {
  std::string rel = TRY_WRAP(detail::area(path), "open " + path);
  auto r = std::make_unique<reader>(*this, rel);
  TRY_WRAP(r->Start(), "open " + path);
  return std::unique_ptr<Reader>(std::move(r));
}

Status Transport::RemoveAll(const std::string& path) {
  std::string rel = TRY_WRAP(detail::area(path), "remove " + path);
  TRY_WRAP(call(query("sync/delete", {{"path", rel}})), "remove " + path);
  return {};
}

bool Transport::has(const std::string& folder, const std::string& name) {
  auto list = List(folder);
  if (!list) return false;
  return std::ranges::any_of(*list, [&](const auto& e) { return e.Name == name; });
}

Status Transport::Rename(const std::string& from, const std::string& to) {
  std::string a = TRY_WRAP(detail::area(from), "rename " + from);
  std::string b = TRY_WRAP(detail::area(to), "rename " + from);
  auto done = call(query("sync/rename", {{"from", a}, {"to", b}}));
  if (!done && Is(done.error(), ErrNotFound)) {
    // A rename that an earlier attempt applied before its answer was lost.
    size_t slash = to.rfind('/');
    std::string folder = slash == std::string::npos ? "." : to.substr(0, slash);
    if (has(folder, to.substr(slash + 1))) return {};
  }
  if (!done) return Wrapf("rename " + from, done.error());
  return {};
}

Status Transport::Ping() {
  TRY(call("ping"));
  return {};
}

Status Transport::Disconnect() {
  TRY(call("disconnect"));
  return {};
}

Result<int64_t> Transport::Free() {
  std::string text = TRY(call("sync/space"));
  auto j = json::Parse(text);
  if (!j) return Fail(j.error());
  const json::Json* free = member(*j, "freeBytes");
  if (free == nullptr || !free->is_number_integer()) return Fail("space: no freeBytes");
  return free->get<int64_t>();
}

}  // namespace cvn::links::wifi
