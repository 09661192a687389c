// SPDX-License-Identifier: LicenseRef-proprietary
// The only place that knows the operating system. Every wrapper names the
// call and the path in its error ("open /a/b: permission denied") and keeps
// the system error number testable (Is(err, ErrNotFound), IsErrno).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace cvn::platform {

// The platform's word for messages ("linux", "windows").
#ifdef _WIN32
inline constexpr const char* kOS = "windows";
// What a program's file name ends with.
inline constexpr const char* kExeSuffix = ".exe";
// The system's reference to an open file or folder: a HANDLE.
using NativeHandle = void*;
#else
inline constexpr const char* kOS = "linux";
inline constexpr const char* kExeSuffix = "";
// The system's reference to an open file or folder: a descriptor.
using NativeHandle = int;
#endif

struct FileInfo {
  int64_t Size = 0;
  bool dir = false;
  bool Regular = false;
  bool Symlink = false;
  int64_t MtimeNs = 0;  // modification time, nanoseconds since the Unix epoch
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  uint32_t Mode = 0;
};

struct DirEntry {
  std::string Name;
  FileInfo Info;
};

// An open file. Closing twice is harmless; the destructor closes quietly.
class File : public Reader, public Writer {
 public:
  File(NativeHandle fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Result<size_t> Read(std::span<char> buf) override;
  // Reads up to buf.size() bytes at offset without moving the position; 0 at the end.
  Result<size_t> ReadAt(std::span<char> buf, int64_t offset);
  Status Write(std::string_view data) override;
  // From another file: copy_file_range, so the bytes never pass through
  // this process (and the file system may share or clone them).
  bool CopyFrom(Reader& r, int64_t& copied) override;
  // Up to n bytes from src's position to this file's, in the kernel; 0 when
  // src is at its end. Both positions move by what was copied. A src that is
  // not a file fails with ErrUnsupported: its bytes must go through memory.
  Result<size_t> CopySome(Reader& src, size_t n);
  Status Close() override;
  std::optional<int64_t> Remaining() const override;  // regular files only
  Status Sync();
  // Starts writing the file's dirty pages to the disk without waiting; a
  // later Sync or SyncFileSystem then finds little left to do.
  Status StartWriteback();
  Result<FileInfo> Stat() const;
  NativeHandle Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

 private:
  NativeHandle fd_;
  std::string path_;
  bool noSplice_ = false;  // the file refused splice: written with write(2)
};

Result<std::unique_ptr<File>> OpenRead(const std::string& path);
// Creates or truncates, for reading and writing.
Result<std::unique_ptr<File>> CreateFile(const std::string& path, mode_t mode = 0644);
// Creates a file that must not exist yet (ErrExists otherwise).
Result<std::unique_ptr<File>> CreateNew(const std::string& path, mode_t mode = 0644);

// Creates a file of a fresh name in dir: prefix, six random characters, suffix.
Result<std::unique_ptr<File>> CreateTemp(const std::string& dir, const std::string& prefix,
                                         const std::string& suffix);
// Makes a folder of a fresh name in dir (prefix and six random characters), mode 0700.
Result<std::string> MakeTempDir(const std::string& dir, const std::string& prefix);

// Opens for appending, creating the file when missing: every write lands at the end.
Result<std::unique_ptr<File>> OpenAppend(const std::string& path, mode_t mode = 0644);
// Opens or creates a file for writing, positioned at its end. Unlike
// OpenAppend, large writes still take the pipe (O_APPEND refuses splice);
// the caller is the file's only writer.
Result<std::unique_ptr<File>> OpenAtEnd(const std::string& path, mode_t mode = 0644);
// Cuts the file at path to size bytes.
Status Truncate(const std::string& path, int64_t size);

Result<std::string> ReadFile(const std::string& path);
// Creates or truncates path and writes data to it.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);

Result<FileInfo> Stat(const std::string& path);
Result<FileInfo> Lstat(const std::string& path);
// The folder's entries (without "." and ".."), sorted by name. Entries that
// vanish while they are read are skipped.
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

// An entry as the folder's listing names it, without a look at the entry
// itself: a walk that needs neither sizes nor times pays no stat per file.
struct DirName {
  std::string Name;
  bool Dir = false;
  bool Regular = false;
};
// The folder's entries, unsorted. The kind comes from the listing; only where
// the file system does not give it is the entry looked at (not following a link).
Result<std::vector<DirName>> ReadDirNames(const std::string& path);

Status Mkdir(const std::string& path, mode_t mode = 0755);
// Creates the folder and its missing parents; an existing folder is success.
Status MkdirAll(const std::string& path, mode_t mode = 0755);
// Renames, replacing an existing target.
Status Rename(const std::string& from, const std::string& to);
// Renames only when the target name is free (ErrExists otherwise), also where
// the file system lacks an atomic no-replace rename.
Status RenameNoReplace(const std::string& from, const std::string& to);
// A second name for a file; ErrExists when the name is taken.
Status Link(const std::string& from, const std::string& to);
Status Remove(const std::string& path);  // a file or an empty folder
// Removes the path and everything under it; a missing path is success.
Status RemoveAll(const std::string& path);
Status Chmod(const std::string& path, mode_t mode);

// Sets the access and modification times of path to mtimeNs (nanoseconds since the epoch).
Status SetTimes(const std::string& path, int64_t mtimeNs);
// Forces everything written to the file system that holds path to the disk
// (syncfs): one call after many files instead of one fsync per file.
Status SyncFileSystem(const std::string& path);

// Asks that the pages of [p, p + n) be huge pages when first touched
// (transparent huge pages): for large tables, far fewer page faults and TLB
// misses. Only advice: nothing changes where the system does not offer it.
void AdviseHugePages(void* p, size_t n);

// A folder reached from a root without ever leaving it: no ".." and no
// symbolic link is followed on the way (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, else a walk of openat with O_NOFOLLOW). Names given to
// its operations are single entries of this folder.
class Beneath {
 public:
  Beneath(NativeHandle fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Beneath();
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;

  // The folder rel ("/"-separated, "" for the root itself) under root. A link
  // or a climb out on the way fails (ELOOP or EXDEV).
  static Result<std::unique_ptr<Beneath>> Open(const std::string& root, const std::string& rel,
                                               bool walkOnly = false);
  // Details of one entry, not following a link.
  Result<FileInfo> Lstat(const std::string& name) const;
  // The folder's entries, sorted by name, as ReadDir.
  Result<std::vector<DirEntry>> List() const;
  // Renames one entry to another name of this folder only when that name is free.
  Status RenameNoReplace(const std::string& from, const std::string& to) const;
  // Opens a regular file of this folder for reading; a link, a folder, a pipe
  // or a device fails (ELOOP, EISDIR or EINVAL) without blocking.
  Result<std::unique_ptr<File>> OpenFile(const std::string& name) const;
  const std::string& Path() const { return path_; }

 private:
  NativeHandle fd_;
  std::string path_;
};

// An exclusive lock held by an open file; released when it is closed or the
// process ends. Busy gives an error with the system number EWOULDBLOCK.
Result<std::unique_ptr<File>> TryLockFile(const std::string& path);

// The form a secret is stored in: on Windows protected for this user
// (DPAPI, "dpapi:" and base64), elsewhere the secret itself, the stored file
// being readable by its owner only.
Result<std::string> SealSecret(const std::string& secret);
// The secret from its stored form; a plain secret (the form older versions
// and other systems wrote) is taken as it stands.
Result<std::string> UnsealSecret(const std::string& stored);

// Marks path hidden where the system keeps such a mark (Windows); elsewhere
// the leading "." of our names does it and this changes nothing.
Status Hide(const std::string& path);

// Bytes free to this user on the volume that holds path; 0 when unknown.
int64_t FreeBytes(const std::string& path);
std::string HostName();
std::optional<std::string> Getenv(const char* name);
// A peer that closes its end must not end this program: from now on a write
// to a closed socket or pipe fails with its error (EPIPE) instead of raising
// SIGPIPE. Libraries that write with a plain send(), libimobiledevice's TLS
// among them, need this. Harmless to call more than once.
void IgnoreBrokenPipe();
Result<std::string> WorkingDir();
// The path made absolute against the working folder, cleaned.
Result<std::string> Absolute(const std::string& path);
// The absolute path with every link resolved (realpath).
Result<std::string> RealPath(const std::string& path);
// Whether path names a file this process may run.
bool Executable(const std::string& path);
// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config); empty when unknown.
std::string UserConfigDir();
// The system's folder for temporary files: $TMPDIR, else /tmp; on Windows
// the user's (GetTempPathW: %TMP%, else %TEMP%, ...).
std::string TempDir();
// Fills buf from the system's cryptographic random source.
Status RandomBytes(std::span<unsigned char> buf);

}  // namespace cvn::platform
