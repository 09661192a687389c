// SPDX-License-Identifier: LicenseRef-proprietary
// Windows forms of the platform calls: UTF-16 at every system call, long
// paths, the system's error codes read as errno numbers.
#include "platform/windows_text.h"  // first: windows.h
// After windows.h:
#include <bcrypt.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/path.h"
#include "base/try.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace cvn::platform {
namespace {

using faults::Call;
using faults::Strike;
using win::ErrnoErr;
using win::SysErr;
using win::SysPath;
using win::Wide;

// Every open lets others read, write, rename and remove the file, as on
// Linux; only the folder lock shares nothing.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Shared by the handle lookups and the folder listing, so both sort entries into kinds the same
// way: exactly one of Symlink, dir and Regular ends up true. Dev and Ino are not set here, so
// entries from a listing carry 0 in both.
FileInfo InfoOf(DWORD attrs, int64_t size, const FILETIME& mtime) {
  FileInfo info;
  info.Size = size;
  // The link test comes first because a link to a folder carries both attributes,
  // FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_REPARSE_POINT. With both set, Symlink is true and
  // dir stays false, so a walk that descends on dir does not enter the link's target.
  info.Symlink = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.dir = !info.Symlink && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.Regular = !info.Symlink && !info.dir;
  info.MtimeNs = win::UnixNs(mtime);
  info.Mode = info.dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  // Only a regular file reads as 0444. The attribute does not stop anyone from creating entries in
  // a folder, and Chmod leaves folders alone for its part.
  if (info.Regular && (attrs & FILE_ATTRIBUTE_READONLY) != 0) info.Mode = S_IFREG | 0444;
  if (info.dir) info.Size = 0;
  return info;
}

Result<FileInfo> InfoOfHandle(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION d;
  if (!GetFileInformationByHandle(h, &d)) return Fail(SysErr("stat", path));
  // The size comes in two 32-bit halves. The high one is widened before the shift, since shifting
  // a 32-bit value by 32 is undefined: high 1 and low 5 give 4294967301.
  auto info =
      InfoOf(d.dwFileAttributes, (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow,
             d.ftLastWriteTime);
  // Volume serial number and file index together tell whether two paths name the same file, as
  // device and inode do on Linux. They take an open handle, which is why a listing lacks them.
  info.Dev = d.dwVolumeSerialNumber;
  info.Ino = (static_cast<uint64_t>(d.nFileIndexHigh) << 32) | d.nFileIndexLow;
  return info;
}

// A handle for looking at a file or folder (no data access).
HANDLE OpenMeta(const std::string& path, bool follow, DWORD access = 0) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT
  // opens the link itself rather than its target. The caller owns the handle and must test for
  // INVALID_HANDLE_VALUE, not null.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(SysPath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

Result<FileInfo> StatWith(const char* call, const std::string& path, bool follow) {
  HANDLE h = OpenMeta(path, follow);
  if (h == INVALID_HANDLE_VALUE) return Fail(SysErr(call, path));
  // Any error is built inside InfoOfHandle, before CloseHandle can disturb the thread's last
  // error.
  auto info = InfoOfHandle(h, path);
  CloseHandle(h);
  return info;
}

// Lists a folder; each entry's details come with the listing.
template <class F>
Status EachEntry(const std::string& path, F&& f) {
  // Here and in the calls below, Strike is asked before the system call. When it answers true the
  // operation fails with errno and the system has not been touched.
  if (Strike(Call::Open, path.c_str())) return Fail(ErrnoErr("open", path, errno));
  std::wstring pattern = SysPath(path);
  // The search needs "folder\*". A path that already ends in a backslash, such as a drive root,
  // gets only the star: "C:\" becomes "C:\*", "C:\a" becomes "C:\a\*".
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW d;
  // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads, and the large fetch
  // asks for more entries per trip to the file system.
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // Kept at once, because the GetFileAttributesW call below may replace the last error.
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};  // an empty drive root
    // A file, not a folder, answers "not found" for its pattern.
    DWORD attrs = GetFileAttributesW(SysPath(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Fail(ErrnoErr("open", path, ENOTDIR));
    }
    return Fail(SysErr("open", path, code));
  }
  // The first entry is already in d when the loop starts, so each round handles d and then fetches
  // the next. f may have been called for some entries before a failure; ReadDir and ReadDirNames
  // then drop their partial lists.
  for (;;) {
    std::wstring_view name = d.cFileName;
    if (name != L"." && name != L"..") {
      auto info =
          InfoOf(d.dwFileAttributes, (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow,
                 d.ftLastWriteTime);
      // Only name surrogates (symbolic links, junctions) count as links; other
      // reparse points (deduplicated or cloud files) are files as any other.
      if (info.Symlink && !IsReparseTagNameSurrogate(d.dwReserved0)) {
        // dwReserved0 holds a reparse tag only when the reparse attribute is set, hence the
        // Symlink test before it. The details are worked out again with that attribute cleared, so
        // that dir, Regular, Size and Mode all follow from it: a cloud folder becomes a folder, a
        // deduplicated file a regular file with its size.
        info = InfoOf(d.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT,
                      (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow,
                      d.ftLastWriteTime);
      }
      f(win::Narrow(name), info);
    }
    if (Strike(Call::Readdir, path.c_str())) {
      FindClose(h);
      return Fail(ErrnoErr("readdir", path, errno));
    }
    if (!FindNextFileW(h, &d)) {
      // FindNextFileW returns false both at the end and on failure; only the code tells them
      // apart, and it must be read before FindClose.
      DWORD code = GetLastError();
      FindClose(h);
      if (code == ERROR_NO_MORE_FILES) return {};
      return Fail(SysErr("readdir", path, code));
    }
  }
}

// The common path of the opens below. disposition decides what a missing or existing file means:
// OPEN_EXISTING fails on a missing one, CREATE_NEW on an existing one, OPEN_ALWAYS accepts both
// and keeps the content. The File returned owns the handle.
Result<std::unique_ptr<File>> OpenWith(const std::string& path, DWORD access, DWORD disposition,
                                       DWORD share = kShareAll) {
  if (Strike(Call::Open, path.c_str())) return Fail(ErrnoErr("open", path, errno));
  HANDLE h = CreateFileW(SysPath(path).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A folder answers "access denied"; say what it is.
    DWORD attrs = GetFileAttributesW(SysPath(path).c_str());
    // Both conditions are needed: a file may be refused for its own permissions, and a folder may
    // fail for another reason. Only a refused folder becomes EISDIR, the number Linux gives.
    if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Fail(ErrnoErr("open", path, EISDIR));
    }
    return Fail(SysErr("open", path, code));
  }
  return std::make_unique<File>(h, path);
}

// Six characters of a fresh name.
std::string RandomName() {
  // One case of letters only, since Windows file names normally ignore case: "aB" and "Ab" would
  // be the same name. A byte picks by remainder, so 200 gives 200 % 36 = 20, the letter "u". A
  // name may still be taken; CreateTemp and MakeTempDir handle that.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    for (auto& b : bytes)
      b = static_cast<unsigned char>(std::rand());
  }
  std::string out;
  for (auto b : bytes)
    out += kLetters[b % 36];
  return out;
}

// Where MkdirAll stops climbing: "", "/", ".", "C:", "C:/" and "C:\" are taken to exist and are
// never created.
bool IsRoot(const std::string& p) {
  return p.empty() || p == "/" || p == "." || (p.size() == 2 && p[1] == ':') ||
         (p.size() == 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\'));
}

}  // namespace

File::~File() {
  // Close sets fd_ to null, so a file closed by hand is not closed again here. That matters
  // because Windows may already have given the same handle value to something else.
  if (fd_ != nullptr) CloseHandle(fd_);
}

Result<size_t> File::Read(std::span<char> buf) {
  if (Strike(Call::Read, path_.c_str())) return Fail(ErrnoErr("read", path_, errno));
  DWORD n = 0;
  // The count is a 32-bit DWORD. Without the cap a buffer of exactly 4 GiB would be cast to 0, and
  // a read of 0 bytes looks like the end of the stream. A larger buffer simply gets a short read
  // of at most 1 GiB.
  DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(fd_, buf.data(), want, &n, nullptr)) {
    DWORD code = GetLastError();
    // A pipe whose writer has closed its end reports ERROR_BROKEN_PIPE; to a reader that is the
    // end of the stream, so it answers 0 as for a file.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
    return Fail(SysErr("read", path_, code));
  }
  return static_cast<size_t>(n);
}

Result<size_t> File::ReadAt(std::span<char> buf, int64_t offset) {
  if (Strike(Call::Read, path_.c_str())) return Fail(ErrnoErr("read", path_, errno));
  // A read at an offset moves a synchronous handle's position: keep it.
  LARGE_INTEGER zero{}, pos{};
  // Between this call and the restoring one below the position is not the caller's, so calls on
  // one File must not overlap, even though ReadAt looks free of side effects.
  if (!SetFilePointerEx(fd_, zero, &pos, FILE_CURRENT)) return Fail(SysErr("read", path_));
  OVERLAPPED at{};
  // The offset is split into two 32-bit halves: 4294967301 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset & 0xffffffff);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  bool ok = ::ReadFile(fd_, buf.data(), want, &n, &at);
  // Taken before the position is restored, as SetFilePointerEx may change the last error.
  DWORD code = ok ? 0 : GetLastError();
  SetFilePointerEx(fd_, pos, nullptr, FILE_BEGIN);
  // A read at or past the end fails with ERROR_HANDLE_EOF when an OVERLAPPED is given, rather than
  // succeeding with 0 bytes. n is still 0 then, which is the promised answer.
  if (!ok && code != ERROR_HANDLE_EOF) return Fail(SysErr("read", path_, code));
  return static_cast<size_t>(n);
}

Status File::Write(std::string_view data) {
  // Writes until nothing is left, in pieces of at most 1 GiB: 2.5 GiB goes as 1, 1 and 0.5. On an
  // error the earlier pieces stay in the file. Empty data makes no system call.
  while (!data.empty()) {
    if (Strike(Call::Write, path_.c_str())) return Fail(ErrnoErr("write", path_, errno));
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(fd_, data.data(), want, &n, nullptr)) return Fail(SysErr("write", path_));
    data.remove_prefix(n);
  }
  return {};
}

// No copy between two open handles without the bytes passing through this
// process: the caller copies through memory.
bool File::CopyFrom(Reader&, int64_t&) {
  return false;
}

Result<size_t> File::CopySome(Reader&, size_t) {
  // ErrUnsupported is the agreed sign that the bytes must go through memory; neither file's
  // position has moved.
  return Wrapf("copy " + path_, Error(ErrUnsupported));
}

Status File::Close() {
  if (fd_ == nullptr) return {};
  HANDLE h = fd_;
  // Cleared before CloseHandle, so that even a failed close is not tried again by the destructor.
  fd_ = nullptr;
  if (!CloseHandle(h)) return Fail(SysErr("close", path_));
  return {};
}

std::optional<int64_t> File::Remaining() const {
  // Pipes and devices have no size to subtract from, and a closed file has no handle to ask: both
  // answer nullopt, meaning unknown rather than 0.
  if (fd_ == nullptr || GetFileType(fd_) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER size{}, zero{}, pos{};
  if (!GetFileSizeEx(fd_, &size) || !SetFilePointerEx(fd_, zero, &pos, FILE_CURRENT)) {
    return std::nullopt;
  }
  // The position may lie beyond the end, for instance after the file was cut; that counts as 0
  // left, not a negative number.
  return std::max<int64_t>(0, size.QuadPart - pos.QuadPart);
}

Status File::Sync() {
  if (Strike(Call::Fsync, path_.c_str())) return Fail(ErrnoErr("sync", path_, errno));
  if (!FlushFileBuffers(fd_)) return Fail(SysErr("sync", path_));
  return {};
}

// A file marked for the disk: Windows has no flush of a whole volume for a
// plain user (SyncFileSystem below), so the later flush the caller counts on
// cannot come; the file is flushed now, and a failure is told now.
Status File::StartWriteback() {
  return Sync();
}

Result<FileInfo> File::Stat() const {
  return InfoOfHandle(fd_, path_);
}

void AdviseHugePages(void*, size_t) {}

// Windows has no flush of a whole volume for a user without administrator
// rights: the files are flushed one by one where that matters (Sync, and
// StartWriteback, which the callers of this one use on each file).
Status SyncFileSystem(const std::string& path) {
  if (Strike(Call::Fsync, path.c_str())) return Fail(ErrnoErr("syncfs", path, errno));
  return {};
}

Result<std::unique_ptr<File>> OpenRead(const std::string& path) {
  return OpenWith(path, GENERIC_READ, OPEN_EXISTING);
}

Result<std::unique_ptr<File>> CreateFile(const std::string& path, mode_t) {
  // OPEN_ALWAYS and a cut rather than CREATE_ALWAYS, which refuses a hidden file.
  auto f = TRY(OpenWith(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
  // A newly opened handle stands at position 0, so setting the end there empties the file. The
  // mode is not used; an existing file keeps its attributes.
  if (!SetEndOfFile(f->Fd())) return Fail(SysErr("truncate", path));
  return f;
}

Result<std::unique_ptr<File>> CreateNew(const std::string& path, mode_t) {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

Result<std::unique_ptr<File>> OpenAppend(const std::string& path, mode_t) {
  // Append-only access: every write lands at the end, as O_APPEND.
  return OpenWith(path, FILE_APPEND_DATA | SYNCHRONIZE | GENERIC_READ, OPEN_ALWAYS);
}

Result<std::unique_ptr<File>> OpenAtEnd(const std::string& path, mode_t) {
  auto f = TRY(OpenWith(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
  LARGE_INTEGER zero{};
  // The position is set once, here. Bytes another writer adds later would be overwritten, unlike
  // with OpenAppend, where each write finds the end anew.
  if (!SetFilePointerEx(f->Fd(), zero, nullptr, FILE_END)) return Fail(SysErr("seek", path));
  return f;
}

Result<std::unique_ptr<File>> CreateTemp(const std::string& dir, const std::string& prefix,
                                         const std::string& suffix) {
  for (int tries = 0;; ++tries) {
    std::string name = path::Join(dir, prefix + RandomName() + suffix);
    auto f = CreateNew(name);
    // Leaves the loop on success, on any error other than a taken name, or on the 101st try (tries
    // runs from 0 to 100). CreateNew checks and creates in one step, so no one can take the name
    // in between.
    if (f || !Is(f.error(), ErrExists) || tries == 100) {
      if (!f) return Fail(Error::Wrap("create " + name, std::move(f).error()));
      return f;
    }
  }
}

Result<std::string> MakeTempDir(const std::string& dir, const std::string& prefix) {
  for (int tries = 0;; ++tries) {
    std::string name = path::Join(dir, prefix + RandomName());
    auto ok = Mkdir(name, 0700);
    if (ok) return name;
    // As in CreateTemp, only a taken name is worth another try; a missing parent, say, would fail
    // the same way every time.
    if (!Is(ok.error(), ErrExists) || tries == 100) return Fail(std::move(ok).error());
  }
}

Status Truncate(const std::string& path, int64_t size) {
  auto f = TRY(OpenWith(path, GENERIC_WRITE, OPEN_EXISTING));
  LARGE_INTEGER at;
  at.QuadPart = size;
  // SetEndOfFile cuts at the current position, so the move must come first. A size beyond the
  // present end lengthens the file instead.
  if (!SetFilePointerEx(f->Fd(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(f->Fd())) {
    return Fail(SysErr("truncate", path));
  }
  // Closed here rather than by the destructor, which would swallow a failure.
  return f->Close();
}

Result<FileInfo> Stat(const std::string& path) {
  return StatWith("stat", path, true);
}

Result<FileInfo> Lstat(const std::string& path) {
  return StatWith("lstat", path, false);
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  std::vector<DirEntry> out;
  TRY(EachEntry(path, [&](std::string name, const FileInfo& info) {
    out.push_back(DirEntry{std::move(name), info});
  }));
  // The names are compared byte by byte, so "B.txt" comes before "a.txt", whatever order the file
  // system lists them in.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

Result<std::vector<DirName>> ReadDirNames(const std::string& path) {
  std::vector<DirName> out;
  TRY(EachEntry(path, [&](std::string name, const FileInfo& info) {
    // A link has both Dir and Regular false, as InfoOf sets them.
    out.push_back(DirName{std::move(name), info.dir, info.Regular});
  }));
  return out;
}

Status Mkdir(const std::string& path, mode_t) {
  if (Strike(Call::Mkdir, path.c_str())) return Fail(ErrnoErr("mkdir", path, errno));
  // The mode is not used: without a security descriptor the new folder takes its access rights
  // from its parent.
  if (!CreateDirectoryW(SysPath(path).c_str(), nullptr)) return Fail(SysErr("mkdir", path));
  return {};
}

Status MkdirAll(const std::string& path, mode_t mode) {
  DWORD attrs = GetFileAttributesW(SysPath(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return Fail(ErrnoErr("mkdir", path, ENOTDIR));
  }
  std::string parent = path::Dir(path);
  // Parents first. For "C:/a/b/c" with only "C:/a" there, the call for "C:/a/b" finds its parent
  // and makes b, then this one makes c. The comparison with path ends the climb if Dir has nothing
  // left to remove.
  if (parent != path && !IsRoot(parent)) TRY(MkdirAll(parent, mode));
  if (auto ok = Mkdir(path, mode); !ok) {
    // Made meanwhile by someone else: as good as made by us.
    attrs = GetFileAttributesW(SysPath(path).c_str());
    if (Is(ok.error(), ErrExists) && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return ok;
  }
  return {};
}

Status Rename(const std::string& from, const std::string& to) {
  if (Strike(Call::Rename, from.c_str())) return Fail(ErrnoErr("rename", from + " " + to, errno));
  // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk. MOVEFILE_COPY_ALLOWED
  // is left out, so a move of a file to another volume fails instead of turning into a slow copy
  // that is not atomic.
  if (!MoveFileExW(SysPath(from).c_str(), SysPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(SysErr("rename", from + " " + to));
  }
  return {};
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (Strike(Call::Rename, from.c_str())) return Fail(ErrnoErr("rename", from + " " + to, errno));
  // Without MOVEFILE_REPLACE_EXISTING a taken name fails, atomically.
  if (!MoveFileExW(SysPath(from).c_str(), SysPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return Fail(SysErr("rename", from + " " + to));
  }
  return {};
}

Status Link(const std::string& from, const std::string& to) {
  if (Strike(Call::Link, from.c_str())) return Fail(ErrnoErr("link", from + " " + to, errno));
  // CreateHardLinkW takes the new name first and the existing file second, the reverse of this
  // function's order.
  if (!CreateHardLinkW(SysPath(to).c_str(), SysPath(from).c_str(), nullptr)) {
    return Fail(SysErr("link", from + " " + to));
  }
  return {};
}

Status Remove(const std::string& path) {
  if (Strike(Call::Unlink, path.c_str())) return Fail(ErrnoErr("remove", path, errno));
  std::wstring w = SysPath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  // Windows removes folders and files with different calls. A link to a folder also has the
  // directory attribute, and RemoveDirectoryW takes away the link alone. If the attributes cannot
  // be read, DeleteFileW below supplies the error.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (RemoveDirectoryW(w.c_str())) return {};
    return Fail(SysErr("remove", path));
  }
  if (DeleteFileW(w.c_str())) return {};
  // Saved so that the final error tells why the first delete failed, not what the second attempt
  // left behind.
  DWORD code = GetLastError();
  // A read-only file is still ours to remove, as on Linux.
  if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
      (attrs & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY) && DeleteFileW(w.c_str())) {
    return {};
  }
  return Fail(SysErr("remove", path, code));
}

// A path that is gone counts as done at each stage: at the first look, while it is listed and when
// it is removed, so others may delete the same tree meanwhile. Any other failure stops the work
// and leaves the rest in place.
Status RemoveAll(const std::string& path) {
  DWORD attrs = GetFileAttributesW(SysPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return Fail(SysErr("remove", path, code));
  }
  // A link to a folder goes alone, never what it points at.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // The whole listing is read, and its search handle closed, before anything is deleted. The
    // children must go first because Remove takes only an empty folder.
    auto entries = ReadDir(path);
    if (!entries) {
      if (Is(entries.error(), ErrNotFound)) return {};
      return Fail(std::move(entries).error());
    }
    for (const auto& e : *entries) {
      TRY(RemoveAll(path + "/" + e.Name));
    }
  }
  if (auto ok = Remove(path); !ok && !Is(ok.error(), ErrNotFound)) return ok;
  return {};
}

Status Chmod(const std::string& path, mode_t mode) {
  // The one permission Windows keeps on a file: whether it may be written.
  std::wstring w = SysPath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(SysErr("chmod", path));
  // Success without a change: the read-only attribute does not protect a folder's contents.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  // Only the owner's write bit counts: 0644 clears the read-only attribute, 0444 sets it, and 0600
  // and 0644 come out the same.
  DWORD want =
      (mode & 0200) != 0 ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs && !SetFileAttributesW(w.c_str(), want)) return Fail(SysErr("chmod", path));
  return {};
}

Status SetTimes(const std::string& path, int64_t mtimeNs) {
  // Follows links, so the target's times change. Asking for FILE_WRITE_ATTRIBUTES alone lets this
  // work on folders and read-only files too.
  HANDLE h = OpenMeta(path, true, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return Fail(SysErr("chtimes", path));
  FILETIME t = win::FileTime(mtimeNs);
  // The null argument leaves the creation time as it was; access and write time both get t.
  bool ok = SetFileTime(h, nullptr, &t, &t);
  DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return Fail(SysErr("chtimes", path, code));
  return {};
}

Result<std::unique_ptr<File>> TryLockFile(const std::string& path) {
  if (Strike(Call::Open, path.c_str())) return Fail(ErrnoErr("open", path, errno));
  if (Strike(Call::Flock, path.c_str())) return Fail(ErrnoErr("lock", path, errno));
  // Share mode none: while the handle lives, no other open of the file
  // succeeds, in this process or another.
  HANDLE h = CreateFileW(SysPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // Only a sharing violation means busy. It also arises when someone merely has the file open
    // for reading, so a lock file should be used for nothing else. The lock lasts as long as the
    // File returned; the file itself remains on disk afterwards.
    if (code == ERROR_SHARING_VIOLATION) return Fail(ErrnoErr("lock", path, EWOULDBLOCK));
    return Fail(SysErr("open", path, code));
  }
  return std::make_unique<File>(h, path);
}

Status Hide(const std::string& path) {
  std::wstring w = SysPath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(SysErr("hide", path));
  if ((attrs & FILE_ATTRIBUTE_HIDDEN) != 0) return {};
  // Added to the attributes already there, since SetFileAttributesW replaces the whole set.
  if (!SetFileAttributesW(w.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN)) {
    return Fail(SysErr("hide", path));
  }
  return {};
}

int64_t FreeBytes(const std::string& path) {
  if (Strike(Call::Statvfs, path.c_str())) return 0;
  ULARGE_INTEGER free{};
  // The first result is what this user may still take, which a quota can make smaller than the
  // volume's free space. A 0 can mean a full volume as well as a failed call.
  if (!GetDiskFreeSpaceExW(SysPath(path).c_str(), &free, nullptr, nullptr)) return 0;
  return static_cast<int64_t>(free.QuadPart);
}

std::string HostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return win::Narrow(std::wstring_view(buf, n));
}

void IgnoreBrokenPipe() {}  // Windows raises no signal for a closed socket

std::optional<std::string> Getenv(const char* name) {
  std::wstring w = Wide(name);
  // With no buffer the call returns the length including the ending zero; the second call returns
  // it without. For "th" that is 3, then 2, and the resize drops the extra character.
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    // Only a variable that does not exist gives nullopt, so callers can tell unset from empty.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(n);
  return win::Narrow(value);
}

Result<std::string> WorkingDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  // As in Getenv, the first length counts the ending zero and the second does not. The check after
  // this call covers a failure of either.
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return Fail(SysErr("getwd", "."));
  buf.resize(n);
  return win::OurPath(buf);
}

bool IsAbsolute(std::string_view p) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "/x" starts at the root of the working drive: not from the working folder.
  if (!p.empty() && slash(p[0])) return true;
  // "C:/x" passes, but "C:x" does not: it is relative to the working folder of drive C.
  // "//server/share" was already accepted by its first slash.
  return p.size() >= 3 && letter(p[0]) && p[1] == ':' && slash(p[2]);
}

Result<std::string> Absolute(const std::string& p) {
  std::wstring w = SysPath(p);
  // GetFullPathNameW works on the spelling and does not check that the path exists; links stay
  // unresolved, which is RealPath's job.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Fail(SysErr("abs", p));
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  std::string out = win::OurPath(full);
  // "C:/" keeps its slash; any other folder drops it.
  if (out.size() > 3 && out.back() == '/') out.pop_back();
  return out;
}

// Resolves by opening the path and asking the system for the handle's final name, so the path must
// exist.
Result<std::string> RealPath(const std::string& p) {
  HANDLE h = OpenMeta(p, true);
  if (h == INVALID_HANDLE_VALUE) return Fail(SysErr("realpath", p));
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
  std::wstring buf(n, L'\0');
  // When the length query fails the second call is skipped, so that the code read next is still
  // that of the first failure.
  n = n == 0 ? 0 : GetFinalPathNameByHandleW(h, buf.data(), n, FILE_NAME_NORMALIZED);
  DWORD code = GetLastError();
  CloseHandle(h);
  if (n == 0) return Fail(SysErr("realpath", p, code));
  buf.resize(n);
  return win::OurPath(buf);
}

// Windows has no execute permission bit as Linux does, so the name decides: "TOOL.EXE" is lowered
// to ".exe" and passes, a folder of that name does not. The content is not looked at.
bool Executable(const std::string& path) {
  DWORD attrs = GetFileAttributesW(SysPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  for (auto& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe" || ext == ".com" || ext == ".bat" || ext == ".cmd";
}

std::string UserConfigDir() {
  PWSTR dir = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &dir) != S_OK) {
    // The system asks for this free on failure as well; on a null pointer it does nothing.
    CoTaskMemFree(dir);
    return "";
  }
  std::string out = win::OurPath(dir);
  CoTaskMemFree(dir);
  return out;
}

std::string TempDir() {
  wchar_t dir[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  // A result above MAX_PATH is the size needed, not a length written, so dir must not be read
  // then.
  if (n == 0 || n > MAX_PATH) return ".";
  std::string out = win::OurPath(std::wstring_view(dir, n));
  // The system's answer ends in a separator. "C:/Temp/" loses it; "C:/" has just 3 characters and
  // keeps it, since "C:" would mean the drive's working folder.
  while (out.size() > 3 && out.ends_with('/'))
    out.pop_back();
  return out;
}

Status RandomBytes(std::span<unsigned char> buf) {
  if (BCryptGenRandom(nullptr, buf.data(), static_cast<ULONG>(buf.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    // BCryptGenRandom returns its status directly and does not set the last error, so a fixed EIO
    // is reported. There is no weaker source to fall back on: after a failure buf must not be
    // used.
    return Fail(ErrnoErr("random", "", EIO));
  }
  return {};
}

}  // namespace cvn::platform
