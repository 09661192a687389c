// SPDX-License-Identifier: LicenseRef-proprietary
// A fake multiplexer with fake iPhones for one test, reached by the link's
// multiplexer client through USBMUXD_SOCKET_ADDRESS. On Linux the fake runs
// in the test's process; a Windows test under wine starts the Linux program
// (CVN_FAKEIOS_PROGRAM) on loopback TCP instead, and cannot switch faults.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <stdlib.h>
#endif

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakeios/fakeios.h"
#include "platform/platform.h"
#include "testing/os.h"
#include "testing/temp_dir.h"

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace cvn::testing {

#ifdef _WIN32

// Whether this build knows where the Linux fakeios is and finds it there.
inline bool FakeiosAtHand() {
#ifdef CVN_FAKEIOS_PROGRAM
  return platform::Stat(std::string("Z:") + CVN_FAKEIOS_PROGRAM).has_value();
#else
  return false;
#endif
}
#define CVN_NEED_FAKEIOS()              \
  if (!::cvn::testing::FakeiosAtHand()) \
  GTEST_SKIP() << "no Linux fakeios (build it in build/debug, or set CVN_FAKEIOS_PROGRAM)"

// The Linux path of a path of ours, as wine maps it.
inline std::string unixPath(const std::string& path) {
  using toUnix = char*(CDECL*)(LPCWSTR);
  auto f = reinterpret_cast<toUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!f) return path;
  char* p = f(platform::win::SysPath(path).c_str());
  if (!p) return path;
  std::string out = p;
  HeapFree(GetProcessHeap(), 0, p);
  return out;
}

inline std::string phoneSpec(const fakeios::PhoneSetup& p) {
  using fakeios::Apps;
  using fakeios::Trust;
  const char* trust[] = {"trusted", "locked", "pending", "denied", "revoked", "mismatch"};
  const char* apps = p.Installed == Apps::Both      ? "both"
                     : p.Installed == Apps::DevOnly ? "dev"
                                                    : "none";
  const char* tls = !p.SessionTLS ? "none" : p.ServiceTLS ? "service" : "session";
  return "serial=" + p.Serial + ",docs=" + unixPath(p.Documents) + ",name=" + p.Name +
         ",model=" + p.Model + ",speed=" + std::to_string(p.SpeedBits) +
         ",capacity=" + std::to_string(p.Capacity) + ",type=" + p.ConnectionType + ",apps=" + apps +
         ",tls=" + tls + ",trust=" + trust[static_cast<int>(p.TrustState)];
}

class FakeCable {
 public:
  explicit FakeCable(std::vector<fakeios::PhoneSetup> phones, bool silent = false) {
    for (auto& p : phones) {
      if (p.Documents.empty()) p.Documents = dir_ / ("docs-" + p.Serial);
      EXPECT_TRUE(platform::MkdirAll(p.Documents));
    }
    phones_ = phones;
    std::string address = start(silent);
    EXPECT_FALSE(address.empty()) << "the Linux fakeios did not start";
    SetEnv("USBMUXD_SOCKET_ADDRESS", address);
  }
  ~FakeCable() {
    // The fake ends when its connection closes.
    if (control_ != INVALID_SOCKET) closesocket(control_);
    UnsetEnv("USBMUXD_SOCKET_ADDRESS");
  }
  FakeCable(const FakeCable&) = delete;
  FakeCable& operator=(const FakeCable&) = delete;

  const std::string& documents(size_t i = 0) const { return phones_[i].Documents; }
  const TempDir& dir() const { return dir_; }

 private:
  // Starts the fake through its script and reads its address off the connection.
  std::string start(bool silent) {
#ifdef CVN_FAKEIOS_PROGRAM
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      closesocket(listener);
      return "";
    }
    std::vector<std::string> args = {CVN_FAKEIOS_UNDER_WINE, std::to_string(ntohs(addr.sin_port)),
                                     CVN_FAKEIOS_PROGRAM, "--listen", "127.0.0.1:0"};
    if (silent) args.push_back("--silent");
    for (const auto& p : phones_) {
      args.push_back("--phone");
      args.push_back(phoneSpec(p));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = platform::win::CommandLine("/bin/bash", args);
    // A Linux program: wine runs it as it is and hands back no handle.
    if (!CreateProcessW(L"Z:\\bin\\bash", line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi)) {
      closesocket(listener);
      return "";
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval limit{30, 0};
    if (select(0, &ready, nullptr, nullptr, &limit) == 1)
      control_ = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (control_ == INVALID_SOCKET) return "";
    DWORD ms = 30000;
    setsockopt(control_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    std::string address;
    char c = 0;
    while (recv(control_, &c, 1, 0) == 1 && c != '\n')
      address += c;
    return address;
#else
    (void)silent;
    return "";
#endif
  }

  TempDir dir_;
  std::vector<fakeios::PhoneSetup> phones_;
  SOCKET control_ = INVALID_SOCKET;
};

#else

#define CVN_NEED_FAKEIOS() static_cast<void>(0)

class FakeCable {
 public:
  // phones: each one's setup; its Documents folder is made in the temp folder when empty.
  explicit FakeCable(std::vector<fakeios::PhoneSetup> phones, bool silent = false) {
    fakeios::Options o;
    o.Listen = "UNIX:" + dir_ / "usbmuxd";
    o.Silent = silent;
    for (auto& p : phones) {
      if (p.Documents.empty()) p.Documents = dir_ / ("docs-" + p.Serial);
      EXPECT_TRUE(platform::MkdirAll(p.Documents));
      o.Phones.push_back(p);
    }
    phones_ = o.Phones;
    auto s = fakeios::Server::Start(o);
    EXPECT_TRUE(s) << s.error().Text();
    if (s) server_ = std::move(*s);
    ::setenv("USBMUXD_SOCKET_ADDRESS", server_ ? server_->Address().c_str() : "", 1);
  }
  ~FakeCable() {
    if (server_) server_->Stop();
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
  }
  FakeCable(const FakeCable&) = delete;
  FakeCable& operator=(const FakeCable&) = delete;

  fakeios::Server& server() { return *server_; }
  // The Documents folder of the i-th phone.
  const std::string& documents(size_t i = 0) const { return phones_[i].Documents; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::vector<fakeios::PhoneSetup> phones_;
  std::unique_ptr<fakeios::Server> server_;
};

#endif

inline fakeios::PhoneSetup readyPhone(const std::string& serial) {
  fakeios::PhoneSetup p;
  p.Serial = serial;
  return p;
}

}  // namespace cvn::testing
