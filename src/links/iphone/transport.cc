// SPDX-License-Identifier: LicenseRef-proprietary
// The link's Transport on the AFC client: paths under "/Documents", buffered
// readers and writers, and the operations the engine asks for.
#include <cstring>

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

// Reads through a 1 MiB buffer, so small reads do not become small requests.
class reader : public Reader {
 public:
  explicit reader(afcFile f) : f_(std::move(f)) {}
  ~reader() override {
    if (!closed_) (void)f_.c->close(f_.fd);
  }
  Result<size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return size_t{0};
    if (pos_ == buf_.size()) {
      // A caller with a buffer as large as ours reads straight into it.
      if (buf.size() >= kPiece) return f_.c->read(f_.fd, buf);
      buf_.resize(kPiece);
      auto n = f_.c->read(f_.fd, buf_);
      if (!n) {
        buf_.clear();
        pos_ = 0;
        return n;
      }
      buf_.resize(*n);
      pos_ = 0;
      if (*n == 0) return size_t{0};
    }
    size_t n = std::min(buf.size(), buf_.size() - pos_);
    std::memcpy(buf.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Status Close() override {
    if (closed_) return {};
    closed_ = true;
    return f_.c->close(f_.fd);
  }

 private:
  afcFile f_;
  std::string buf_;
  size_t pos_ = 0;
  bool closed_ = false;
};

// Writes through a 1 MiB buffer. A failed write fails Close too, with that
// first failure: a Close without error means that the whole content is stored.
class writer : public Writer {
 public:
  explicit writer(afcFile f) : f_(std::move(f)) { buf_.reserve(kPiece); }
  ~writer() override {
    if (!closed_) (void)f_.c->close(f_.fd);
  }
  Status Write(std::string_view data) override {
    if (failed_) return Fail(*failed_);
    if (buf_.size() + data.size() < kPiece) {
      buf_ += data;
      return {};
    }
    if (!buf_.empty()) {
      size_t room = kPiece - buf_.size();
      buf_ += data.substr(0, room);
      data.remove_prefix(room);
      TRY(flush());
    }
    // Whole pieces go out without a copy; the rest waits in the buffer.
    size_t whole = data.size() - data.size() % kPiece;
    if (whole > 0) {
      size_t sent = 0;
      if (auto ok = f_.c->write(f_.fd, data.substr(0, whole), sent); !ok) {
        failed_ = ok.error();
        return ok;
      }
    }
    buf_ += data.substr(whole);
    return {};
  }
  Status Close() override {
    if (closed_) return failed_ ? Status(Fail(*failed_)) : Status();
    Status flushed = failed_ ? Status(Fail(*failed_)) : flush();
    closed_ = true;
    Status closedOk = f_.c->close(f_.fd);
    if (!flushed) return flushed;
    return closedOk;
  }

 private:
  Status flush() {
    if (buf_.empty()) return {};
    size_t sent = 0;
    auto ok = f_.c->write(f_.fd, buf_, sent);
    buf_.clear();
    if (!ok) failed_ = ok.error();
    return ok;
  }

  afcFile f_;
  std::string buf_;
  std::optional<Error> failed_;
  bool closed_ = false;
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
    // Most files go into a folder that is there already: the folders are
    // made only when the open finds one missing, saving a request per level.
    auto fd = c_->open(file, kWriteTruncate);
    if (!fd && Is(fd.error(), ErrNotFound)) {
      std::string dir = path::Dir(file);
      if (dir != root_) TRY(mkdirAll(dir));
      fd = c_->open(file, kWriteTruncate);
    }
    if (!fd) return Fail(std::move(fd).error());
    return std::unique_ptr<Writer>(std::make_unique<writer>(afcFile{c_, *fd}));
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
  keep_.reset();
  return {};
}

}  // namespace cvn::links::iphone::detail
