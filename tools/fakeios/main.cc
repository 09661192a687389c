// SPDX-License-Identifier: LicenseRef-proprietary
// fakeios: a fake usbmuxd with fake iPhones behind it. Prints the address to
// give USBMUXD_SOCKET_ADDRESS on its first line and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "fakeios/fakeios.h"

namespace {

// Turns the command line into server options, starts the fake from them and sleeps until a signal
// ends it. Each --phone spec is cut into key=value pairs that fill a PhoneSetup, while the cable
// flags fill one Spec that is copied to the phones once the whole line is read. Signals are
// blocked before the server starts, and its address is printed only after it has started. The exit
// code is 0 for --help or a stop by signal, 1 when the server cannot start, and 2 when the usage
// or a cable flag's error is printed.
constexpr const char* kUsage =
    R"(usage: fakeios [--listen UNIX:/path|host:port] [--silent] [--rtt 0.5ms] [--rate 35MB/s]
               [--phone serial=ID,docs=DIR[,name=N][,model=M][,speed=BITS][,capacity=BYTES]
                        [,type=USB|Network][,apps=both|dev|none][,tls=session|service|none]
                        [,trust=trusted|locked|pending|denied|revoked|mismatch]]...
Prints the address for USBMUXD_SOCKET_ADDRESS on its first line, then serves until
SIGINT or SIGTERM.
  --listen   UNIX:/path: a Unix socket, as usbmuxd listens on Linux;
             host:port: TCP on an IPv4 address (port 0 picks a free one, printed);
             default 127.0.0.1:0
  --silent   accept connections and never answer
  --rtt      every phone's USB cable: a round trip before each AFC answer
  --rate     and one byte rate for its AFC bytes both ways (bursts of 256 KiB)

The multiplexer: 16-byte little-endian headers and XML plists (ListDevices, Listen,
ReadBUID, ReadPairRecord, SavePairRecord, Connect). Each phone behind it answers
lockdown on port 62078 (4-byte big-endian length, then an XML plist) and house_arrest
on port 49152 (one framed VendDocuments, then AFC) over its docs folder.

TLS, as an iPhone speaks it. The phone is the TLS server (TLS 1.0 to 1.2) and
presents the pairing's DeviceCertificate; the computer presents the pair record's
RootCertificate and RootPrivateKey, and the phone accepts that certificate only.
  tls=session  (default) StartSession answers EnableSessionSSL true and TLS starts
               right after that plain answer; StopSession's answer is the last TLS
               record, close_notify goes both ways, and the connection is plain again
  tls=service  as session, and StartService answers EnableServiceSSL true: the
               house_arrest connection starts with TLS, before the vend
  tls=none     no TLS at all
The pairing (RSA 2048 keys, SHA-256 certificates: a CA root, the host's and the
device's signed by it) is made at start with OpenSSL as a pairing makes it;
ReadPairRecord hands it out for trust=trusted and revoked. trust=mismatch hands out
the same HostID with another computer's certificates: StartSession is answered,
and its TLS handshake refused.
)";

// The key=value parts of a spec; a part without "=" continues the value
// before it, so that a model such as "iPhone15,2" can be given.
std::vector<std::pair<std::string, std::string>> specParts(const std::string& spec) {
  std::vector<std::pair<std::string, std::string>> out;
  std::stringstream in(spec);
  std::string part;
  while (std::getline(in, part, ',')) {
    // Only the first "=" divides key from value, so a value may hold further ones: "docs=/a=b"
    // gives "/a=b".
    auto eq = part.find('=');
    if (eq != std::string::npos) {
      out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    } else if (!out.empty()) {
      // In "serial=A,model=iPhone15,2,docs=/d" the piece "2" has no "=", so the comma goes back in
      // and the model reads "iPhone15,2".
      out.back().second += "," + part;
    } else {
      // There is no value yet to continue. The empty list leaves the serial unset, which makes
      // parsePhone refuse the spec.
      return {};
    }
  }
  return out;
}

// Keys that the spec leaves out keep the defaults of PhoneSetup, and of a repeated key the last
// one wins. On false, p may be half filled, so the caller must drop it.
bool parsePhone(const std::string& spec, cvn::fakeios::PhoneSetup& p) {
  for (const auto& [k, v] : specParts(spec)) {
    using cvn::fakeios::Apps;
    using cvn::fakeios::Trust;
    // The contains() tests below guard the at() calls: an unknown trust or apps value falls
    // through to the last else and refuses the spec.
    static const std::map<std::string, Trust> trusts = {
        {"trusted", Trust::Trusted}, {"locked", Trust::Locked},   {"pending", Trust::DialogPending},
        {"denied", Trust::Denied},   {"revoked", Trust::Revoked}, {"mismatch", Trust::Mismatch}};
    static const std::map<std::string, Apps> apps = {
        {"both", Apps::Both}, {"dev", Apps::DevOnly}, {"none", Apps::None}};
    if (k == "serial") {
      p.Serial = v;
    } else if (k == "docs") {
      p.Documents = v;
    } else if (k == "name") {
      p.Name = v;
    } else if (k == "model") {
      p.Model = v;
    } else if (k == "type") {
      p.ConnectionType = v;
    } else if (k == "speed") {
      p.SpeedBits = std::stoll(v);
    } else if (k == "capacity") {
      p.Capacity = std::stoull(v);
    } else if (k == "trust" && trusts.contains(v)) {
      p.TrustState = trusts.at(v);
    } else if (k == "apps" && apps.contains(v)) {
      p.Installed = apps.at(v);
    } else if (k == "tls" && (v == "session" || v == "service" || v == "none")) {
      // One key sets both flags: session gives true and false, service gives true and true, none
      // gives false and false.
      p.SessionTLS = v != "none";
      p.ServiceTLS = v == "service";
    } else {
      return false;
    }
  }
  return !p.Serial.empty() && !p.Documents.empty();
}

}  // namespace

int main(int argc, char** argv) {
  cvn::fakeios::Options o;
  o.Listen = "127.0.0.1:0";
  cvn::cable::Spec line;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    std::string err;
    // A cable flag takes its value along, hence the extra i++. A filled err means that the flag
    // was recognised but its value was not accepted.
    if (i + 1 < argc && cvn::cable::ParseFlag(a, argv[i + 1], line, err)) {
      i++;
      if (!err.empty()) {
        std::cerr << "fakeios: " << err << '\n';
        return 2;
      }
    } else if (a == "--silent") {
      o.Silent = true;
    } else if (a == "--listen" && i + 1 < argc) {
      o.Listen = argv[++i];
    } else if (a == "--phone" && i + 1 < argc) {
      cvn::fakeios::PhoneSetup p;
      if (!parsePhone(argv[++i], p)) {
        std::cerr << kUsage;
        return 2;
      }
      o.Phones.push_back(p);
    } else if (a == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  // Done after the loop so that --rtt and --rate also reach phones named before them on the line.
  for (auto& p : o.Phones)
    p.Cable = line;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit the signal mask of their creator, so this must come before Start. A thread
  // with these signals unblocked could take one by its default action and end the process before
  // sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto server = cvn::fakeios::Server::Start(o);
  if (!server) {
    std::cerr << "fakeios: " << server.error().Text() << '\n';
    return 1;
  }
  // endl flushes, so a program reading this through a pipe gets the address at once and not when
  // the buffer fills.
  std::cout << (*server)->Address() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  (*server)->Stop();
  return 0;
}
