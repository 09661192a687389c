// SPDX-License-Identifier: LicenseRef-proprietary
#include "fake_conn.h"

#include <unistd.h>

#include "base/path.h"
#include "base/try.h"
#include "platform/platform.h"

namespace cvn::testing {
namespace {

using links::mtp::detail::object;

// Bytes go to a file outside the storages and are moved into place whole,
// as a phone shows an object only once it is complete.
class fakeWriter : public links::mtp::detail::owedWriter {
 public:
  fakeWriter(std::shared_ptr<FakeMtp> phone, std::unique_ptr<platform::File> file,
             std::string target, int64_t size)
      : owedWriter(size),
        phone_(std::move(phone)),
        file_(std::move(file)),
        target_(std::move(target)) {}
  // A file_ still set here means the write was neither committed nor abandoned, or that closing it
  // failed in commit, so the pending file is removed.
  ~fakeWriter() override {
    if (file_) abandon();
  }

 protected:
  Status put(std::string_view data) override {
    // The cable is charged before the faults are looked at, so a piece that is then refused still
    // costs its transfer time.
    phone_->line().Pass(static_cast<int64_t>(data.size()));
    if (phone_->FailWrite && phone_->FailWrite(target_)) return Fail("the phone is full");
    int64_t stop = phone_->StopWritesAfter;
    // A piece that would cross the limit is refused whole. With a limit of 4, two writes of 2
    // bytes pass, while a single write of 10 fails with nothing written.
    if (stop >= 0 && written_ + static_cast<int64_t>(data.size()) > stop) {
      return Fail("the phone stopped the transfer");
    }
    written_ += static_cast<int64_t>(data.size());
    return file_->Write(data);
  }
  Status commit() override {
    phone_->line().Answer();  // the data phase's own response
    // The path is read first because file_ is gone by the time of the rename. If the close fails,
    // file_ stays set and the destructor removes the file.
    std::string at = file_->Path();
    TRY(file_->Close());
    file_.reset();
    return platform::Rename(at, target_);
  }
  void abandon() override {
    std::string at = file_->Path();
    (void)file_->Close();
    file_.reset();
    (void)platform::Remove(at);
  }

 private:
  std::shared_ptr<FakeMtp> phone_;
  // Null once the file is closed, which tells the destructor there is nothing left to abandon.
  std::unique_ptr<platform::File> file_;
  std::string target_;
  int64_t written_ = 0;
};

// A file's bytes as they come over the cable.
class cabledReader : public Reader {
 public:
  cabledReader(std::shared_ptr<FakeMtp> phone, std::unique_ptr<Reader> r)
      : phone_(std::move(phone)), r_(std::move(r)) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = TRY(r_->Read(buf));
    // Charged by the bytes that came, not by the size of the buffer.
    phone_->line().Pass(static_cast<int64_t>(n));
    return n;
  }
  Status Close() override { return r_->Close(); }
  std::optional<int64_t> Remaining() const override { return r_->Remaining(); }

 private:
  std::shared_ptr<FakeMtp> phone_;
  std::unique_ptr<Reader> r_;
};

// What a listing costs on the cable per object: an object's properties.
constexpr int64_t kListedBytes = 128;

// A phone's names hold characters that Windows refuses in a file name
// ('"', '*', ':', '<', '>', '?', '|'): on Windows the folder keeps each as a
// character of the private-use area (U+F000 plus its code, as wine shows such
// names of Linux files), and lists it as the phone named it.
#ifdef _WIN32
constexpr std::string_view kRefused = "\"*:<>?|";
// For example ':' (0x3a) becomes U+F03A, written as the bytes ef 80 ba.
std::string localName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (kRefused.find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    auto u = 0xf000u + static_cast<unsigned char>(c);  // three bytes of UTF-8
    out += static_cast<char>(0xe0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (u & 0x3f));
  }
  return out;
}
std::string phoneName(const std::string& local) {
  std::string out;
  for (size_t i = 0; i < local.size(); i++) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(local[i + k]); };
    // The length check comes first so that b(1) and b(2) stay inside the string. The mask accepts
    // 0x80 to 0x83 as second byte, which covers U+F000 to U+F0FF; the test below narrows that to
    // the refused characters.
    if (i + 2 < local.size() && b(0) == 0xef && (b(1) & 0xfc) == 0x80) {
      unsigned u = ((b(0) & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
      if (u >= 0xf000 && u < 0xf080 &&
          kRefused.find(static_cast<char>(u - 0xf000)) != std::string_view::npos) {
        out += static_cast<char>(u - 0xf000);
        // Together with the loop's own i++ this steps over all three bytes.
        i += 2;
        continue;
      }
    }
    out += local[i];
  }
  return out;
}
#else
std::string localName(const std::string& name) {
  return name;
}
std::string phoneName(const std::string& local) {
  return local;
}
#endif

class fakeConn : public links::mtp::detail::conn {
 public:
  explicit fakeConn(std::shared_ptr<FakeMtp> phone) : phone_(std::move(phone)) {}

  // An empty id asks for the storages. The call is counted before anything can fail, so failed
  // listings count too.
  Result<std::vector<object>> children(const std::string& id) override {
    phone_->Listings++;
    phone_->line().Answer();
    std::string rel;
    if (!id.empty()) rel = TRY(phone_->pathOf(id));
    if (phone_->FailList && phone_->FailList(rel)) return Fail("the phone did not list " + rel);
    std::vector<object> out;
    // Only the list of storages is empty on a locked phone; an id handed out earlier can still be
    // listed.
    if (id.empty() && phone_->Locked) return out;
    auto entries = TRY(platform::ReadDir(id.empty() ? phone_->Root() : phone_->Local(rel)));
    for (auto& e : entries) {
      // At the top only folders count as storages, and the dot rule keeps the ".pending" folder
      // out of sight.
      if (id.empty() && (e.Name.starts_with(".") || !e.Info.dir)) continue;
      // Ids stand for the path as the local folder spells it, while the object shows the phone's
      // spelling. pathOf can therefore be joined to the root without translating again.
      std::string childRel = path::JoinRel(rel, e.Name);
      out.push_back(object{.id = phone_->idOf(childRel),
                           .name = phoneName(e.Name),
                           .dir = e.Info.dir,
                           .size = e.Info.dir ? 0 : e.Info.Size});
    }
    phone_->line().Pass(kListedBytes * static_cast<int64_t>(out.size()));
    return out;
  }

  Result<std::unique_ptr<Reader>> read(const std::string& id) override {
    phone_->line().Answer();
    auto rel = TRY(phone_->pathOf(id));
    auto f = TRY(platform::OpenRead(phone_->Local(rel)));
    // Without a cable there is nothing to time, so the local file's own reader is handed out
    // unwrapped.
    if (!phone_->line().On()) return std::unique_ptr<Reader>(std::move(f));
    return std::unique_ptr<Reader>(std::make_unique<cabledReader>(phone_, std::move(f)));
  }

  // Nothing appears under the name yet: the bytes go to a pending file that commit moves into
  // place. The new object gets its id when a listing first shows it.
  Result<std::unique_ptr<Writer>> create(const std::string& parent, const std::string& name,
                                         int64_t size) override {
    phone_->Creates++;
    phone_->line().Answer();
    auto rel = TRY(phone_->pathOf(parent));
    auto f = TRY(platform::CreateNew(phone_->pending()));
    return std::unique_ptr<Writer>(std::make_unique<fakeWriter>(
        phone_, std::move(f), phone_->Local(path::JoinRel(rel, localName(name))), size));
  }

  Status mkdir(const std::string& parent, const std::string& name) override {
    phone_->line().Answer();
    auto rel = TRY(phone_->pathOf(parent));
    return platform::Mkdir(phone_->Local(path::JoinRel(rel, localName(name))));
  }

  Status rename(const std::string& id, const std::string& name) override {
    phone_->line().Answer();
    if (phone_->RefuseRename) return Fail("the phone refused the rename");
    auto rel = TRY(phone_->pathOf(id));
    // A path without a slash is a storage, whose parent is the root. Otherwise only the last part
    // changes: "Internal storage/Download/x.part" renamed to "x" gives "Internal
    // storage/Download/x".
    std::string to =
        path::JoinRel(rel.find('/') == std::string::npos ? "" : path::Dir(rel), localName(name));
    TRY(platform::RenameNoReplace(phone_->Local(rel), phone_->Local(to)));
    // Done only after the rename on disk succeeded, so a refused rename leaves the ids as they
    // were.
    phone_->moved(rel, to);
    return {};
  }

  Status remove(const std::string& id) override {
    phone_->line().Answer();
    auto rel = TRY(phone_->pathOf(id));
    if (rel.find('/') == std::string::npos) return Fail("a storage cannot be removed");
    TRY(platform::RemoveAll(phone_->Local(rel)));
    // Ids of everything inside a removed folder go too, so later use of them fails in pathOf as an
    // invalid handle.
    phone_->forget(rel);
    return {};
  }

  Status Close() override { return {}; }
  std::optional<int64_t> capacity() override { return phone_->Capacity.load(); }

 private:
  std::shared_ptr<FakeMtp> phone_;
};

}  // namespace

// The constructor is private, which rules out make_shared. The phone must be owned by a
// shared_ptr, since Connect calls shared_from_this.
std::shared_ptr<FakeMtp> FakeMtp::Make(std::string root, cable::Spec cable) {
  return std::shared_ptr<FakeMtp>(new FakeMtp(std::move(root), cable));
}

std::unique_ptr<links::mtp::detail::conn> FakeMtp::Connect() {
  return std::make_unique<fakeConn>(shared_from_this());
}

void FakeMtp::Replug() {
  std::lock_guard lock(mu_);
  // next_ runs on, so an id is not handed out twice: after "1:7" the next one may be "2:8".
  generation_++;
  paths_.clear();
  ids_.clear();
}

Result<std::string> FakeMtp::pathOf(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = paths_.find(id);
  // MTP's "invalid object handle": an id of an earlier plug-in, or of an
  // object that is gone.
  if (it == paths_.end()) return Fail("invalid object handle " + id);
  return it->second;
}

// A path keeps its id from one listing to the next until it is forgotten, moved or replugged. ids_
// and paths_ mirror each other and change together under mu_.
std::string FakeMtp::idOf(const std::string& rel) {
  std::lock_guard lock(mu_);
  auto it = ids_.find(rel);
  if (it != ids_.end()) return it->second;
  std::string id = std::to_string(generation_) + ":" + std::to_string(next_++);
  ids_[rel] = id;
  paths_[id] = rel;
  return id;
}

void FakeMtp::forget(const std::string& rel) {
  std::lock_guard lock(mu_);
  for (auto it = ids_.begin(); it != ids_.end();) {
    if (path::Within(rel, it->first)) {
      paths_.erase(it->second);
      // Erasing returns the next entry, so the loop advances by itself only when it keeps one.
      it = ids_.erase(it);
    } else {
      ++it;
    }
  }
}

// The object keeps its id under the new path, but objects inside a moved folder lose theirs and
// get new ones at the next listing.
void FakeMtp::moved(const std::string& from, const std::string& to) {
  std::string id;
  {
    std::lock_guard lock(mu_);
    // Read before forget erases it. The lock is released in between because forget takes mu_
    // itself, and the mutex is not recursive.
    id = ids_[from];
  }
  forget(from);
  forget(to);
  std::lock_guard lock(mu_);
  ids_[to] = id;
  paths_[id] = to;
}

std::string FakeMtp::pending() {
  std::lock_guard lock(mu_);
  std::string dir = root_ + "/.pending";
  (void)platform::MkdirAll(dir);
  // The process id and the counter shared with idOf keep names apart, between processes on one
  // folder and between writers in one process.
  return dir + "/" + std::to_string(getpid()) + "-" + std::to_string(next_++);
}

}  // namespace cvn::testing
