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
inline constexpr const char* kOS = "linux";

struct FileInfo {
  int64_t size = 0;
  bool dir = false;
  bool regular = false;
  bool symlink = false;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t mode = 0;
};

struct DirEntry {
  std::string name;
  FileInfo info;
};

// An open file. Closing twice is harmless; the destructor closes quietly.
class File : public Reader, public Writer {
 public:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Result<size_t> Read(std::span<char> buf) override;
  Status Write(std::string_view data) override;
  Status Close() override;
  std::optional<int64_t> Remaining() const override;  // regular files only
  Status Sync();
  Result<FileInfo> Stat() const;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

Result<std::unique_ptr<File>> OpenRead(const std::string& path);
// Creates or truncates, for reading and writing.
Result<std::unique_ptr<File>> CreateFile(const std::string& path, mode_t mode = 0644);
// Creates a file that must not exist yet (ErrExists otherwise).
Result<std::unique_ptr<File>> CreateNew(const std::string& path, mode_t mode = 0644);

Result<std::string> ReadFile(const std::string& path);
// Creates or truncates path and writes data to it.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);

Result<FileInfo> Stat(const std::string& path);
Result<FileInfo> Lstat(const std::string& path);
// The folder's entries (without "." and ".."), sorted by name. Entries that
// vanish while they are read are skipped.
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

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

// An exclusive lock held by an open file; released when it is closed or the
// process ends. Busy gives an error with the system number EWOULDBLOCK.
Result<std::unique_ptr<File>> TryLockFile(const std::string& path);

// Bytes free to this user on the volume that holds path; 0 when unknown.
int64_t FreeBytes(const std::string& path);
std::string HostName();
std::optional<std::string> Getenv(const char* name);
Result<std::string> WorkingDir();
// The path made absolute against the working folder, cleaned.
Result<std::string> Absolute(const std::string& path);
// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config); empty when unknown.
std::string UserConfigDir();
// Fills buf from the system's cryptographic random source.
Status RandomBytes(std::span<unsigned char> buf);

}  // namespace cvn::platform
