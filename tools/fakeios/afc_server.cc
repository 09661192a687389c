// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's AFC service over a local folder: the app's container holds
// "/Documents", which is the folder the test gave.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "fakeios/fakeios.h"

namespace cvn::fakeios {

// Reads one framed plist and answers it on the same stream. It must return true before the first
// AFC header is read, since both protocols share the connection.
bool Vend(Stream& io, Server::Phone& phone);

namespace {

namespace fs = std::filesystem;

// There is no terminating NUL in these eight bytes, so every use passes the length 8.
constexpr char kMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};

// Operation numbers for both directions: requests are dispatched on them in handle, while kStatus,
// kData and kFileOpenResult mark the answers.
enum Op : uint64_t {
  kStatus = 1,
  kData = 2,
  kReadDir = 3,
  kRemovePath = 8,
  kMakeDir = 9,
  kFileInfo = 10,
  kFileOpen = 13,
  kFileOpenResult = 14,
  kFileRead = 15,
  kFileWrite = 16,
  kFileClose = 20,
  kRenamePath = 24,
  kRemoveAll = 34,
};

// Result codes, sent as the eight bytes of header data in a kStatus answer.
enum Code : uint64_t {
  kOK = 0,
  kUnknown = 1,
  kInvalidArg = 7,
  kNotFound = 8,
  kIsDir = 9,
  kNotSupported = 15,
  kExists = 16,
  kNoSpace = 18,
  kNotEmpty = 33,
};

// Copies rather than casts because p may be unaligned. The bytes are taken in host order, so this
// reads little-endian only on a little-endian host; the caller checks that eight bytes are there.
uint64_t le64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::string put64(uint64_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 8);
}

// A file the client holds open. rel is its path below Documents, the form in which
// Faults::FullPaths names files. The struct does not close fd by itself; kFileClose or the
// server's destructor does.
struct openFile {
  int fd;
  std::string rel;
};

// Made on first use under the phone's lock, since two connections may arrive at once. All AFC
// connections of a phone then share the one cable.
cable::Cable& lineOf(Server::Phone& phone) {
  std::lock_guard lock(phone.mu);
  if (!phone.line) phone.line = std::make_unique<cable::Cable>(phone.setup.Cable);
  return *phone.line;
}

class afcServer {
 public:
  afcServer(Stream& io, Server::Phone& phone) : io_(io), phone_(phone), line_(lineOf(phone)) {}
  ~afcServer() {
    // Closes the files of a client that left without closing its handles.
    for (auto& [h, f] : files_)
      ::close(f.fd);
    if (pipe_[0] >= 0) {
      ::close(pipe_[0]);
      ::close(pipe_[1]);
    }
  }

  void run() {
    std::string headerData, payload;
    for (;;) {
      char h[40];
      // The fixed header is five 8-byte fields: magic, length of the entire packet, length of
      // header plus header data, packet number, operation.
      if (!io_.Read(h, 40)) return;
      if (std::memcmp(h, kMagic, 8) != 0) return;
      uint64_t entire = le64(h + 8), thisLen = le64(h + 16);
      // Kept for answer, which repeats it so the client can match the answer to its request.
      num_ = le64(h + 24);
      uint64_t op = le64(h + 32);
      // The order keeps the subtraction from wrapping: entire < thisLen is ruled out first. Header
      // data and payload are bounded before anything is allocated. With thisLen 48 and entire
      // 1048, 8 bytes of header data and 1000 of payload follow.
      if (thisLen < 40 || entire < thisLen || thisLen > (1 << 20) || entire - thisLen > (64 << 20))
        return;
      headerData.resize(thisLen - 40);
      if (!io_.Read(headerData.data(), headerData.size())) return;
      line_.Pass(static_cast<int64_t>(thisLen));
      Faults f;
      {
        std::lock_guard lock(phone_.mu);
        // Works on a copy so the lock is not held during I/O. The one-shot faults are cleared
        // under the same lock, so just one request plays each; Full and FullPaths stay until the
        // test changes them.
        f = phone_.faults;
        phone_.faults.BigHeader = false;
        if (op == kFileRead) phone_.faults.CutRead = false;
      }
      // File data goes from the socket to the file in the kernel, as a
      // phone's own storage would take it without this process copying.
      if (op == kFileWrite && !f.BigHeader && io_.Plain() &&
          spliceWrite(headerData, entire - thisLen, f)) {
        // The payload has been taken off the socket and answered, or the socket was shut down and
        // the next header read ends the loop. When spliceWrite returns false the payload is still
        // unread, so the plain way below can take it.
        continue;
      }
      payload.resize(entire - thisLen);
      if (!io_.Read(payload.data(), payload.size())) return;
      line_.Pass(static_cast<int64_t>(payload.size()));
      if (f.BigHeader) {
        // A header announcing 2,000,000 bytes of header data, then nothing.
        std::string bad(kMagic, 8);
        // 2,000,040 is the 40-byte header plus the 2,000,000 bytes announced; both lengths carry
        // it, so no payload is claimed.
        bad += put64(2'000'040) + put64(2'000'040) + put64(num_) + put64(kStatus);
        (void)io_.Write(bad.data(), bad.size());
        return;
      }
      if (!handle(op, headerData, payload, f)) return;
    }
  }

 private:
  // Every request has one answer, which waits the cable's round trip.
  bool answer(uint64_t op, const std::string& headerData, const std::string& payload) {
    // A status answer has 8 bytes of header data and no payload, so both lengths are 48. An answer
    // with 1000 bytes of payload alone has 40 here and 1040 for the entire packet.
    uint64_t thisLen = 40 + headerData.size();
    line_.Answer();
    line_.Pass(static_cast<int64_t>(thisLen + payload.size()));
    std::string out(kMagic, 8);
    out += put64(thisLen + payload.size()) + put64(thisLen) + put64(num_) + put64(op);
    out += headerData;
    // Small answers go out in one write with their header; larger ones are written separately to
    // spare copying them.
    if (payload.size() < 65536) {
      out += payload;
      return io_.Write(out.data(), out.size());
    }
    return io_.Write(out.data(), out.size()) && io_.Write(payload.data(), payload.size());
  }
  bool status(uint64_t code) { return answer(kStatus, put64(code), ""); }

  // A write whose data is moved with splice; false when it must go the plain
  // way (no such handle, a fault to play, a failure before any byte moved).
  bool spliceWrite(const std::string& hd, uint64_t n, const Faults& f) {
    // Each return of false must come before the first splice from the socket, or the plain path
    // would read the payload from the wrong place.
    if (hd.size() < 8 || n == 0) return false;
    auto it = files_.find(le64(hd.data()));
    // The plain write then gives the answer: kInvalidArg for an unknown handle, kNoSpace for a
    // full phone.
    if (it == files_.end() || f.Full || f.FullPaths.contains(it->second.rel)) return false;
    // splice needs a pipe at one end, so data goes socket to pipe to file. The pipe is made once
    // and serves all later writes of this connection.
    if (pipe_[0] < 0 && ::pipe2(pipe_, O_CLOEXEC) != 0) return false;
    uint64_t left = n;
    bool ok = true;
    while (left > 0) {
      // One call may move less than asked, at most what the pipe can hold, so left counts what the
      // socket still owes.
      ssize_t in = ::splice(io_.Fd(), nullptr, pipe_[1], nullptr, left, SPLICE_F_MOVE);
      if (in <= 0) {
        if (in < 0 && errno == EINTR) continue;
        ::shutdown(io_.Fd(), SHUT_RDWR);  // the stream is cut mid-request: end it
        return true;
      }
      left -= static_cast<uint64_t>(in);
      line_.Pass(in);
      // Empties the pipe into the file before more is taken in; a full pipe would otherwise block
      // the next splice from the socket.
      for (ssize_t out = 0; out < in;) {
        ssize_t m = ::splice(pipe_[0], nullptr, it->second.fd, nullptr,
                             static_cast<size_t>(in - out), SPLICE_F_MOVE);
        if (m <= 0) {
          // The outer loop goes on after a failure: the rest of the payload must still leave the
          // socket, or its bytes would be read as the next header.
          ok = false;
          // Drain what the pipe holds so the next request starts clean.
          char sink[65536];
          while (out < in) {
            ssize_t d = ::read(pipe_[0], sink, std::min<size_t>(sizeof(sink), in - out));
            if (d <= 0) break;
            out += d;
          }
          break;
        }
        out += m;
      }
    }
    // Returning true tells run that the request is done, so a failed answer can end the connection
    // only by shutting the socket down.
    if (!status(ok ? kOK : kUnknown)) ::shutdown(io_.Fd(), SHUT_RDWR);
    return true;
  }

  // The local path of an AFC path under the container; false for paths
  // outside /Documents or with ".." in them.
  bool local(const std::string& afcPath, std::string& out, std::string* rel = nullptr) {
    std::string p = afcPath;
    if (p != "/Documents" && !p.starts_with("/Documents/")) return false;
    // 11 is the length of "/Documents/". The bare "/Documents" has 10 characters, so min keeps
    // substr within range and yields an empty rest.
    std::string r = p.substr(std::min<size_t>(p.size(), 11));
    for (size_t start = 0; start <= r.size();) {
      size_t end = r.find('/', start);
      if (end == std::string::npos) end = r.size();
      // Compares whole components, so a name like a..b passes while a/../b is refused.
      if (r.compare(start, end - start, "..") == 0) return false;
      start = end + 1;
    }
    // Gives one spelling for each path: "/Documents/a/b/" leaves a/b, which is also what rel hands
    // on for matching FullPaths.
    while (!r.empty() && r.back() == '/')
      r.pop_back();
    out = r.empty() ? phone_.setup.Documents : phone_.setup.Documents + "/" + r;
    if (rel) *rel = r;
    return true;
  }

  // Takes errno values, and also the values of std::error_code from the filesystem calls, which
  // are errno numbers on POSIX.
  static uint64_t errnoCode(int e) {
    switch (e) {
      case ENOENT:
      case ENOTDIR:
        return kNotFound;
      case EEXIST:
        return kExists;
      case EISDIR:
        return kIsDir;
      case ENOTEMPTY:
        return kNotEmpty;
      case ENOSPC:
        return kNoSpace;
      default:
        return kUnknown;
    }
  }

  // The NUL-terminated strings of the header data.
  static std::vector<std::string> strings(const std::string& data, size_t from = 0) {
    // "a\0b\0" gives a and b with no empty string after them. A last string without its NUL is
    // accepted and runs to the end of the data.
    std::vector<std::string> out;
    while (from < data.size()) {
      size_t end = data.find('\0', from);
      if (end == std::string::npos) end = data.size();
      out.push_back(data.substr(from, end - from));
      from = end + 1;
    }
    return out;
  }

  // Answers one request. False ends the connection: either the answer could not be sent or a fault
  // cut it. Errors of the operation itself are sent as a status and keep the connection open.
  bool handle(uint64_t op, const std::string& hd, const std::string& payload, const Faults& f) {
    switch (op) {
      case kReadDir:
        return readDir(strings(hd));
      case kFileInfo:
        return fileInfo(strings(hd));
      case kMakeDir: {
        auto s = strings(hd);
        std::string p;
        if (s.empty() || !local(s[0], p)) return status(kInvalidArg);
        std::error_code ec;
        // Making a folder that is already there succeeds; only another kind of file at that name
        // answers kExists. Missing parents are made too.
        if (fs::is_directory(p, ec)) return status(kOK);
        if (fs::exists(p, ec)) return status(kExists);
        fs::create_directories(p, ec);
        return status(ec ? errnoCode(ec.value()) : kOK);
      }
      case kRemovePath: {
        auto s = strings(hd);
        std::string p;
        if (s.empty() || !local(s[0], p)) return status(kInvalidArg);
        // Removes a file or an empty folder; a folder with content fails with ENOTEMPTY and
        // answers kNotEmpty.
        if (::remove(p.c_str()) != 0) return status(errnoCode(errno));
        return status(kOK);
      }
      case kRemoveAll: {
        auto s = strings(hd);
        std::string p;
        if (s.empty() || !local(s[0], p)) return status(kInvalidArg);
        struct stat st;
        // remove_all treats a missing path as success, so absence has to be found first. lstat
        // looks at a symbolic link itself, not at its target.
        if (::lstat(p.c_str(), &st) != 0) return status(kNotFound);
        std::error_code ec;
        fs::remove_all(p, ec);
        return status(ec ? errnoCode(ec.value()) : kOK);
      }
      case kRenamePath: {
        auto s = strings(hd);
        std::string from, to;
        if (s.size() < 2 || !local(s[0], from) || !local(s[1], to)) return status(kInvalidArg);
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0) return status(kNotFound);
        // This phone does not rename onto a name that is taken.
        if (::lstat(to.c_str(), &st) == 0) return status(kExists);
        if (::rename(from.c_str(), to.c_str()) != 0) return status(errnoCode(errno));
        return status(kOK);
      }
      case kFileOpen:
        return open(hd);
      case kFileRead:
        return read(hd, f);
      case kFileWrite:
        return write(hd, payload, f);
      case kFileClose: {
        if (hd.size() < 8) return status(kInvalidArg);
        auto it = files_.find(le64(hd.data()));
        if (it == files_.end()) return status(kInvalidArg);
        ::close(it->second.fd);
        // Erasing the entry also keeps the destructor from closing the same descriptor twice.
        files_.erase(it);
        return status(kOK);
      }
      default:
        return status(kNotSupported);
    }
  }

  bool readDir(const std::vector<std::string>& s) {
    if (s.empty()) return status(kInvalidArg);
    // The NULs are added as characters because a string literal would stop at them. Every name,
    // the last included, ends with one.
    std::string names = std::string(".") + '\0' + ".." + '\0';
    // The container's root has no local folder, as local refuses "/", so its listing is made up
    // here.
    if (s[0] == "/") return answer(kData, "", names + "Documents" + '\0');
    std::string p;
    if (!local(s[0], p)) return status(kNotFound);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return status(kNotFound);
    for (const auto& e : fs::directory_iterator(p, ec))
      names += e.path().filename().string() + '\0';
    if (ec) return status(errnoCode(ec.value()));
    return answer(kData, "", names);
  }

  bool fileInfo(const std::vector<std::string>& s) {
    if (s.empty()) return status(kInvalidArg);
    std::string p;
    if (!local(s[0], p)) return status(kNotFound);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return status(errnoCode(errno));
    // Nanoseconds since the epoch, multiplied in 64 bits: 1,700,000,000 s and 5 ns become
    // 1700000000000000005.
    int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    std::string out;
    auto pair = [&out](const std::string& k, const std::string& v) { out += k + '\0' + v + '\0'; };
    pair("st_size", std::to_string(st.st_size));
    pair("st_blocks", std::to_string(st.st_blocks));
    pair("st_nlink", std::to_string(st.st_nlink));
    // stat followed any link, so the type is the target's; whatever is not a folder is reported as
    // a regular file.
    pair("st_ifmt", S_ISDIR(st.st_mode) ? "S_IFDIR" : "S_IFREG");
    pair("st_mtime", std::to_string(ns));
    pair("st_birthtime", std::to_string(ns));
    return answer(kData, "", out);
  }

  bool open(const std::string& hd) {
    // Eight bytes of mode and at least one byte of path.
    if (hd.size() < 9) return status(kInvalidArg);
    uint64_t mode = le64(hd.data());
    auto s = strings(hd, 8);
    std::string p, rel;
    if (s.empty() || !local(s[0], p, &rel)) return status(kInvalidArg);
    // Mode 1 reads; mode 3 writes, creating the file or emptying an existing one. Other modes are
    // refused before the file system is touched.
    int flags = mode == 1 ? O_RDONLY : mode == 3 ? O_WRONLY | O_CREAT | O_TRUNC : -1;
    if (flags < 0) return status(kInvalidArg);
    struct stat st;
    // Checked ahead because opening a folder read-only would succeed and hand out a handle that
    // cannot be read.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return status(kIsDir);
    int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return status(errnoCode(errno));
    // Handles count up from 1 and are not reused after a close, so a stale one is answered with
    // kInvalidArg.
    uint64_t h = next_++;
    files_[h] = openFile{fd, rel};
    return answer(kFileOpenResult, put64(h), "");
  }

  bool read(const std::string& hd, const Faults& f) {
    if (hd.size() < 16) return status(kInvalidArg);
    auto it = files_.find(le64(hd.data()));
    if (it == files_.end()) return status(kInvalidArg);
    // One read returns at most 4 MiB whatever the client asks for, which bounds the buffer. The
    // client sees the shorter length and asks again; at the end of the file it gets an empty kData
    // answer.
    uint64_t want = std::min<uint64_t>(le64(hd.data() + 8), 4 << 20);
    buf_.resize(want);
    ssize_t n = ::read(it->second.fd, buf_.data(), want);
    if (n < 0) return status(errnoCode(errno));
    // Shrinks to what was read, as the answer's length is taken from the buffer's size.
    buf_.resize(static_cast<size_t>(n));
    if (f.CutRead) {
      // The answer's header and half its data, then the cable goes.
      std::string out(kMagic, 8);
      // The header promises all the data: for 1000 bytes read it says 1040 and only 500 follow.
      // Returning false then ends the connection while the client still waits for the rest.
      out += put64(40 + buf_.size()) + put64(40) + put64(num_) + put64(kData);
      out += buf_.substr(0, buf_.size() / 2);
      (void)io_.Write(out.data(), out.size());
      return false;
    }
    return answer(kData, "", buf_);
  }

  bool write(const std::string& hd, const std::string& payload, const Faults& f) {
    if (hd.size() < 8) return status(kInvalidArg);
    auto it = files_.find(le64(hd.data()));
    if (it == files_.end()) return status(kInvalidArg);
    // Refused before any byte reaches the file, so its content stays as it was.
    if (f.Full || f.FullPaths.contains(it->second.rel)) return status(kNoSpace);
    if (!WriteAllFile(it->second.fd, payload)) return status(errnoCode(errno));
    return status(kOK);
  }

  // Loops because write may take only part of the data. On failure the bytes already written stay
  // in the file, and the caller reads errno for the status.
  static bool WriteAllFile(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  Stream& io_;
  Server::Phone& phone_;
  cable::Cable& line_;
  uint64_t num_ = 0;
  uint64_t next_ = 1;
  std::map<uint64_t, openFile> files_;
  // Kept between reads so that its storage is used again.
  std::string buf_;
  // Both ends are -1 until the first spliced write, which is how spliceWrite and the destructor
  // tell whether the pipe exists.
  int pipe_[2] = {-1, -1};
};

}  // namespace

void ServeHouseArrest(int fd, Server::Phone& phone, Server& server) {
  // The library starts TLS right after connecting when StartService asked for it.
  auto io = phone.setup.ServiceTLS ? AcceptTLS(fd, server.pairing()) : PlainStream(fd);
  if (!io) return;
  // Counted only once the handshake has succeeded, as AcceptTLS gives null otherwise.
  if (phone.setup.ServiceTLS) server.countTLS();
  if (!Vend(*io, phone)) return;
  // Counted before run, which blocks until the client leaves, so a test sees the vend while the
  // connection is still open.
  server.countVend();
  afcServer(*io, phone).run();
}

}  // namespace cvn::fakeios
