// SPDX-License-Identifier: LicenseRef-proprietary
// Linux forms of the platform calls.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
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

// "call path: cause" with the current errno as the cause.
Error SysErr(const char* call, const std::string& path, int number = errno) {
  // The default argument is evaluated at each call site. Code that closes or stats something first
  // must save errno and pass it, or the error may name the wrong cause.
  return Error::Wrap(std::string(call) + " " + path, Error::FromErrno(number));
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.Size = st.st_size;
  info.dir = S_ISDIR(st.st_mode);
  info.Regular = S_ISREG(st.st_mode);
  info.Symlink = S_ISLNK(st.st_mode);
  // Widened before the multiplication, so that a narrow time_t cannot overflow: 1 s and 500000000
  // ns give 1500000000.
  info.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.Dev = st.st_dev;
  info.Ino = st.st_ino;
  info.Mode = st.st_mode;
  return info;
}

// The entries of an open folder (without "." and ".."), sorted by name; dir
// is closed. An entry that vanishes between readdir and its stat is skipped.
Result<std::vector<DirEntry>> readEntries(DIR* dir, const std::string& path) {
  int dfd = ::dirfd(dir);
  std::vector<DirEntry> out;
  for (;;) {
    // readdir tells its end from its failure only by errno, which anything
    // done for the entry before (a failed stat) may have left set.
    errno = 0;
    struct dirent* ent = Strike(Call::Readdir, path.c_str()) ? nullptr : ::readdir(dir);
    if (ent == nullptr) break;
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Asked through the folder's descriptor, so the entry is found even if the folder's path has
    // changed meanwhile. A link is described as itself, not as its target.
    if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(DirEntry{std::string(name), InfoOf(st)});
  }
  // Kept before closedir can overwrite it; 0 means that readdir came to its end.
  int number = errno;
  ::closedir(dir);
  if (number != 0) return Fail(SysErr("readdir", path, number));
  // readdir promises no order; sorting makes the listing repeatable.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

Result<std::unique_ptr<File>> OpenWith(const char* call, const std::string& path, int flags,
                                       mode_t mode) {
  int fd;
  do {
    // A struck call gives -1 with errno set, as open does, so both share the retry and the error
    // path. O_CLOEXEC keeps the descriptor out of programs started later.
    fd = Strike(Call::Open, path.c_str()) ? -1 : ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SysErr(call, path));
  return std::make_unique<File>(fd, path);
}

}  // namespace

File::~File() {
  // A failure of close is lost here; a caller who must know of it calls Close first, which leaves
  // -1 behind.
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> File::Read(std::span<char> buf) {
  for (;;) {
    // May give fewer bytes than buf holds; 0 for a non-empty buf is the end of the file.
    ssize_t n = Strike(Call::Read, path_.c_str()) ? -1 : ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysErr("read", path_));
  }
}

Result<size_t> File::ReadAt(std::span<char> buf, int64_t offset) {
  for (;;) {
    // pread leaves the file position alone, so this can be mixed with Read and Remaining.
    ssize_t n =
        Strike(Call::Read, path_.c_str()) ? -1 : ::pread(fd_, buf.data(), buf.size(), offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysErr("read", path_));
  }
}

namespace {

// Large writes reach the file through a pipe: vmsplice lends the kernel the
// caller's pages and splice copies them into the file. On the virtual
// machines we run on, the kernel's copy out of user addresses that write(2)
// makes costs ten times as much (400 MB into new files: 0.8 s against 0.08 s).
constexpr size_t kSpliceFrom = 256 << 10;

// One pipe per thread, made on first use and kept.
class writePipe {
 public:
  ~writePipe() { drop(); }
  bool ready() {
    if (w_ >= 0) return true;
    int fds[2];
    // Both ends stay -1 on failure, so the caller falls back to write and a later call tries
    // again.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r_ = fds[0];
    w_ = fds[1];
    // A larger pipe takes a write in fewer rounds; the default serves too.
    (void)::fcntl(w_, F_SETPIPE_SZ, 1 << 20);
    return true;
  }
  // Closes the pipe, and with it any bytes that never reached the file.
  void drop() {
    if (w_ < 0) return;
    ::close(r_);
    ::close(w_);
    // Makes ready open a fresh pipe next time. Bytes left in the old one would otherwise come out
    // ahead of the next write's.
    r_ = w_ = -1;
  }
  int r() const { return r_; }
  int w() const { return w_; }

 private:
  int r_ = -1;
  int w_ = -1;
};

// Per thread, so no lock is needed and two writers cannot mix their bytes; the destructor closes
// it when the thread ends.
thread_local writePipe tPipe;

// Writes a first part of data to fd through the pipe: the bytes written, 0
// when the pipe cannot serve (the caller writes them itself), or -1 with
// errno. refused is set when the file takes no splice at all.
ssize_t spliceSome(int fd, std::string_view data, bool& refused) {
  if (!tPipe.ready()) return 0;
  // iovec has no const form; vmsplice into a pipe just reads the memory.
  iovec piece{const_cast<char*>(data.data()), data.size()};
  // The pipe is empty at this point, as each earlier call either drained or dropped it. It takes
  // what fits, which may be less than data.
  const ssize_t lent = ::vmsplice(tPipe.w(), &piece, 1, 0);
  if (lent <= 0) {
    tPipe.drop();
    return 0;
  }
  ssize_t moved = 0;
  // Must drain the pipe before returning: it refers to the caller's own pages, which the caller
  // may change or free once Write is done.
  while (moved < lent) {
    const ssize_t n =
        ::splice(tPipe.r(), nullptr, fd, nullptr, static_cast<size_t>(lent - moved), 0);
    if (n > 0) {
      moved += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // splice sets no errno when it returns 0, so a stop with bytes still in the pipe is given one.
    // The cause is saved because closing the pipe may change errno.
    const int cause = n == 0 ? EIO : errno;
    // Bytes dropped here are not lost to the file. With 1 MiB lent and 600 KiB moved, 600 KiB is
    // returned, and Write still has the remaining 424 KiB in data to send again.
    tPipe.drop();
    // What reached the file counts; the next round meets the failure again.
    if (moved > 0) return moved;
    if (cause == EINVAL) {
      refused = true;  // a file opened for appending, for one
      return 0;
    }
    errno = cause;
    return -1;
  }
  return moved;
}

}  // namespace

Status File::Write(std::string_view data) {
  // The rest is measured again each round. If 600 KiB come in and the first round moves 400, the
  // 200 left are below kSpliceFrom and go to the loop below. Both ways advance the same file
  // position, so the bytes stay in order. noSplice_, once set, keeps later writes to this File off
  // the pipe.
  while (data.size() >= kSpliceFrom && !noSplice_) {
    ssize_t n = Strike(Call::Write, path_.c_str()) ? -1 : spliceSome(fd_, data, noSplice_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErr("write", path_));
    }
    // No failure: the pipe cannot serve now, and write goes on with what is left of data.
    if (n == 0) break;
    data.remove_prefix(static_cast<size_t>(n));
  }
  while (!data.empty()) {
    ssize_t n = Strike(Call::Write, path_.c_str()) ? -1 : ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErr("write", path_));
    }
    // write may take a part; the loop sends the rest. After an error the file may therefore hold a
    // first part of data.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool File::CopyFrom(Reader& r, int64_t& copied) {
  for (;;) {
    // Asks for up to 1 GiB a round; the kernel may copy less, and 0 marks the end of the source.
    // copied is added to, not set, and keeps the bytes already moved when this returns false.
    auto n = CopySome(r, size_t{1} << 30);
    // Both positions stand where the copy stopped: reading and writing
    // through memory goes on from there, and reports a failure properly.
    if (!n) return false;
    if (*n == 0) return true;
    copied += static_cast<int64_t>(*n);
  }
}

Result<size_t> File::CopySome(Reader& r, size_t n) {
  // The kernel copies between two descriptors, so another kind of Reader is refused. CopyFrom
  // turns that into false, and its caller copies through memory.
  auto* src = dynamic_cast<File*>(&r);
  if (src == nullptr) return Wrapf("copy_file_range " + path_, Error(ErrUnsupported));
  for (;;) {
    ssize_t got = Strike(Call::CopyFileRange, path_.c_str())
                      ? -1
                      : ::copy_file_range(src->fd_, nullptr, fd_, nullptr, n, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(SysErr("copy_file_range", path_));
  }
}

Status File::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before the close, so that neither a second Close nor the destructor closes a number
  // the system may have handed to another file.
  fd_ = -1;
  // Linux closes the descriptor even when close reports EINTR; never retry.
  if (::close(fd) != 0 && errno != EINTR) return Fail(SysErr("close", path_));
  return {};
}

std::optional<int64_t> File::Remaining() const {
  struct stat st;
  // A pipe or a device has no meaningful size, so the answer is nullopt and not 0.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return std::nullopt;
  // The position may lie past the end, as after a truncation: size 100 and position 150 give 0,
  // not -50.
  return std::max<int64_t>(0, st.st_size - pos);
}

Status File::Sync() {
  if (Strike(Call::Fsync, path_.c_str()) || ::fsync(fd_) != 0) return Fail(SysErr("sync", path_));
  return {};
}

Status File::StartWriteback() {
  // Offset 0 with length 0 covers the whole file. This starts the writing without waiting and
  // promises nothing about a power loss; Sync is still needed for that.
  if (::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    // A file system that cannot start it early leaves it to the later sync.
    if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP) return {};
    return Fail(SysErr("sync_file_range", path_));
  }
  return {};
}

void AdviseHugePages(void* p, size_t n) {
  constexpr uintptr_t kHuge = 2 << 20;  // only whole huge pages inside the range
  // The start is rounded up and the end down to 2 MiB. A range from 3 MiB to 9 MiB becomes 4 to 8
  // MiB, and one without a whole huge page in it leaves to no greater than from.
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  // The result is ignored, as the advice affects speed and not correctness.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

Status SyncFileSystem(const std::string& path) {
  // syncfs finds the file system through an open descriptor; O_DIRECTORY means path must name a
  // folder on it.
  int fd = Strike(Call::Open, path.c_str())
               ? -1
               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return Fail(SysErr("open", path));
  // The condition covers both calls joined by ||. errno is taken here, before close can change it.
  int failed = Strike(Call::Fsync, path.c_str()) || ::syncfs(fd) != 0 ? errno : 0;
  ::close(fd);
  if (failed != 0) return Fail(SysErr("syncfs", path, failed));
  return {};
}

Result<FileInfo> File::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(SysErr("stat", path_));
  return InfoOf(st);
}

Result<std::unique_ptr<File>> OpenRead(const std::string& path) {
  return OpenWith("open", path, O_RDONLY, 0);
}

Result<std::unique_ptr<File>> CreateFile(const std::string& path, mode_t mode) {
  // Empties a file that is already there; CreateNew refuses it instead.
  return OpenWith("open", path, O_RDWR | O_CREAT | O_TRUNC, mode);
}

Result<std::unique_ptr<File>> CreateNew(const std::string& path, mode_t mode) {
  // O_EXCL makes the test and the creation one step, so of two callers just one succeeds; even a
  // dangling link counts as a used name.
  return OpenWith("open", path, O_RDWR | O_CREAT | O_EXCL, mode);
}

Result<std::unique_ptr<File>> OpenAppend(const std::string& path, mode_t mode) {
  // O_APPEND puts each write at the current end, wherever the position stands. Such a file takes
  // no splice, so large writes fall back to write.
  return OpenWith("open", path, O_RDWR | O_CREAT | O_APPEND, mode);
}

Result<std::unique_ptr<File>> OpenAtEnd(const std::string& path, mode_t mode) {
  // Opened without O_APPEND, which leaves splicing possible. The end is sought once, so whatever
  // another writer adds later does not move this position.
  auto f = TRY(OpenWith("open", path, O_RDWR | O_CREAT, mode));
  if (::lseek(f->Fd(), 0, SEEK_END) < 0) return Fail(SysErr("lseek", path));
  return f;
}

Result<std::unique_ptr<File>> CreateTemp(const std::string& dir, const std::string& prefix,
                                         const std::string& suffix) {
  std::string name = path::Join(dir, prefix + "XXXXXX" + suffix);
  // mkostemps fills in the XXXXXX inside name itself, so name holds the real path afterwards. The
  // suffix length tells it where the X's stand: 4 for ".tmp".
  int fd = Strike(Call::Open, name.c_str())
               ? -1
               : ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return Fail(SysErr("create", name));
  return std::make_unique<File>(fd, name);
}

Result<std::string> MakeTempDir(const std::string& dir, const std::string& prefix) {
  std::string name = path::Join(dir, prefix + "XXXXXX");
  // mkdtemp also rewrites name in place, and makes the folder accessible to its owner alone.
  if (Strike(Call::Mkdir, name.c_str()) || ::mkdtemp(name.data()) == nullptr) {
    return Fail(SysErr("mkdir", name));
  }
  return name;
}

Status Truncate(const std::string& path, int64_t size) {
  if (::truncate(path.c_str(), size) != 0) return Fail(SysErr("truncate", path));
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  // Follows links, where Lstat below describes the link itself; a dangling link fails here.
  if (::stat(path.c_str(), &st) != 0) return Fail(SysErr("stat", path));
  return InfoOf(st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(SysErr("lstat", path));
  return InfoOf(st);
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* dir = Strike(Call::Open, path.c_str()) ? nullptr : ::opendir(path.c_str());
  if (dir == nullptr) return Fail(SysErr("open", path));
  return readEntries(dir, path);
}

Result<std::vector<DirName>> ReadDirNames(const std::string& path) {
  DIR* dir = Strike(Call::Open, path.c_str()) ? nullptr : ::opendir(path.c_str());
  if (dir == nullptr) return Fail(SysErr("open", path));
  int dfd = ::dirfd(dir);
  std::vector<DirName> out;
  for (;;) {
    errno = 0;  // as in readEntries: the end is told from a failure by errno
    struct dirent* ent = Strike(Call::Readdir, path.c_str()) ? nullptr : ::readdir(dir);
    if (ent == nullptr) break;
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    // The type normally comes with the name, which saves a stat for each entry; some file systems
    // leave it unknown and need one.
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Links, pipes and devices end with both flags false, as they do when readdir gives the
      // type.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    out.push_back(DirName{std::string(name), type == DT_DIR, type == DT_REG});
  }
  int number = errno;
  ::closedir(dir);
  if (number != 0) return Fail(SysErr("readdir", path, number));
  // Left in the order readdir gave, unlike ReadDir's sorted list.
  return out;
}

Status Mkdir(const std::string& path, mode_t mode) {
  if (Strike(Call::Mkdir, path.c_str()) || ::mkdir(path.c_str(), mode) != 0) {
    return Fail(SysErr("mkdir", path));
  }
  return {};
}

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  // Follows links, so a link to a folder counts as the folder.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysErr("mkdir", path, ENOTDIR));
  }
  std::string parent = path::Dir(path);
  // Makes the parents first and stops at the top of the path. For /a/b/c with just /a there, the
  // inner call finds /a and makes /a/b, then this one makes c.
  if (parent != path && parent != "." && parent != "/") {
    if (auto ok = MkdirAll(parent, mode); !ok) return ok;
  }
  if (Strike(Call::Mkdir, path.c_str()) || ::mkdir(path.c_str(), mode) != 0) {
    // Saved because the stat below may overwrite it.
    int number = errno;
    // Made meanwhile by someone else: as good as made by us.
    if (number == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SysErr("mkdir", path, number));
  }
  return {};
}

Status Rename(const std::string& from, const std::string& to) {
  // Replaces an existing file at to in one step; RenameNoReplace is the form that spares it.
  if (Strike(Call::Rename, from.c_str()) || ::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(SysErr("rename", from + " " + to));
  }
  return {};
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (!Strike(Call::Rename, from.c_str()) &&
      ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
          0) {
    return {};
  }
  int number = errno;
  // These two say that the file system or the kernel lacks the flag. Others are final, among them
  // EEXIST for a used name.
  if (number != EINVAL && number != ENOSYS) return Fail(SysErr("rename", from + " " + to, number));
  // The file system has no atomic form: a hard link cannot take a used name either.
  if (Strike(Call::Link, from.c_str()) || ::link(from.c_str(), to.c_str()) != 0) {
    return Fail(SysErr("rename", from + " " + to));
  }
  // Between link and unlink the file has both names. If the unlink fails, both remain and the
  // error says so. Folders cannot be hard-linked, so they fail at the step before.
  if (Strike(Call::Unlink, from.c_str()) || ::unlink(from.c_str()) != 0) {
    return Fail(SysErr("remove", from));
  }
  return {};
}

Status Link(const std::string& from, const std::string& to) {
  if (Strike(Call::Link, from.c_str()) || ::link(from.c_str(), to.c_str()) != 0) {
    return Fail(SysErr("link", from + " " + to));
  }
  return {};
}

Status Remove(const std::string& path) {
  if (Strike(Call::Unlink, path.c_str())) return Fail(SysErr("remove", path));
  if (::unlink(path.c_str()) == 0) return {};
  // unlink answers a folder with EISDIR on Linux, or EPERM as POSIX has it. rmdir then takes it if
  // it is empty; otherwise its own errno is the one reported.
  if (errno == EISDIR || errno == EPERM) {
    if (!Strike(Call::Unlink, path.c_str()) && ::rmdir(path.c_str()) == 0) return {};
  }
  return Fail(SysErr("remove", path));
}

Status RemoveAll(const std::string& path) {
  struct stat st;
  // Not following links matters here: a link is removed itself and the tree it points to is left
  // alone. A missing path is already the wanted result.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(SysErr("remove", path));
  }
  if (S_ISDIR(st.st_mode)) {
    auto entries = ReadDir(path);
    if (!entries) {
      if (Is(entries.error(), ErrNotFound)) return {};
      return Fail(std::move(entries).error());
    }
    for (const auto& e : *entries) {
      // Contents go first, since rmdir takes empty folders only. The first failure stops the work
      // and leaves the rest in place.
      if (auto ok = RemoveAll(path + "/" + e.Name); !ok) return ok;
    }
    // ENOENT means that someone else removed it meanwhile, which serves as well.
    if ((Strike(Call::Unlink, path.c_str()) || ::rmdir(path.c_str()) != 0) && errno != ENOENT) {
      return Fail(SysErr("remove", path));
    }
    return {};
  }
  if ((Strike(Call::Unlink, path.c_str()) || ::unlink(path.c_str()) != 0) && errno != ENOENT) {
    return Fail(SysErr("remove", path));
  }
  return {};
}

Status Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return Fail(SysErr("chmod", path));
  return {};
}

Status SetTimes(const std::string& path, int64_t mtimeNs) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = mtimeNs / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = mtimeNs % 1000000000;
  // Division rounds toward zero, but tv_nsec must not be negative. For -1 ns it gives 0 s and -1
  // ns, which becomes -1 s and 999999999 ns. Access and modification time get the same value.
  if (times[0].tv_nsec < 0) {
    times[0].tv_sec = --times[1].tv_sec;
    times[0].tv_nsec = times[1].tv_nsec += 1000000000;
  }
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Fail(SysErr("chtimes", path));
  return {};
}

Beneath::~Beneath() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// openat of one folder entry that must be a folder and must not be a link.
int openStep(int at, const std::string& name) {
  int fd;
  do {
    // O_NOFOLLOW guards the last part of a path alone, so below the root name has to be a single
    // entry.
    fd = Strike(Call::Open, name.c_str())
             ? -1
             : ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<std::unique_ptr<Beneath>> Beneath::Open(const std::string& root, const std::string& rel,
                                               bool walkOnly) {
  int base = openStep(AT_FDCWD, root);
  if (base < 0) {
    // The root itself may be reached through a link of the user's choosing.
    do {
      base = Strike(Call::Open, root.c_str())
                 ? -1
                 : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (base < 0 && errno == EINTR);
  }
  if (base < 0) return Fail(SysErr("open", root));
  // Used for messages and for faults; the opening itself goes from base by rel.
  std::string full = rel.empty() ? root : path::Join(root, rel);
  if (rel.empty()) return std::make_unique<Beneath>(base, full);
  if (!walkOnly) {
    struct open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // The kernel itself refuses a path that leaves base and a link in any part of it, during the
    // lookup, so no change to the tree can slip in between a check and the open.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do {
      fd = Strike(Call::Open, full.c_str())
               ? -1
               : ::syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(base);
      return std::make_unique<Beneath>(static_cast<int>(fd), full);
    }
    int number = errno;
    // ENOSYS comes from a kernel without openat2, EPERM from a sandbox filter that blocks it.
    // Other errors are final, so a refused link or climb is not tried again by the walk.
    if (number != ENOSYS && number != EPERM) {
      ::close(base);
      return Fail(SysErr("open", full, number));
    }
  }
  // No openat2 here: one entry at a time, refusing links and climbs.
  int at = base;
  // For "a/b", a is opened from base and base closed, then b from a and a closed. One descriptor
  // is held between steps, and the last goes to the Beneath.
  for (const auto& part : path::Split(rel)) {
    int next = -1;
    if (part == ".." || part == ".") {
      // The error openat2 gives for a path that leaves its base, so callers see the same cause
      // either way.
      errno = EXDEV;
    } else {
      next = openStep(at, part);
    }
    // Saved before the close, which runs whether or not the step succeeded.
    int number = errno;
    ::close(at);
    if (next < 0) return Fail(SysErr("open", full, number));
    at = next;
  }
  return std::make_unique<Beneath>(at, full);
}

Result<FileInfo> Beneath::Lstat(const std::string& name) const {
  struct stat st;
  // A slash would let the lookup pass through links in the folders between, as AT_SYMLINK_NOFOLLOW
  // covers the last part alone.
  if (name.find('/') != std::string::npos) return Fail(SysErr("lstat", path_ + "/" + name, EINVAL));
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(SysErr("lstat", path_ + "/" + name));
  }
  return InfoOf(st);
}

Result<std::unique_ptr<File>> Beneath::OpenFile(const std::string& name) const {
  std::string full = path_ + "/" + name;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return Fail(SysErr("open", full, EINVAL));
  }
  // O_NONBLOCK: a pipe put in place of the file must not hold the caller.
  int fd;
  do {
    fd = Strike(Call::Open, full.c_str())
             ? -1
             : ::openat(fd_, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SysErr("open", full));
  // Owns the descriptor from here on, so the early returns below close it.
  auto file = std::make_unique<File>(fd, full);
  struct stat st;
  // Asks the open descriptor and not the name, so what is checked is what will be read, even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return Fail(SysErr("stat", full));
  if (!S_ISREG(st.st_mode))
    return Fail(SysErr("open", full, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  int flags = ::fcntl(fd, F_GETFL);
  // The flag was needed for the open alone; without it the file reads like one from OpenRead.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<std::vector<DirEntry>> Beneath::List() const {
  int dup;
  do {
    // Opens the folder anew, since a dup would share its read position with fd_ and a second List
    // would start where the first ended. readEntries closes this descriptor and fd_ stays open.
    dup = Strike(Call::Open, path_.c_str())
              ? -1
              : ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dup < 0 && errno == EINTR);
  if (dup < 0) return Fail(SysErr("open", path_));
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor on success alone, so here it must still be closed.
    int number = errno;
    ::close(dup);
    return Fail(SysErr("open", path_, number));
  }
  return readEntries(dir, path_);
}

Status Beneath::RenameNoReplace(const std::string& from, const std::string& to) const {
  std::string what = path_ + "/" + from + " " + path_ + "/" + to;
  // Both names must be entries of this one folder, for the same reason as in Lstat.
  if (from.find('/') != std::string::npos || to.find('/') != std::string::npos) {
    return Fail(SysErr("rename", what, EINVAL));
  }
  if (!Strike(Call::Rename, what.c_str()) &&
      ::syscall(SYS_renameat2, fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  int number = errno;
  // Falls back to link and unlink as the free RenameNoReplace does, but relative to fd_, so a
  // renamed folder path does not matter.
  if (number != EINVAL && number != ENOSYS) return Fail(SysErr("rename", what, number));
  if (Strike(Call::Link, what.c_str()) || ::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) {
    return Fail(SysErr("rename", what));
  }
  if (Strike(Call::Unlink, what.c_str()) || ::unlinkat(fd_, from.c_str(), 0) != 0) {
    return Fail(SysErr("remove", path_ + "/" + from));
  }
  return {};
}

Result<std::unique_ptr<File>> TryLockFile(const std::string& path) {
  auto f = OpenWith("open", path, O_RDWR | O_CREAT, 0644);
  if (!f) return f;
  // flock locks belong to the open file description, so two opens in one
  // process exclude each other as two processes do.
  while (Strike(Call::Flock, path.c_str()) || ::flock((*f)->Fd(), LOCK_EX | LOCK_NB) != 0) {
    // With LOCK_NB a lock held elsewhere fails at once and is not waited for; an interrupted call
    // is tried again.
    if (errno != EINTR) return Fail(SysErr("lock", path));
  }
  // The lock lasts as long as the returned File keeps its descriptor. The file itself stays on
  // disk, so its presence says nothing about a holder.
  return f;
}

Result<std::string> SealSecret(const std::string& secret) {
  return secret;
}

Result<std::string> UnsealSecret(const std::string& stored) {
  return stored;
}

Status Hide(const std::string&) {
  return {};
}

int64_t FreeBytes(const std::string& path) {
  struct statvfs vfs;
  // A failure also gives 0, so a caller cannot tell it from a full disk.
  if (Strike(Call::Statvfs, path.c_str()) || ::statvfs(path.c_str(), &vfs) != 0) return 0;
  // f_bavail leaves out the blocks reserved for root, and f_frsize is its unit: 1000 blocks of
  // 4096 give 4096000 bytes.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::string HostName() {
  // Zeroed and filled to one byte less than its size, so the text ends properly even if the name
  // was cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// Writing to a pipe without a reader then fails with EPIPE, which File::Write reports, where the
// signal would end the program.
void IgnoreBrokenPipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

std::optional<std::string> Getenv(const char* name) {
  const char* v = std::getenv(name);
  // Keeps an unset variable apart from an empty one; the callers below treat both alike.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> WorkingDir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return Fail(SysErr("getwd", "."));
  return std::string(buf);
}

bool IsAbsolute(std::string_view p) {
  return path::IsAbs(p);
}

Result<std::string> Absolute(const std::string& p) {
  // Works on the text alone, so p need not exist and links stay as written; RealPath resolves them
  // and fails for a missing path.
  if (path::IsAbs(p)) return path::Clean(p);
  auto wd = WorkingDir();
  if (!wd) return wd;
  return path::Join(*wd, p);
}

Result<std::string> RealPath(const std::string& p) {
  // Given no buffer, realpath allocates one of the right size, which must go back through free.
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) return Fail(SysErr("realpath", p));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool Executable(const std::string& path) {
  // Also true for a folder that may be searched, since X_OK means that there.
  return ::access(path.c_str(), X_OK) == 0;
}

std::string UserConfigDir() {
  if (auto xdg = Getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg;
  if (auto home = Getenv("HOME"); home && !home->empty()) return *home + "/.config";
  // Empty when neither variable is set, so a caller has to test for it before joining a name to
  // it.
  return "";
}

std::string TempDir() {
  if (auto dir = Getenv("TMPDIR"); dir && !dir->empty()) return *dir;
  return "/tmp";
}

Status RandomBytes(std::span<unsigned char> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    // May give fewer bytes than asked for, so done tracks the place to go on from. Flags 0 waits
    // until the kernel's generator has been seeded.
    ssize_t n = ::getrandom(buf.data() + done, buf.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErr("getrandom", "", errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace cvn::platform
