// SPDX-License-Identifier: LicenseRef-proprietary
// fakeadbd: a fake Android device on a loopback port for a real adb server.
//   fakeadbd --root DIR [--port N] [--model NAME] [--unauthorized | --silent]
//            [--rtt 1ms] [--rate 150MB/s] [--control FILE]
// Prints the device's serial (127.0.0.1:<port>) on its first line, then serves
// until it gets SIGINT or SIGTERM. Then: adb connect <serial>.
// With --control, a test in another process (a Windows test under wine)
// changes the running device: each line added to FILE,
//   fail-writes <phone path><TAB><text>
// refuses a SEND to that path with that text, and once applied the count of
// lines taken is written to FILE.done.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "fakeadbd/device.h"

int main(int argc, char** argv) {
  cvn::fakeadbd::Options o;
  std::string control;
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
    } else if (a == "--control") {
      control = value();
    } else {
      std::fprintf(stderr,
                   "usage: fakeadbd --root DIR [--port N] [--model NAME] [--unauthorized | "
                   "--silent] [--rtt 1ms] [--rate 150MB/s] [--control FILE]\n");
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
  size_t taken = 0;
  const timespec tick{0, 20'000'000};
  while (sigtimedwait(&set, nullptr, &tick) < 0) {
    if (control.empty()) continue;
    std::ifstream in(control);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    if (lines.size() <= taken) continue;
    for (; taken < lines.size(); taken++) {
      const std::string& l = lines[taken];
      const std::string word = "fail-writes ";
      size_t tab = l.find('\t');
      if (l.starts_with(word) && tab != std::string::npos) {
        dev.FailWrites(l.substr(word.size(), tab - word.size()), l.substr(tab + 1));
      }
    }
    std::ofstream(control + ".done.part") << taken << "\n";
    std::rename((control + ".done.part").c_str(), (control + ".done").c_str());
  }
  dev.Stop();
  return 0;
}
