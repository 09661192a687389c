// SPDX-License-Identifier: LicenseRef-proprietary
// The multiplexer's side: one listening socket, one thread per client
// connection, the plist messages of usbmuxd, and Connect handing the
// connection over to a phone's port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fakeios/fakeios.h"
#include "fakeios/plist_util.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace cvn::fakeios {
namespace {

constexpr uint32_t kPlistMessage = 8;
// The two ports Connect accepts. The house-arrest one must equal the constant in lockdown.cc,
// because StartService announces that number and the client then asks for it here.
constexpr uint16_t kLockdownPort = 62078;
constexpr uint16_t kHouseArrestPort = 49152;
constexpr const char* kBUID = "4D1FB0E6-6E0B-4D4A-9D5A-FA4E0C7B3C21";

// One usbmuxd message: the 16-byte little-endian header, then an XML plist.
bool sendMessage(int fd, uint32_t tag, plist_t body) {
  std::string xml = ToXML(body);
  // The length counts the header too: 300 bytes of XML give 316. The words are copied in the
  // machine's own byte order, so the little-endian format relies on a little-endian host.
  uint32_t header[4] = {static_cast<uint32_t>(16 + xml.size()), 1, kPlistMessage, tag};
  std::string out(reinterpret_cast<const char*>(header), 16);
  out += xml;
  return WriteAll(fd, out.data(), out.size());
}

// The tag repeats the request's, which lets the client match the answer. In serve, 0 means
// accepted, 1 an unknown message type, 2 no such device or pair record, and 3 a port nobody
// serves.
bool sendResult(int fd, uint32_t tag, uint64_t number) {
  Plist p(plist_new_dict());
  SetString(p.get(), "MessageType", "Result");
  SetUint(p.get(), "Number", number);
  return sendMessage(fd, tag, p.get());
}

// The caller owns the returned entry: ListDevices passes it on to its array, while Listen wraps it
// in a Plist. The props dictionary belongs to the entry once it is set there.
plist_t deviceEntry(const Server::Phone& phone) {
  plist_t props = plist_new_dict();
  SetUint(props, "ConnectionSpeed", static_cast<uint64_t>(phone.setup.SpeedBits));
  SetString(props, "ConnectionType", phone.setup.ConnectionType);
  SetUint(props, "DeviceID", phone.id);
  // Adding the id keeps locations distinct: phone 1 gets 0x14100001, phone 2 gets 0x14100002.
  SetUint(props, "LocationID", 0x14100000 + phone.id);
  SetUint(props, "ProductID", 0x12a8);
  SetString(props, "SerialNumber", phone.setup.Serial);
  if (phone.setup.ConnectionType == "Network") {
    // The library reads these for a phone on the network; without them it
    // drops the whole list.
    SetString(props, "EscapedFullServiceName",
              "02:00:00:00:00:01@fe80::1._apple-mobdev2._tcp.local.");
    const unsigned char addr[16] = {16, 2, 0, 0, 192, 168, 1, 20};
    plist_dict_set_item(props, "NetworkAddress",
                        plist_new_data(reinterpret_cast<const char*>(addr), sizeof(addr)));
  }
  plist_t entry = plist_new_dict();
  SetUint(entry, "DeviceID", phone.id);
  SetString(entry, "MessageType", "Attached");
  plist_dict_set_item(entry, "Properties", props);
  return entry;
}

// Both pairings below carry this HostID, so a Mismatch phone's record differs from the known one
// in its keys and certificates, not in its identity.
constexpr const char* kHostID = "9A1C2E5B-1F0D-4C3B-8E7A-2B6D5F4E3A21";

// The pairing every phone of the process knows, made once (three RSA keys).
const Result<Pairing>& known() {
  // The static is built by the first caller while others wait. A failure is kept as well, so later
  // calls in the same process return the same error.
  static const Result<Pairing> p = MakePairing(kHostID, kBUID);
  return p;
}
// Another computer's certificates under the same HostID: a record the phone
// takes for its own until TLS shows it is not.
const Result<Pairing>& stranger() {
  static const Result<Pairing> p = MakePairing(kHostID, kBUID);
  return p;
}

}  // namespace

// Loops because recv may return less than asked, say 10 of 16 bytes and then 6. A close halfway
// gives false with buf partly filled; n of 0 succeeds without touching the socket.
bool ReadFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE.
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  // A client killed mid-answer must not end the phone (or the test it runs in)
  // when the next TLS record is written to its closed socket.
  platform::IgnoreBrokenPipe();
  // Every failed return below destroys this object, and its destructor runs Stop, which closes a
  // socket that was already opened.
  std::unique_ptr<Server> s(new Server());
  s->options_ = std::move(options);
  // Made before any client asks: the library waits only so long for a pair record.
  if (!known()) return Fail(Error::Wrap("fakeios: pairing", known().error()));
  // Points into the static result, which outlives the server and can be read by all connection
  // threads without a lock.
  s->pairing_ = &*known();
  // The second pairing costs three more RSA keys, so it is made only when a phone needs it.
  for (const auto& p : s->options_.Phones) {
    if (p.TrustState == Trust::Mismatch && !stranger())
      return Fail(Error::Wrap("fakeios: pairing", stranger().error()));
  }
  // Ids count from 1 in the order of the options. phones_ does not change after this loop, which
  // is why the connection threads walk it without a lock.
  uint32_t id = 1;
  for (auto& setup : s->options_.Phones) {
    auto phone = std::make_unique<Phone>();
    phone->setup = setup;
    phone->id = id++;
    s->phones_.push_back(std::move(phone));
  }
  const std::string& listen = s->options_.Listen;
  if (listen.starts_with("UNIX:")) {
    s->unixPath_ = listen.substr(5);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, since the terminating zero copied below needs the last byte
    // of sun_path. The old path is then unlinked, because bind fails on one that exists.
    if (s->unixPath_.size() >= sizeof(addr.sun_path)) return Fail("fakeios: socket path too long");
    std::memcpy(addr.sun_path, s->unixPath_.c_str(), s->unixPath_.size() + 1);
    ::unlink(s->unixPath_.c_str());
    s->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      return Fail(Error::Wrap("fakeios: bind " + s->unixPath_, Error::FromErrno(errno)));
    s->address_ = listen;
  } else {
    auto colon = listen.rfind(':');
    if (colon == std::string::npos) return Fail("fakeios: listen on UNIX:/path or host:port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(listen.substr(colon + 1))));
    if (::inet_pton(AF_INET, listen.substr(0, colon).c_str(), &addr.sin_addr) != 1)
      return Fail("fakeios: bad address " + listen);
    s->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s->listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      return Fail(Error::Wrap("fakeios: bind " + listen, Error::FromErrno(errno)));
    socklen_t len = sizeof(addr);
    ::getsockname(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    s->address_ = listen.substr(0, colon) + ":" + std::to_string(ntohs(addr.sin_port));
  }
  if (::listen(s->listenFd_, 64) != 0)
    return Fail(Error::Wrap("fakeios: listen", Error::FromErrno(errno)));
  // Comes last, so the loop sees finished fields. The raw pointer stays valid when the unique_ptr
  // is moved to the caller, and Stop joins this thread before the object goes away.
  s->acceptor_ = platform::StartThread([raw = s.get()] { raw->acceptLoop(); });
  return s;
}

Server::~Server() {
  Stop();
}

void Server::Stop() {
  // Makes a second call, such as the destructor's after an explicit Stop, return at once.
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  // The shutdown above wakes the blocked accept4. Joining before the close keeps the loop from
  // using a descriptor number that was handed out again, and no new threads appear after it.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Shutting down only wakes the blocked reads and writes; each connection's own thread closes
    // its descriptor.
    for (int fd : open_)
      ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  // Joined without mu_, because every connection thread takes that lock on its way out and would
  // otherwise wait forever.
  for (auto& t : threads)
    t.join();
}

// Replaces the phone's whole set of faults, so a default Faults switches them all off. An unknown
// serial changes nothing.
void Server::SetFaults(const std::string& serial, const Faults& faults) {
  for (auto& p : phones_) {
    if (p->setup.Serial != serial) continue;
    std::lock_guard lock(p->mu);
    p->faults = faults;
  }
}

// Null for an id that was never given out. The pointer stays good for the server's lifetime, since
// each phone has its own allocation.
Server::Phone* Server::find(uint32_t id) {
  for (auto& p : phones_) {
    if (p->id == id) return p.get();
  }
  return nullptr;
}

void Server::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::lock_guard lock(mu_);
    // Checked again under the lock, as Stop may have begun while accept4 was returning this
    // connection.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    threads_.push_back(platform::StartThread([this, fd] {
      serve(fd);
      // Erasing and closing under one lock means Stop cannot shut down a number that has been
      // closed and reused. The finished thread stays in threads_ until Stop joins it.
      std::lock_guard lock(mu_);
      open_.erase(fd);
      ::close(fd);
    }));
  }
}

void Server::serve(int fd) {
  if (options_.Silent) {
    char sink[4096];
    // Discards input until the client closes or Stop shuts the socket down.
    while (::recv(fd, sink, sizeof(sink), 0) > 0) {
    }
    return;
  }
  for (;;) {
    uint32_t header[4];
    if (!ReadFull(fd, header, sizeof(header))) return;
    // The length includes the 16 header bytes, so less than 16 would wrap the subtraction below.
    // Exactly 16 is an empty body, and anything above 1 MiB ends the connection.
    if (header[0] < 16 || header[0] > (1 << 20)) return;
    std::string body(header[0] - 16, '\0');
    if (!ReadFull(fd, body.data(), body.size())) return;
    uint32_t tag = header[3];
    Plist msg = ParsePlist(body);
    std::string type = StringAt(msg.get(), "MessageType");
    if (type == "ListDevices") {
      Plist answer(plist_new_dict());
      plist_t list = plist_new_array();
      for (auto& p : phones_)
        plist_array_append_item(list, deviceEntry(*p));
      plist_dict_set_item(answer.get(), "DeviceList", list);
      if (!sendMessage(fd, tag, answer.get())) return;
    } else if (type == "Listen") {
      if (!sendResult(fd, tag, 0)) return;
      // These follow unasked and so carry tag 0. The connection then only waits for its end; no
      // later attach or detach is sent.
      for (auto& p : phones_) {
        Plist attached(deviceEntry(*p));
        if (!sendMessage(fd, 0, attached.get())) return;
      }
      char sink[256];
      while (::recv(fd, sink, sizeof(sink), 0) > 0) {
      }
      return;
    } else if (type == "ReadBUID") {
      Plist answer(plist_new_dict());
      SetString(answer.get(), "BUID", kBUID);
      if (!sendMessage(fd, tag, answer.get())) return;
    } else if (type == "ReadPairRecord") {
      // The library asks with a "-" after the 8th character of a 24-character serial.
      std::string wanted = StringAt(msg.get(), "PairRecordID");
      Phone* phone = nullptr;
      for (auto& p : phones_) {
        std::string serial = p->setup.Serial;
        if (serial.size() == 24) serial = serial.substr(0, 8) + "-" + serial.substr(8);
        // Either spelling of the serial matches. If two phones share a serial, the last one wins.
        if (serial == wanted || p->setup.Serial == wanted) phone = p.get();
      }
      // An unknown serial is treated like a phone without a record and gets result 2.
      Trust t = phone ? phone->setup.TrustState : Trust::Locked;
      bool has = t == Trust::Trusted || t == Trust::Revoked || t == Trust::Mismatch;
      const Result<Pairing>& pairing = t == Trust::Mismatch ? stranger() : known();
      if (!has || !pairing) {
        if (!sendResult(fd, tag, 2)) return;
        continue;
      }
      std::string record = PairRecord(*pairing);
      Plist answer(plist_new_dict());
      plist_dict_set_item(answer.get(), "PairRecordData",
                          plist_new_data(record.data(), record.size()));
      if (!sendMessage(fd, tag, answer.get())) return;
    } else if (type == "SavePairRecord" || type == "DeletePairRecord") {
      // Nothing is stored or removed: ReadPairRecord builds its answer from the pairings each
      // time.
      if (!sendResult(fd, tag, 0)) return;
    } else if (type == "Connect") {
      auto raw = static_cast<uint16_t>(UintAt(msg.get(), "PortNumber"));
      // The client sends the port in network byte order inside an integer, so the bytes are
      // swapped back: 32498 (0x7EF2) becomes 62078 (0xF27E).
      auto port = static_cast<uint16_t>((raw >> 8) | (raw << 8));
      Phone* phone = find(static_cast<uint32_t>(UintAt(msg.get(), "DeviceID")));
      if (!phone) {
        (void)sendResult(fd, tag, 2);
        // A refused Connect leaves the connection with the multiplexer, and the client may send
        // another message.
        continue;
      }
      if (port != kLockdownPort && port != kHouseArrestPort) {
        (void)sendResult(fd, tag, 3);
        continue;
      }
      // This is the last multiplexer message; from here the bytes belong to the phone's handler.
      // When it returns, serve must return too, because the stream no longer carries message
      // headers.
      if (!sendResult(fd, tag, 0)) return;
      if (port == kLockdownPort) {
        ServeLockdown(fd, *phone, *this);
      } else {
        ServeHouseArrest(fd, *phone, *this);
      }
      return;
    } else {
      if (!sendResult(fd, tag, 1)) return;
    }
  }
}

}  // namespace cvn::fakeios
