// SPDX-License-Identifier: LicenseRef-proprietary
// The confined folder on Windows: each step of the way is opened on its own,
// and a step that is "..", a link or a junction (any reparse point that names
// another place) is refused. The folder reached stays open, and so cannot be
// moved or removed while it is in use.
#include "platform/windows_text.h"  // first: windows.h

#include <cerrno>

#include "base/path.h"
#include "platform/faults.h"
#include "platform/platform.h"

namespace cvn::platform {
namespace {

using faults::Call;
using faults::Strike;
using win::ErrnoErr;
using win::SysErr;
using win::SysPath;

// Opens a folder without following a link; the errno number of the refusal
// in number when it is not one.
HANDLE openStep(const std::string& path, int& number) {
  if (Strike(Call::Open, path.c_str())) {
    number = errno;
    return INVALID_HANDLE_VALUE;
  }
  // No FILE_SHARE_DELETE: while it is open, nobody renames the folder away.
  HANDLE h = CreateFileW(SysPath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    number = win::ErrnoOf(GetLastError());
    return h;
  }
  BY_HANDLE_FILE_INFORMATION d;
  number = 0;
  if (!GetFileInformationByHandle(h, &d)) {
    number = win::ErrnoOf(GetLastError());
  } else if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    number = ELOOP;
  } else if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    number = ENOTDIR;
  }
  if (number != 0) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool badName(const std::string& name) {
  return name.empty() || name == "." || name == ".." ||
         name.find_first_of("/\\:") != std::string::npos;
}

}  // namespace

Beneath::~Beneath() {
  if (fd_ != nullptr) CloseHandle(fd_);
}

Result<std::unique_ptr<Beneath>> Beneath::Open(const std::string& root, const std::string& rel,
                                               bool) {
  std::string full = rel.empty() ? root : path::Join(root, rel);
  // The root itself may be reached through a link of the user's choosing.
  if (Strike(Call::Open, root.c_str())) return Fail(ErrnoErr("open", root, errno));
  HANDLE at =
      CreateFileW(SysPath(root).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (at == INVALID_HANDLE_VALUE) return Fail(SysErr("open", root));
  std::string here = root;
  for (const auto& part : path::Split(rel)) {
    int number = EXDEV;
    HANDLE next = INVALID_HANDLE_VALUE;
    if (!badName(part)) {
      here = path::Join(here, part);
      next = openStep(here, number);
    }
    CloseHandle(at);
    if (next == INVALID_HANDLE_VALUE) return Fail(ErrnoErr("open", full, number));
    at = next;
  }
  return std::make_unique<Beneath>(at, full);
}

Result<FileInfo> Beneath::Lstat(const std::string& name) const {
  if (badName(name)) return Fail(ErrnoErr("lstat", path_ + "/" + name, EINVAL));
  return platform::Lstat(path_ + "/" + name);
}

Result<std::unique_ptr<File>> Beneath::OpenFile(const std::string& name) const {
  std::string full = path_ + "/" + name;
  if (badName(name)) return Fail(ErrnoErr("open", full, EINVAL));
  if (Strike(Call::Open, full.c_str())) return Fail(ErrnoErr("open", full, errno));
  HANDLE h = CreateFileW(
      SysPath(full).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(SysErr("open", full));
  auto file = std::make_unique<File>(h, full);
  BY_HANDLE_FILE_INFORMATION d;
  if (!GetFileInformationByHandle(h, &d)) return Fail(SysErr("stat", full));
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Fail(ErrnoErr("open", full, ELOOP));
  }
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Fail(ErrnoErr("open", full, EISDIR));
  }
  if (GetFileType(h) != FILE_TYPE_DISK) return Fail(ErrnoErr("open", full, EINVAL));
  return file;
}

Result<std::vector<DirEntry>> Beneath::List() const {
  return ReadDir(path_);
}

Status Beneath::RenameNoReplace(const std::string& from, const std::string& to) const {
  std::string what = path_ + "/" + from + " " + path_ + "/" + to;
  if (badName(from) || badName(to)) return Fail(ErrnoErr("rename", what, EINVAL));
  return platform::RenameNoReplace(path_ + "/" + from, path_ + "/" + to);
}

}  // namespace cvn::platform
