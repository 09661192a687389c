// SPDX-License-Identifier: LicenseRef-proprietary
// The transport side of the fake device: messages, streams and the sync
// service. One thread per server connection; every stream is a small state
// machine driven by that thread, so a file being received goes out one WRTE
// at a time as the server acknowledges the last. On a cable, a stream's
// answer waits its round trip without holding up the other streams.
#include "fakeadbd/device.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "fakeadbd/shell.h"
#include "platform/thread.h"

namespace cvn::fakeadbd {
namespace {

// Each command is its four letters read as a little-endian number: the bytes of "CNXN" give
// 0x4e584e43.
constexpr uint32_t kCNXN = 0x4e584e43;
constexpr uint32_t kAUTH = 0x48545541;
constexpr uint32_t kOPEN = 0x4e45504f;
constexpr uint32_t kOKAY = 0x59414b4f;
constexpr uint32_t kCLSE = 0x45534c43;
constexpr uint32_t kWRTE = 0x45545257;
constexpr uint32_t kVersion = 0x01000001;
constexpr uint32_t kMaxData = 1 << 20;
constexpr uint32_t kSyncData = 64 << 10;  // the largest DATA chunk of the sync service

uint32_t le32(const char* p) {
  // memcpy because p may be unaligned. The bytes are taken in host order, which matches the wire
  // on a little-endian host.
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put32(std::string& s, uint32_t v) {
  s.append(reinterpret_cast<const char*>(&v), 4);
}
void put64(std::string& s, uint64_t v) {
  s.append(reinterpret_cast<const char*>(&v), 8);
}
uint32_t id(const char* four) {
  // Read the same way as a header's first word, so request ids compare as plain integers.
  return le32(four);
}

// A sync answer: id, 32-bit value or length, then data.
std::string frame(const char* four, uint32_t value, std::string_view data = {}) {
  std::string s(four, 4);
  // The value is not derived from data: a FAIL passes the length of its text, while DONE and OKAY
  // pass 0.
  put32(s, value);
  s.append(data);
  return s;
}

// The 68 bytes after the id of a v2 stat record.
std::string stat2(int err, const struct stat* st) {
  std::string s;
  put32(s, static_cast<uint32_t>(err));
  struct stat zero {};
  // Without a stat the fields go out as zeros, so the record keeps its length: 4 for err, 16 for
  // dev and ino, 16 for mode to gid, 32 for size and times.
  if (st == nullptr) st = &zero;
  put64(s, st->st_dev);
  put64(s, st->st_ino);
  put32(s, st->st_mode);
  put32(s, static_cast<uint32_t>(st->st_nlink));
  put32(s, st->st_uid);
  put32(s, st->st_gid);
  put64(s, static_cast<uint64_t>(st->st_size));
  put64(s, static_cast<uint64_t>(st->st_atime));
  put64(s, static_cast<uint64_t>(st->st_mtime));
  put64(s, static_cast<uint64_t>(st->st_ctime));
  return s;
}

}  // namespace

using Clock = std::chrono::steady_clock;

// One open service. feed parses what the server writes and request queues the answer in out; pump
// then sends it. The state lives here because a request may be spread over several WRTEs.
struct Stream {
  // The server names this stream by local in a1 of its messages; remote is the server's own id for
  // it.
  uint32_t local = 0, remote = 0;
  bool shell = false;
  bool opened = false;  // the OPEN was answered
  // Nothing goes out before then: the round trip of the last request.
  Clock::time_point notBefore{};
  // Parsing the sync requests: a header, then its argument or its data.
  char hdr[8];
  // 8 means the header is complete and its argument or data is being read; back to 0 starts the
  // next header.
  size_t hdrFill = 0;
  std::string arg;
  uint32_t argLeft = 0;
  // A file being sent to the device.
  bool sending = false;
  // Owned, like recvFd; -1 when closed, so the destructor closes just what an interrupted transfer
  // left open.
  int sendFd = -1;
  bool discard = false;  // refused at its end: data is read and dropped
  std::string failText;
  std::string sendPath;
  uint32_t dataLeft = 0;
  // What waits to go out, one WRTE at a time.
  std::string out;
  // The bytes of out before this were already sent.
  size_t outPos = 0;
  bool waiting = false;  // a WRTE awaits its OKAY
  bool ending = false;   // CLSE once everything went out
  int recvFd = -1;
  ~Stream() {
    if (sendFd >= 0) ::close(sendFd);
    if (recvFd >= 0) ::close(recvFd);
  }
};

// Used by one worker thread, so its streams and buffers need no lock; what it shares through dev
// is atomic or under a mutex. It does not own fd: Stop closes it after the worker has ended.
struct Device::Conn {
  Conn(Device& d, int f) : dev(d), fd(f) {}
  Device& dev;
  int fd;
  std::vector<char> rbuf = std::vector<char>(256 << 10);
  // The bytes from rpos up to rend in rbuf were received but not yet read.
  size_t rpos = 0, rend = 0;
  std::string payload;
  std::map<uint32_t, std::unique_ptr<Stream>> streams;
  // Starts at 1 because a CLSE that refuses a stream carries 0 as the local id.
  uint32_t nextId = 1;
  uint32_t maxData = kMaxData;
  bool dropped = false;
  std::set<uint32_t> delayed;  // streams with an answer waiting out its round trip

  bool readFull(char* dst, size_t n) {
    size_t take = std::min(n, rend - rpos);
    std::memcpy(dst, rbuf.data() + rpos, take);
    rpos += take;
    dst += take;
    n -= take;
    while (n > 0) {
      ssize_t got;
      // The buffer is empty by now, so a read of 256 KiB or more goes straight to dst and saves a
      // copy. Smaller ones fill the buffer, which may also bring in the following messages.
      if (n >= rbuf.size()) {
        got = ::recv(fd, dst, n, 0);
        if (got <= 0) {
          if (got < 0 && errno == EINTR) continue;
          return false;
        }
        // Booked after arrival: the wait delays the next recv, and so slows the sender once the
        // socket buffers are full.
        dev.line_.Pass(got);
        dst += got;
        n -= static_cast<size_t>(got);
        continue;
      }
      got = ::recv(fd, rbuf.data(), rbuf.size(), 0);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return false;
      }
      dev.line_.Pass(got);
      rpos = 0;
      rend = static_cast<size_t>(got);
      take = std::min(n, rend);
      std::memcpy(dst, rbuf.data(), take);
      rpos = take;
      dst += take;
      n -= take;
    }
    return true;
  }

  void send(uint32_t cmd, uint32_t a0, uint32_t a1, const char* data = nullptr, size_t len = 0) {
    uint32_t sum = 0;
    // The protocol version announced in the banner's CNXN lets later messages go without a
    // checksum, so the sum is computed for the handshake and stays 0 elsewhere.
    if (cmd == kCNXN || cmd == kAUTH) {
      for (size_t i = 0; i < len; i++)
        sum += static_cast<unsigned char>(data[i]);
    }
    uint32_t h[6] = {cmd, a0, a1, static_cast<uint32_t>(len), sum, cmd ^ 0xffffffffu};
    struct iovec iov[2] = {{h, sizeof h}, {const_cast<char*>(data), len}};
    size_t total = sizeof h + len;
    // Header and data are booked before they are sent, so they leave no earlier than the rate
    // allows, give or take the burst.
    dev.line_.Pass(static_cast<int64_t>(total));
    int cnt = len > 0 ? 2 : 1;
    while (total > 0) {
      struct msghdr m {};
      m.msg_iov = iov;
      m.msg_iovlen = static_cast<size_t>(cnt);
      ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      total -= static_cast<size_t>(n);
      // Advance the iovecs past what went out.
      size_t used = static_cast<size_t>(n);
      // If 30 bytes of a 24-byte header and 100 bytes of data went out, the header shrinks to 0
      // and the data moves on by 6.
      for (auto& v : iov) {
        size_t k = std::min(used, v.iov_len);
        v.iov_base = static_cast<char*>(v.iov_base) + k;
        v.iov_len -= k;
        used -= k;
      }
    }
  }

  void sendText(uint32_t cmd, uint32_t a0, uint32_t a1, const std::string& text) {
    send(cmd, a0, a1, text.data(), text.size());
  }

  void count(size_t n) {
    int64_t limit = dev.dropAfter_.load();
    // Bytes that move while no limit is set are not added to moved_.
    if (limit < 0) return;
    // fetch_add returns the old sum, hence n is added again. The sum runs over all connections of
    // the device and is not reset, so after the limit a new connection drops at its first file
    // bytes.
    if (dev.moved_.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n) >= limit) {
      dropped = true;
      ::shutdown(fd, SHUT_RDWR);
    }
  }

  // Pumps the delayed streams whose time came, until a message is there to
  // read; false when the connection failed.
  bool awaitMessage();
  // The answer to a request of this stream goes out a round trip from now.
  void answered(Stream& s) {
    // Without a cable notBefore stays at its default and pump skips the check.
    if (dev.line_.On()) s.notBefore = dev.line_.AnswerAt();
  }

  void run();
  void onOpen(uint32_t remote, const std::string& service);
  void pump(Stream& s);
  void feed(Stream& s, const char* p, size_t n);
  void request(Stream& s, uint32_t rid);
  void endSend(Stream& s);
  void fail(Stream& s, const std::string& text) {
    // The FAIL is queued behind what out already holds, and ending makes pump send CLSE after it.
    // The caller has to see that pump runs.
    s.out += frame("FAIL", static_cast<uint32_t>(text.size()), text);
    answered(s);
    s.ending = true;
    s.sending = false;
  }
};

void Device::Conn::run() {
  char h[24];
  std::mt19937 gen(std::random_device{}());
  // awaitMessage comes first because readFull blocks, and delayed answers could not go out
  // meanwhile.
  while (!dropped && awaitMessage() && readFull(h, 24)) {
    uint32_t cmd = le32(h), a0 = le32(h + 4), a1 = le32(h + 8), len = le32(h + 12);
    // Checked before the resize, so the length from the wire can't make payload grow past 1 MiB.
    if (len > kMaxData) return;
    payload.resize(len);
    if (!readFull(payload.data(), len)) return;
    // Messages are still read and dropped, which keeps the connection open without an answer.
    if (dev.o_.How == Mode::Silent) continue;
    if (cmd == kCNXN || cmd == kAUTH) {
      // a1 is the largest payload the server takes. With 262144 our WRTEs carry at most 256 KiB; 0
      // counts as our own limit.
      if (cmd == kCNXN) maxData = std::min(kMaxData, a1 == 0 ? kMaxData : a1);
      if (dev.o_.How == Mode::Unauthorized) {
        // A fresh token for the connection and for every signature: never accepted.
        if (cmd == kCNXN || a0 == 2) {
          std::string token(20, '\0');
          for (auto& c : token)
            c = static_cast<char>(gen());
          sendText(kAUTH, 1, 0, token);
        }
        continue;
      }
      std::string banner = "device::ro.product.name=fake;ro.product.model=" + dev.o_.Model +
                           ";ro.product.device=fakeadbd;features=shell_v2,cmd,stat_v2,ls_v2,"
                           "fixed_push_mkdir";
      sendText(kCNXN, kVersion, kMaxData, banner);
      continue;
    }
    if (cmd == kOPEN) {
      std::string service = payload;
      // The service name arrives with a terminating NUL, which would spoil the comparison with
      // "sync:".
      while (!service.empty() && service.back() == '\0')
        service.pop_back();
      onOpen(a0, service);
      continue;
    }
    auto it = streams.find(a1);
    // The stream may have been closed here while the message was on its way. A WRTE gets a CLSE so
    // the server stops writing; answering a CLSE with another would serve nothing.
    if (it == streams.end()) {
      if (cmd == kWRTE) send(kCLSE, 0, a0);
      continue;
    }
    Stream& s = *it->second;
    if (cmd == kWRTE) {
      // Acknowledged before it is handled, so the server can send its next piece while this one is
      // written to disk.
      send(kOKAY, s.local, s.remote);
      // After a failure the rest of the data is acknowledged but dropped, so a server still
      // writing can go on to read the FAIL.
      if (!s.ending) feed(s, payload.data(), payload.size());
      // pump may erase the stream, so s must not be used after it.
      pump(s);
    } else if (cmd == kOKAY) {
      s.waiting = false;
      pump(s);
    } else if (cmd == kCLSE) {
      streams.erase(it);
    }
  }
}

bool Device::Conn::awaitMessage() {
  // Unread bytes in rbuf count as a message: ppoll sees just the socket and could sleep although
  // they are there.
  while (!delayed.empty() && rpos == rend) {
    auto now = Clock::now();
    auto first = Clock::time_point::max();
    std::vector<uint32_t> due;
    for (uint32_t id : delayed) {
      auto it = streams.find(id);
      // The server may have closed the stream during its wait; such ids are purged below.
      if (it == streams.end()) continue;
      if (it->second->notBefore <= now) {
        due.push_back(id);
      } else {
        first = std::min(first, it->second->notBefore);
      }
    }
    // Taken out before pumping, because pump may put an id back or erase its stream. For the same
    // reason the loop below looks each one up again.
    for (uint32_t id : due)
      delayed.erase(id);
    std::erase_if(delayed, [this](uint32_t id) { return !streams.contains(id); });
    for (uint32_t id : due) {
      if (auto it = streams.find(id); it != streams.end()) pump(*it->second);
    }
    // Past this line at least one live stream is still waiting, so first is a real time and not
    // the maximum.
    if (!due.empty() || delayed.empty()) continue;
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(first - now);
    // A wait of 1.5 ms becomes 0 s and 1500000 ns.
    struct timespec ts = {static_cast<time_t>(wait.count() / 1'000'000'000),
                          static_cast<long>(wait.count() % 1'000'000'000)};
    struct pollfd p = {fd, POLLIN, 0};
    int rc = ::ppoll(&p, 1, &ts, nullptr);
    // A timeout or a signal goes round the loop again with a fresh clock.
    if (rc < 0 && errno != EINTR) return false;
    if (rc > 0) return true;
  }
  return true;
}

void Device::Conn::onOpen(uint32_t remote, const std::string& service) {
  bool isSync = service == "sync:";
  bool isShell = service.starts_with("shell:");
  if (!isSync && !isShell) {
    send(kCLSE, 0, remote);
    return;
  }
  auto s = std::make_unique<Stream>();
  s->local = nextId++;
  s->remote = remote;
  // The map takes over the pointer below, but the object stays where it is, so this reference
  // remains valid.
  Stream& st = *s;
  // Set before the shell command runs, so the time the command takes counts towards the round
  // trip.
  answered(st);
  streams[st.local] = std::move(s);
  if (isShell) {
    std::string noise;
    {
      // The noise is copied so that the lock is not held while the command runs.
      std::lock_guard lock(dev.mu_);
      noise = dev.shellNoise_;
    }
    // The command runs to its end on this thread, and its whole output is queued. substr(6) skips
    // "shell:".
    st.out = noise + RunShell(dev.o_.Root, service.substr(6));
    st.ending = true;
  }
  pump(st);
}

void Device::Conn::pump(Stream& s) {
  // One WRTE per stream may be unacknowledged; its OKAY calls pump again.
  if (s.waiting) return;
  // awaitMessage calls again when the time has come. delayed is a set, so a second insert changes
  // nothing.
  if (dev.line_.On() && Clock::now() < s.notBefore) {
    delayed.insert(s.local);
    return;
  }
  if (!s.opened) {
    // The server needs our local id from this OKAY before any WRTE of the stream.
    send(kOKAY, s.local, s.remote);
    s.opened = true;
  }
  // Refilled when less than a full WRTE is left, so a large file is not held in memory whole. The
  // part already sent is cut off first.
  if (s.recvFd >= 0 && s.out.size() - s.outPos < maxData) {
    if (s.outPos > 0) {
      s.out.erase(0, s.outPos);
      s.outPos = 0;
    }
    // Whole DATA chunks until the WRTE is full or the file ends.
    while (s.out.size() < maxData) {
      size_t at = s.out.size();
      // Room for a header and a full chunk; the file is read in place and the unused end is
      // trimmed below. With a 1 MiB maxData, sixteen full chunks make 1048704 bytes, and the last
      // 128 wait for the next WRTE.
      s.out.resize(at + 8 + kSyncData);
      ssize_t n = ::read(s.recvFd, s.out.data() + at + 8, kSyncData);
      if (n < 0 && errno == EINTR) {
        s.out.resize(at);
        continue;
      }
      if (n <= 0) {
        s.out.resize(at);
        if (n < 0) {
          fail(s, std::strerror(errno));
        } else {
          // The stream is not ending: after DONE it can take another request.
          s.out += frame("DONE", 0);
        }
        ::close(s.recvFd);
        s.recvFd = -1;
        break;
      }
      std::memcpy(s.out.data() + at, "DATA", 4);
      uint32_t len = static_cast<uint32_t>(n);
      std::memcpy(s.out.data() + at + 4, &len, 4);
      s.out.resize(at + 8 + static_cast<size_t>(n));
      count(static_cast<size_t>(n));
    }
  }
  size_t avail = s.out.size() - s.outPos;
  if (avail > 0) {
    size_t k = std::min<size_t>(avail, maxData);
    send(kWRTE, s.local, s.remote, s.out.data() + s.outPos, k);
    s.outPos += k;
    if (s.outPos == s.out.size()) {
      s.out.clear();
      s.outPos = 0;
    }
    s.waiting = true;
    return;
  }
  // Reached with nothing left to send and the last WRTE acknowledged, so CLSE can't overtake data.
  // The erase destroys s.
  if (s.ending && s.recvFd < 0) {
    send(kCLSE, s.local, s.remote);
    streams.erase(s.local);
  }
}

void Device::Conn::feed(Stream& s, const char* p, size_t n) {
  // Takes the WRTE apart wherever its borders fall: a header may come as 3 bytes now and 5 in the
  // next one. One WRTE may also hold several requests.
  while (n > 0 && !s.ending) {
    if (s.hdrFill < 8) {
      size_t k = std::min(8 - s.hdrFill, n);
      std::memcpy(s.hdr + s.hdrFill, p, k);
      s.hdrFill += k;
      p += k;
      n -= k;
      if (s.hdrFill < 8) return;
      uint32_t rid = le32(s.hdr), len = le32(s.hdr + 4);
      if (s.sending) {
        if (rid == id("DATA")) {
          if (len > kSyncData) {
            fail(s, "data chunk too long");
            return;
          }
          s.dataLeft = len;
          // An empty chunk has no data that would reset the header later.
          if (len == 0) s.hdrFill = 0;
        } else if (rid == id("DONE")) {
          // The second word of DONE is the file's modification time, not a length, so no data
          // follows.
          s.hdrFill = 0;
          endSend(s);
        } else {
          fail(s, "bad send data");
        }
        continue;
      }
      if (len > 4096) {
        fail(s, "path too long");
        return;
      }
      s.arg.clear();
      s.argLeft = len;
      // Without an argument the request must run here: the part below runs just when more bytes
      // are at hand.
      if (len == 0) {
        s.hdrFill = 0;
        request(s, rid);
      }
      continue;
    }
    if (s.sending) {
      // The chunk or the WRTE may end first; dataLeft carries the remainder over.
      size_t k = std::min<size_t>(s.dataLeft, n);
      if (!s.discard) {
        size_t off = 0;
        while (off < k) {
          ssize_t w = ::write(s.sendFd, p + off, k - off);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) {
            fail(s, std::strerror(errno));
            return;
          }
          off += static_cast<size_t>(w);
        }
      }
      // Dropped data counts as moved too.
      count(k);
      p += k;
      n -= k;
      s.dataLeft -= static_cast<uint32_t>(k);
      if (s.dataLeft == 0) s.hdrFill = 0;
    } else {
      size_t k = std::min<size_t>(s.argLeft, n);
      s.arg.append(p, k);
      p += k;
      n -= k;
      s.argLeft -= static_cast<uint32_t>(k);
      if (s.argLeft == 0) {
        s.hdrFill = 0;
        // Resetting hdrFill leaves the bytes of hdr in place, so the id is still readable here and
        // in request.
        request(s, le32(s.hdr));
      }
    }
  }
}

void Device::Conn::request(Stream& s, uint32_t rid) {
  const std::string& root = dev.o_.Root;
  std::string local;
  if (rid == id("QUIT")) {
    // There is no answer to QUIT; the stream closes once out is empty.
    s.ending = true;
    return;
  }
  if (rid == id("SEND")) {
    std::string path = s.arg;
    // The last comma, since the path may contain some: "/sdcard/a,b,33188" gives the path
    // "/sdcard/a,b" and mode 33188 & 0777 = 0644.
    size_t comma = path.rfind(',');
    mode_t mode = 0644;
    if (comma != std::string::npos) {
      mode = static_cast<mode_t>(std::strtoul(path.c_str() + comma + 1, nullptr, 10) & 0777);
      path.resize(comma);
    }
    if (!MapPath(root, path, local)) return fail(s, "secure_mkdirs failed: Permission denied");
    {
      std::lock_guard lock(dev.mu_);
      // Looked up by the phone path as sent, without the mode, not by the local path.
      auto it = dev.failWrites_.find(path);
      if (it != dev.failWrites_.end()) {
        if (!it->second.second) return fail(s, it->second.first);
        s.discard = true;
        s.failText = it->second.first;
      }
    }
    if (!s.discard) {
      std::error_code ec;
      // An error here is ignored because the open below then fails and reports it.
      std::filesystem::create_directories(std::filesystem::path(local).parent_path(), ec);
      s.sendFd =
          ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? mode : 0644);
      if (s.sendFd < 0)
        return fail(s, "couldn't create file: " + std::string(std::strerror(errno)));
    }
    s.sendPath = local;
    // No answer yet: from here feed expects DATA and DONE, and endSend answers.
    s.sending = true;
    return;
  }
  bool mapped = MapPath(root, s.arg, local);
  if (rid == id("STA2") || rid == id("LST2") || rid == id("STAT")) {
    struct stat st {};
    int err = 0;
    if (!mapped) {
      err = EACCES;
    } else if ((rid == id("LST2") ? ::lstat(local.c_str(), &st) : ::stat(local.c_str(), &st)) !=
               0) {
      err = errno;
    }
    // This older record has no error field, so a failure is told by zeros. Its size keeps the low
    // 32 bits.
    if (rid == id("STAT")) {
      std::string r = "STAT";
      put32(r, err ? 0 : st.st_mode);
      put32(r, err ? 0 : static_cast<uint32_t>(st.st_size));
      put32(r, err ? 0 : static_cast<uint32_t>(st.st_mtime));
      s.out += r;
    } else {
      s.out += std::string(s.hdr, 4) + stat2(err, err ? nullptr : &st);
    }
    return answered(s);
  }
  if (rid == id("LIS2") || rid == id("LIST")) {
    bool v2 = rid == id("LIS2");
    std::vector<std::string> names;
    if (mapped) {
      // A folder that can't be opened gives an empty list, not a FAIL.
      if (DIR* d = ::opendir(local.c_str())) {
        while (auto* e = ::readdir(d))
          names.emplace_back(e->d_name);
        ::closedir(d);
      }
    }
    for (const auto& name : names) {
      struct stat st {};
      // lstat describes a link itself. If the entry vanished since readdir, the newer record
      // carries the errno and the older one zeros.
      int err = ::lstat((local + "/" + name).c_str(), &st) == 0 ? 0 : errno;
      if (v2) {
        s.out += "DNT2" + stat2(err, err ? nullptr : &st);
      } else {
        s.out += "DENT";
        put32(s.out, st.st_mode);
        put32(s.out, static_cast<uint32_t>(st.st_size));
        put32(s.out, static_cast<uint32_t>(st.st_mtime));
      }
      put32(s.out, static_cast<uint32_t>(name.size()));
      s.out += name;
    }
    // The closing record is as long as an entry without its name: 68 bytes of stat plus a 4-byte
    // name length, or four 4-byte words.
    s.out += v2 ? "DONE" + std::string(72, '\0') : "DONE" + std::string(16, '\0');
    return answered(s);
  }
  if (rid == id("RECV")) {
    if (!mapped) return fail(s, "Permission denied");
    s.recvFd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.recvFd < 0) return fail(s, std::strerror(errno));
    // Nothing is queued here; pump reads the file once the round trip is over. Opening a folder
    // works, and the read then fails there.
    return answered(s);
  }
  fail(s, "unknown sync request");
}

void Device::Conn::endSend(Stream& s) {
  s.sending = false;
  if (s.discard) {
    s.discard = false;
    return fail(s, s.failText);
  }
  if (s.sendFd >= 0) {
    // close can report a late write error, so it comes before the OKAY. sendFd is reset even then,
    // or the destructor would close the number twice.
    int rc = ::close(s.sendFd);
    s.sendFd = -1;
    if (rc != 0) return fail(s, std::strerror(errno));
  }
  s.out += frame("OKAY", 0);
  answered(s);
}

bool Device::Start(std::string& err) {
  // The kernel hands out odd ports to bind(0): pick even ones at random.
  std::mt19937 gen(std::random_device{}());
  for (int attempt = 0; attempt < 200; attempt++) {
    // Random ports are even, from 20000 to 59998. A fixed port is tried once, a random one up to
    // 200 times.
    int want = o_.Port != 0 ? o_.Port : 20000 + 2 * static_cast<int>(gen() % 20000);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(want));
    socklen_t alen = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
      err = std::string("bind: ") + std::strerror(errno);
      ::close(fd);
      if (o_.Port != 0) return false;
      continue;
    }
    int port = ntohs(a.sin_port);
    if (::listen(fd, 16) != 0) {
      err = std::string("listen: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    // Set before the thread starts, because acceptLoop reads it.
    listenFd_ = fd;
    port_ = port;
    acceptor_ = platform::StartThread([this] { acceptLoop(); });
    return true;
  }
  if (err.empty()) err = "no free even port";
  return false;
}

void Device::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    // Catches a connection accepted while Stop was under way, before a worker exists for it.
    if (stopping_) {
      ::close(fd);
      return;
    }
    conns_.push_back(fd);
    workers_.push_back(platform::StartThread([this, fd] { serve(fd); }));
  }
}

void Device::serve(int fd) {
  // The shutdown after run tells the server at once, while the descriptor stays open for Stop, so
  // its number can't be reused while conns_ lists it.
  Conn c(*this, fd);
  c.run();
  ::shutdown(fd, SHUT_RDWR);
}

void Device::Stop() {
  // Makes a second call, or one without a successful Start, do nothing; the destructor calls Stop
  // too.
  if (listenFd_ < 0) return;
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Once the acceptor has ended, no connection or worker can be added.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Wakes workers blocked in recv or ppoll.
    for (int fd : conns_)
      ::shutdown(fd, SHUT_RDWR);
    // Moved out so the joins run without the lock: a worker may need mu_ to finish its request.
    workers.swap(workers_);
  }
  for (auto& t : workers)
    t.join();
  std::lock_guard lock(mu_);
  for (int fd : conns_)
    ::close(fd);
  conns_.clear();
}

void Device::FailWrites(const std::string& phonePath, const std::string& text, bool atDone) {
  std::lock_guard lock(mu_);
  // Replaces an earlier entry for the path and holds for every later SEND to it.
  failWrites_[phonePath] = {text, atDone};
}

void Device::ShellNoise(const std::string& text) {
  std::lock_guard lock(mu_);
  shellNoise_ = text;
}

}  // namespace cvn::fakeadbd
