// The link's Transport on the AFC client: paths under "/Documents", buffered
// readers and writers, and the operations the engine asks for.
#include <cstring>
#include <future>

#include "base/path.h"
#include "base/quote.h"
#include "base/try.h"
#include "links/iphone/afc.h"

namespace cvn::links::iphone::detail {
namespace {

// A file handle on the phone and the client it belongs to.
struct afcFile {
  std::shared_ptr<afc> c;
  uint64_t fd = 0;
};

// Reads through 1 MiB buffers, so small reads do not become small requests.
// While the caller takes one piece, the next is already asked for: the
// phone's answer and the caller's work (hashing, writing to disk) overlap.
// Requests still run one at a time on the connection (afc::call).
class reader : public Reader {
 public:
  explicit reader(afcFile f) : f_(std::move(f)) {}
  ~reader() override {
    settle();
    if (!closed_) (void)f_.c->close(f_.fd);
  }
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  Result<size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return size_t{0};
    if (pos_ == cur_.size()) {
      if (end_) return size_t{0};
      if (!ahead_.valid()) fetch();
      auto n = ahead_.get();
      if (!n) return n;
      cur_.swap(next_);
      cur_.resize(*n);
      pos_ = 0;
      // A short piece is the end of the file, or close to it: ask no further
      // ahead, so that small files cost no extra request.
      if (*n == 0) {
        end_ = true;
        return size_t{0};
      }
      if (*n == kPiece) fetch();
    }
    size_t n = std::min(buf.size(), cur_.size() - pos_);
    std::memcpy(buf.data(), cur_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Status Close() override {
    if (closed_) return {};
    settle();
    closed_ = true;
    return f_.c->close(f_.fd);
  }

 private:
  // Asks for the next piece into next_ on a task of its own.
  void fetch() {
    next_.resize(kPiece);
    ahead_ = std::async(std::launch::async, [this] { return f_.c->read(f_.fd, next_); });
  }
  // Waits for a piece still on its way.
  void settle() {
    if (ahead_.valid()) (void)ahead_.get();
  }

  afcFile f_;
  std::string cur_, next_;
  size_t pos_ = 0;
  bool end_ = false;
  bool closed_ = false;
  std::future<Result<size_t>> ahead_;
};

// Writes through 1 MiB buffers: a full buffer goes out on a task of its own
// while the caller fills the next. A failed write fails every later Write
// and Close too, with that first failure: a Close without error means that
// the whole content is stored.
class writer : public Writer {
 public:
  explicit writer(afcFile f) : f_(std::move(f)) { buf_.reserve(kPiece); }
  ~writer() override {
    (void)settle();
    if (!closed_) (void)f_.c->close(f_.fd);
  }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  Status Write(std::string_view data) override {
    if (failed_) return Fail(*failed_);
    while (!data.empty()) {
      size_t n = std::min(kPiece - buf_.size(), data.size());
      buf_ += data.substr(0, n);
      data.remove_prefix(n);
      if (buf_.size() == kPiece) TRY(send());
    }
    return {};
  }
  Status Close() override {
    if (closed_) return failed_ ? Status(Fail(*failed_)) : Status();
    Status sent = failed_ ? Status(Fail(*failed_)) : send();
    if (sent) sent = settle();
    closed_ = true;
    Status closedOk = f_.c->close(f_.fd);
    if (!sent) return sent;
    return closedOk;
  }

 private:
  // Waits for the piece on its way, then sends the buffer on a task.
  Status send() {
    TRY(settle());
    if (buf_.empty()) return {};
    out_.swap(buf_);
    buf_.clear();
    pending_ = std::async(std::launch::async, [this] {
      size_t sent = 0;
      return f_.c->write(f_.fd, out_, sent);
    });
    return {};
  }
  // The outcome of the piece on its way, kept as the first failure.
  Status settle() {
    if (!pending_.valid()) return failed_ ? Status(Fail(*failed_)) : Status();
    auto ok = pending_.get();
    if (!ok && !failed_) failed_ = ok.error();
    return failed_ ? Status(Fail(*failed_)) : Status();
  }

  afcFile f_;
  std::string buf_, out_;
  std::optional<Error> failed_;
  bool closed_ = false;
  std::future<Status> pending_;
};

}  // namespace

Result<std::string> abs(const std::string& root, const std::string& p) {
  std::string clean = path::Clean(p);
  if (p.find('\0') != std::string::npos || clean == ".." || clean.starts_with("../") ||
      clean.starts_with("/")) {
    return Fail("bad phone path " + Quote(p));
  }
  if (clean == ".") return root;
  return root + "/" + clean;
}

Result<std::vector<protocol::Entry>> Transport::List(const std::string& p) {
  auto list = [&]() -> Result<std::vector<protocol::Entry>> {
    std::string dir = TRY(abs(root_, p));
    auto names = TRY(c_->readDir(dir));
    std::vector<protocol::Entry> out;
    out.reserve(names.size());
    for (auto& name : names) {
      auto st = c_->stat(dir + "/" + name);
      if (!st) {
        if (Is(st.error(), ErrNotFound)) continue;  // gone meanwhile
        return Fail(std::move(st).error());
      }
      out.push_back(protocol::Entry{std::move(name), st->dir, st->size});
    }
    return out;
  };
  auto out = list();
  if (!out) return Wrapf("list " + p, std::move(out).error());
  return out;
}

Result<std::unique_ptr<Reader>> Transport::Open(const std::string& p) {
  auto open = [&]() -> Result<std::unique_ptr<Reader>> {
    std::string file = TRY(abs(root_, p));
    uint64_t fd = TRY(c_->open(file, kReadOnly));
    return std::unique_ptr<Reader>(std::make_unique<reader>(afcFile{c_, fd}));
  };
  auto r = open();
  if (!r) return Wrapf("open " + p, std::move(r).error());
  return r;
}

Status Transport::mkdirAll(const std::string& dir) {
  // Every prefix after the root, then the whole path.
  for (size_t i = root_.size() + 1; i <= dir.size(); i++) {
    if (i < dir.size() && dir[i] != '/') continue;
    auto ok = c_->doPaths(opMakeDir, {std::string_view(dir).substr(0, i)});
    if (!ok && !Is(ok.error(), ErrExists)) return ok;
  }
  return {};
}

Result<std::unique_ptr<Writer>> Transport::Create(const std::string& p) {
  auto create = [&]() -> Result<std::unique_ptr<Writer>> {
    std::string file = TRY(abs(root_, p));
    std::string dir = path::Dir(file);
    if (dir != root_) TRY(mkdirAll(dir));
    uint64_t fd = TRY(c_->open(file, kWriteTruncate));
    return std::unique_ptr<Writer>(std::make_unique<writer>(afcFile{c_, fd}));
  };
  auto w = create();
  if (!w) return Wrapf("create " + p, std::move(w).error());
  return w;
}

Status Transport::Rename(const std::string& from, const std::string& to) {
  auto rename = [&]() -> Status {
    std::string a = TRY(abs(root_, from));
    std::string b = TRY(abs(root_, to));
    auto ok = c_->doPaths(opRenamePath, {a, b});
    if (ok || !Is(ok.error(), ErrExists)) return ok;
    // The phone does not rename onto a taken name: free it, then once more.
    TRY(c_->doPaths(opRemovePath, {b}));
    return c_->doPaths(opRenamePath, {a, b});
  };
  auto ok = rename();
  if (!ok) return Wrapf("rename " + from, std::move(ok).error());
  return ok;
}

Status Transport::RemoveAll(const std::string& p) {
  auto remove = [&]() -> Status {
    std::string target = TRY(abs(root_, p));
    auto ok = c_->doPaths(opRemoveAll, {target});
    if (!ok && Is(ok.error(), ErrNotFound)) return {};
    return ok;
  };
  auto ok = remove();
  if (!ok) return Wrapf("remove " + p, std::move(ok).error());
  return ok;
}

Status Transport::Close() {
  c_->shut();
  return {};
}

}  // namespace cvn::links::iphone::detail
