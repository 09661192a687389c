// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/add.h"
#include "base/try.h"

#include "base/path.h"
#include "folder/names.h"
#include "folder/tree.h"
#include "protocol/ids.h"

namespace cvn::folder {
using namespace detail;
namespace {}  // namespace

void to_json(json::Json& j, const Added& a) {
  j = json::Json::object();
  json::Put(j, "to", a.To);
  j["paths"] = json::Array(a.Paths);
  json::Put(j, "files", a.Files);
  json::Put(j, "bytes", a.Bytes);
}

// Writes, closes, sets the time and renames, in that order: the time is set after the last write,
// which would change it again, and the final name comes last. Once the hidden file exists, each
// failing step goes through fail, which closes and removes it.
Status detail::copyFile(const std::string& source, const std::string& target,
                        const platform::FileInfo& info, Added& added) {
  auto in = TRY(platform::OpenRead(source));
  // A fresh hidden name: the copy never writes over anything, even a stray
  // file that happens to carry the target's name plus ".cvpart".
  std::string hidden = ".";  // built in steps: GCC 12 misreads "." + text as overlapping
  hidden += protocol::NewID();
  hidden += ".cvpart";
  std::string temp = path::Join(path::Dir(target), hidden);
  auto out = TRY(platform::CreateNew(temp, 0666));
  auto fail = [&](Error e) -> Status {
    (void)out->Close();
    (void)platform::Remove(temp);
    return Fail(std::move(e));
  };
  if (auto copied = Copy(*out, *in); !copied) {
    return fail(Error::Wrap("copy " + source, std::move(copied).error().Err));
  }
  if (auto ok = out->Close(); !ok) return fail(std::move(ok).error());
  if (auto ok = platform::SetTimes(temp, info.MtimeNs); !ok) return fail(std::move(ok).error());
  // Fails if the target's name has been taken meanwhile, and the hidden copy is removed. The
  // counts below rise only after this step, so they never include an unfinished file.
  if (auto ok = platform::RenameNoReplace(temp, target); !ok) return fail(std::move(ok).error());
  added.Files++;
  added.Bytes += info.Size;
  return {};
}

Result<std::string> detail::copyIn(const std::string& source, const std::string& dest,
                                   Added& added) {
  auto info = TRY(platform::Stat(source));
  std::string wanted = localName(path::Base(source));
  if (info.dir) {
    // Read before the new folder is made, so a source that cannot be listed leaves no empty folder
    // behind.
    auto entries = TRY(platform::ReadDir(source));
    std::string name = TRY(ClaimFreeName(dest, wanted, [&](const std::string& free) {
      return platform::Mkdir(path::Join(dest, free), 0755);
    }));
    // Built from the name really claimed, which may differ from the wanted one; the entries must
    // land in the folder just made.
    const std::string target = path::Join(dest, name);
    for (const auto& e : entries) {
      // Inside a folder, anything that is neither file nor folder is passed over silently; given
      // as the source itself, it is an error below.
      if (ignored(e.Name) || !(e.Info.dir || e.Info.Regular)) continue;
      TRY(copyIn(path::Join(source, e.Name), target, added));
    }
    return name;
  }
  if (info.Regular) {
    return ClaimFreeName(dest, wanted, [&](const std::string& free) {
      return copyFile(source, path::Join(dest, free), info, added);
    });
  }
  return Fail(source + " is not a file or a folder");
}

Status Add(const Folder& folder, const std::vector<std::string>& sources, const std::string& to,
           Added& out) {
  // The root is "" inside the tree but shown as ".", so it is turned one way here and back for
  // out.To.
  std::string rel = to == "." ? "" : to;
  out = Added{rel.empty() ? "." : rel, {}, 0, 0};
  auto tree = TRY(Scan(folder.Root));
  Dir* dest = tree.ByRel(rel);
  if (dest == nullptr) return Fail(to + " is not a folder in the Computer folder");
  std::string destLocal = tree.Local(dest->Rel);
  auto destReal = TRY(platform::RealPath(destLocal));
  for (const auto& given : sources) {
    auto source = TRY(platform::Absolute(given));
    // Links are resolved first: a link to a folder above the destination
    // would otherwise copy the folder into itself without end.
    auto real = platform::RealPath(source);
    // Refuses a source that holds the destination, such as /a copied into /a/b. If the real path
    // cannot be found, the check on the plain paths still applies.
    if ((real && path::Within(*real, destReal)) || path::Within(source, destLocal)) {
      return Fail(source + " cannot be copied into itself");
    }
    // Sources are copied one after another with no rollback: when the third fails, the first two
    // stay in place and in out.
    auto name = TRY(copyIn(source, destLocal, out));
    out.Paths.push_back(path::JoinRel(dest->Rel, name));
  }
  return {};
}

}  // namespace cvn::folder
