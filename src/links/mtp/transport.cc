// SPDX-License-Identifier: LicenseRef-proprietary
#include <algorithm>

#include "base/path.h"
#include "base/quote.h"
#include "base/try.h"
#include "links/mtp/mtp.h"
#include "links/mtp/spool.h"

namespace cvn::links::mtp {
namespace {

// Resolves paths to MTP object ids by listing one folder after another, starting at the "Ondrel
// Export" folder inside a storage's Download. walk does this for the operations that take a path,
// which then act on the id it returns. The id of the start folder is kept in export_ under mu_ and
// dropped once it proves stale. Most operations do their work in an inner lambda, so that a
// failure at any step is wrapped once with the operation and path.
constexpr const char* kDownload = "Download";
constexpr const char* kExport = "Ondrel Export";

Error notFound(const std::string& context) {
  return Error::Wrap(context, Error(ErrNotFound));
}

}  // namespace

// Takes mu_ itself. With export_ empty, the next exportFolder searches the storages again.
void Transport::forgetExport() {
  std::lock_guard lock(mu_);
  export_.clear();
}

// A failed listing is marked ErrStale, while a name absent from a good listing gives ErrNotFound;
// step, walk and removeChild depend on the difference. The comparison is exact, and the first
// match wins.
Result<detail::object> Transport::child(const std::string& parent, const std::string& name) {
  auto kids = c_->children(parent);
  if (!kids) return Fail(Error::Mark(detail::ErrStale, std::move(kids).error()));
  auto it = std::ranges::find_if(*kids, [&](const detail::object& o) { return o.name == name; });
  if (it == kids->end()) return Fail(notFound(name));
  return std::move(*it);
}

// Makes the folder only when a good listing lacked the name, then lists again to get the new
// object with its id.
Result<detail::object> Transport::step(const detail::object& parent, const std::string& name,
                                       bool create) {
  auto found = child(parent.id, name);
  if (found || !create || !Is(found.error(), ErrNotFound)) return found;
  TRY(c_->mkdir(parent.id, name));
  return child(parent.id, name);
}

// The lock spans the whole search, so two calls at once cannot both find the folder missing and
// create it twice.
Result<detail::object> Transport::exportFolder(bool create) {
  std::lock_guard lock(mu_);
  if (!export_.empty()) return detail::object{.id = export_, .name = kExport, .dir = true};
  auto storages = TRY(c_->children(""));
  if (storages.empty()) return Fail(detail::ErrNoStorage);
  for (const auto& storage : storages) {
    auto download = child(storage.id, kDownload);
    // A storage without Download is passed over; any other failure ends the search.
    if (!download && Is(download.error(), ErrNotFound)) continue;
    if (!download) return Fail(std::move(download).error());
    // The first storage with a Download folder settles the search: without create, a missing
    // export folder there is an error, and later storages are not tried.
    auto folder = TRY(step(*download, kExport, create));
    export_ = folder.id;
    return folder;
  }
  return Fail(notFound("no storage holds Download"));
}

// Returns whatever the last name resolves to, file or folder, so callers check dir themselves.
// With create, each missing name becomes a folder, the last one included.
Result<detail::object> Transport::walk(const std::string& path, bool create) {
  std::string clean = path::Clean(path);
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos ||
      clean == ".." || clean.starts_with("../") || clean.starts_with("/")) {
    return Fail("bad phone path " + Quote(path));
  }
  auto names = path::Split(clean);
  for (int attempt = 0;; attempt++) {
    auto root = exportFolder(create);
    // "." is the export folder itself. It may come straight from export_ without asking the phone,
    // so its id is not yet proven here.
    if (!root || clean == ".") return root;
    detail::object at = std::move(*root);
    std::string walked;
    bool again = false;
    for (size_t i = 0; i < names.size(); i++) {
      // For "a/b" where a is a file, the second round stops here and names a; the error counts as
      // not found.
      if (!at.dir) return Fail(Error::Wrap(walked + ": not a folder", Error(ErrNotFound)));
      auto next = step(at, names[i], create);
      // The remembered folder may belong to an earlier plug-in: find it anew, once.
      if (!next && i == 0 && attempt == 0 && Is(next.error(), detail::ErrStale)) {
        forgetExport();
        again = true;
        break;
      }
      if (!next) return Fail(std::move(next).error());
      at = std::move(*next);
      walked = path::JoinRel(walked, names[i]);
    }
    if (!again) return at;
  }
}

Status Transport::Find(const std::string& path) {
  TRY(walk(path, false));
  return {};
}

Result<std::vector<protocol::Entry>> Transport::List(const std::string& path) {
  auto run = [&]() -> Result<std::vector<protocol::Entry>> {
    auto folder = TRY(walk(path, false));
    if (!folder.dir) return Fail(notFound("not a folder"));
    auto kids = c_->children(folder.id);
    if (!kids) {
      // For "." walk may have returned the remembered id untested, so this listing can be the
      // first to show that it is stale. This call still fails, but the next one searches anew.
      forgetExport();
      return Fail(std::move(kids).error());
    }
    std::vector<protocol::Entry> out;
    out.reserve(kids->size());
    for (auto& k : *kids)
      out.push_back(protocol::Entry{std::move(k.name), k.dir, k.size});
    return out;
  };
  auto out = run();
  if (!out) return Wrapf("list " + path, std::move(out).error());
  return out;
}

Result<std::unique_ptr<Reader>> Transport::Open(const std::string& path) {
  auto run = [&]() -> Result<std::unique_ptr<Reader>> {
    auto file = TRY(walk(path, false));
    if (file.dir) return Fail(Error(ErrIsDir, "is a folder"));
    return c_->read(file.id);
  };
  auto out = run();
  if (!out) return Wrapf("open " + path, std::move(out).error());
  return out;
}

// A name that is not there counts as removed, but a failed listing is an error, since it does not
// show whether the name exists.
Status Transport::removeChild(const std::string& parent, const std::string& name) {
  auto old = child(parent, name);
  if (!old && Is(old.error(), ErrNotFound)) return {};
  if (!old) return Fail(std::move(old).error());
  return c_->remove(old->id);
}

Result<std::unique_ptr<Writer>> Transport::Create(const std::string& path) {
  return CreateSized(path, -1);
}

Result<std::unique_ptr<Writer>> Transport::CreateSized(const std::string& path, int64_t size) {
  auto run = [&]() -> Result<std::unique_ptr<Writer>> {
    std::string clean = path::Clean(path);
    auto parent = TRY(walk(path::Dir(clean), true));
    std::string name = path::Base(clean);
    // child returns the first match, so an old object left beside the new one could be found in
    // its place.
    TRY(removeChild(parent.id, name));
    // Zero is a known size and goes to create; only a negative one is spooled.
    if (size < 0) return detail::spool(*c_, parent.id, name);
    return c_->create(parent.id, name, size);
  };
  auto out = run();
  if (!out) return Wrapf("create " + path, std::move(out).error());
  return out;
}

Status Transport::Rename(const std::string& from, const std::string& to) {
  std::string oldPath = path::Clean(from), newPath = path::Clean(to);
  // Must come before the target is removed: with equal paths, the target found below would be the
  // file itself.
  if (oldPath == newPath) return {};
  if (path::Dir(oldPath) != path::Dir(newPath)) {
    return Fail("rename " + from + ": MTP renames only within a folder");
  }
  auto run = [&]() -> Status {
    // One walk to the folder and one listing of it find both the file and
    // any target it replaces: a batch folder holds thousands of files, and
    // every listing of it is a full one.
    auto parent = TRY(walk(path::Dir(oldPath), false));
    if (!parent.dir) return Fail(notFound("not a folder"));
    auto kids = c_->children(parent.id);
    if (!kids) return Fail(Error::Mark(detail::ErrStale, std::move(kids).error()));
    std::string oldName = path::Base(oldPath), name = path::Base(newPath);
    auto named = [&](const std::string& n) {
      return std::ranges::find_if(*kids, [&](const detail::object& o) { return o.name == n; });
    };
    auto file = named(oldName);
    // Checked before the target is touched, so a missing source leaves the target in place.
    if (file == kids->end()) return Fail(notFound(oldName));
    if (auto target = named(name); target != kids->end()) TRY(c_->remove(target->id));
    return c_->rename(file->id, name);
  };
  auto out = run();
  if (!out) return Wrapf("rename " + from, std::move(out).error());
  return out;
}

Status Transport::RemoveAll(const std::string& path) {
  auto run = [&]() -> Status {
    auto found = walk(path, false);
    if (!found && Is(found.error(), ErrNotFound)) return {};
    if (!found) return Fail(std::move(found).error());
    auto gone = c_->remove(found->id);
    // An object that vanished between the walk and the removal is as good as removed.
    if (!gone && !Is(gone.error(), ErrNotFound)) return gone;
    // The export folder itself is gone, so its remembered id must not serve later calls.
    if (path::Clean(path) == ".") forgetExport();
    return {};
  };
  auto out = run();
  if (!out) return Wrapf("remove " + path, std::move(out).error());
  return out;
}

// Later calls succeed without closing c_ again, even when the first close failed.
Status Transport::Close() {
  if (closed_) return {};
  closed_ = true;
  return c_->Close();
}

}  // namespace cvn::links::mtp
