// SPDX-License-Identifier: LicenseRef-proprietary
// fakeadbd: a fake Android device on a loopback port for a real adb server.
//   fakeadbd --root DIR [--port N] [--model NAME] [--unauthorized | --silent]
//            [--rtt 1ms] [--rate 150MB/s]
// Prints the device's serial (127.0.0.1:<port>) on its first line, then serves
// until it gets SIGINT or SIGTERM. Then: adb connect <serial>.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakeadbd/device.h"

int main(int argc, char** argv) {
  cvn::fakeadbd::Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fakeadbd: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    std::string err;
    if (i + 1 < argc && cvn::cable::ParseFlag(a, argv[i + 1], o.Cable, err)) {
      i++;
      if (!err.empty()) {
        std::fprintf(stderr, "fakeadbd: %s\n", err.c_str());
        return 2;
      }
    } else if (a == "--root") {
      o.Root = value();
    } else if (a == "--port") {
      o.Port = std::atoi(value().c_str());
    } else if (a == "--model") {
      o.Model = value();
    } else if (a == "--unauthorized") {
      o.How = cvn::fakeadbd::Mode::Unauthorized;
    } else if (a == "--silent") {
      o.How = cvn::fakeadbd::Mode::Silent;
    } else {
      std::fprintf(stderr,
                   "usage: fakeadbd --root DIR [--port N] [--model NAME] [--unauthorized | "
                   "--silent] [--rtt 1ms] [--rate 150MB/s]\n");
      return 2;
    }
  }
  if (o.Root.empty()) {
    std::fprintf(stderr, "fakeadbd: --root is needed\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  cvn::fakeadbd::Device dev(o);
  std::string err;
  if (!dev.Start(err)) {
    std::fprintf(stderr, "fakeadbd: %s\n", err.c_str());
    return 1;
  }
  std::printf("%s\n", dev.Serial().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  dev.Stop();
  return 0;
}
