// SPDX-License-Identifier: LicenseRef-proprietary
// A batch's files over MTP without a walk and two listings each: the folders
// the batch writes into are walked to once and listed once, what is written
// is remembered for the batch's life, and the renames find their files in
// one listing per folder at the end. The phone leaves a batch folder alone
// until its manifest is there, so nothing else changes it meanwhile; any
// failure spends the writer with all it learnt.
#include <map>
#include <optional>
#include <vector>

#include "base/path.h"
#include "base/try.h"
#include "links/mtp/mtp.h"
#include "links/mtp/spool.h"

namespace cvn::links::mtp {

class batchWriter : public protocol::SpentOnFailure {
 public:
  explicit batchWriter(Transport& t) : t_(t) {}

 private:
  struct folder {
    detail::object at;
    std::map<std::string, std::string> held;  // what it held when first listed: name -> id
    std::vector<std::string> written;         // names whose ".part" this batch wrote
  };

  Result<folder*> folderOf(const std::string& dir) {
    auto it = folders_.find(dir);
    if (it != folders_.end()) return &it->second;
    folder f;
    f.at = TRY(t_.walk(dir, true));
    auto kids = t_.c_->children(f.at.id);
    if (!kids) return Fail(std::move(kids).error());
    for (auto& k : *kids)
      f.held[k.name] = k.id;
    return &folders_.emplace(dir, std::move(f)).first->second;
  }

  Status put(const std::string& path, Reader& data) override {
    std::string clean = path::Clean(path);
    auto run = [&]() -> Status {
      folder* f = TRY(folderOf(path::Dir(clean)));
      std::string name = path::Base(clean), part = name + ".part";
      if (auto old = f->held.find(part); old != f->held.end()) {
        TRY(t_.c_->remove(old->second));
        f->held.erase(old);
      }
      auto size = data.Remaining();
      auto w = size ? t_.c_->create(f->at.id, part, *size) : detail::spool(*t_.c_, f->at.id, part);
      if (!w) return Fail(std::move(w).error());
      if (auto copied = Copy(**w, data); !copied) {
        (void)(*w)->Close();
        return Fail(std::move(copied).error().Err);
      }
      TRY((*w)->Close());
      f->written.push_back(name);
      return {};
    };
    auto ok = run();
    if (!ok) return Wrapf("write " + path, std::move(ok).error());
    return ok;
  }

  Status finish() override {
    for (auto& [dir, f] : folders_) {
      if (f.written.empty()) continue;
      auto kids = t_.c_->children(f.at.id);
      if (!kids) return Wrapf("rename " + dir, std::move(kids).error());
      std::map<std::string, std::string> now;
      for (auto& k : *kids)
        now[k.name] = k.id;
      for (const auto& name : f.written) {
        std::string path = path::JoinRel(dir, name);
        auto part = now.find(name + ".part");
        if (part == now.end()) {
          return Fail(Error::Wrap("rename " + path, Error(ErrNotFound)));
        }
        if (auto target = now.find(name); target != now.end()) {
          if (auto ok = t_.c_->remove(target->second); !ok) {
            return Wrapf("rename " + path, std::move(ok).error());
          }
        }
        if (auto ok = t_.c_->rename(part->second, name); !ok) {
          return Wrapf("rename " + path, std::move(ok).error());
        }
      }
      f.written.clear();
    }
    return {};
  }

  Transport& t_;
  std::map<std::string, folder> folders_;  // by link path, learnt in this batch
};

std::unique_ptr<protocol::BatchWriter> Transport::Batch() {
  return std::make_unique<batchWriter>(*this);
}

}  // namespace cvn::links::mtp
