// SPDX-License-Identifier: LicenseRef-proprietary
// A program of its own for the shell tests:
//   shell_probe lang                 says the user's language
//   shell_probe --app=... ...        a browser: writes the words it was
//     given, one a line, and "end" to the file SHELL_PROBE_SAW names
//   shell_probe instance NAME ASKS   takes the one running copy of NAME and
//     says "held" (then "opened" for each later start's ask, ending after
//     ASKS of them) or, when another holds it, "asked".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/desktop.h"
#include "platform/shell.h"

namespace {

int instance(const char* name, int asks) {
  auto taken = cvn::platform::Instance::Take(name);
  if (!taken) {
    std::printf("error %s\n", taken.error().Text().c_str());
    return 1;
  }
  if (*taken == nullptr) {
    std::printf("asked\n");
    return 0;
  }
  std::mutex mu;
  std::condition_variable changed;
  int seen = 0;
  (*taken)->OnAsked([&] {
    std::lock_guard lock(mu);
    seen++;
    std::printf("opened\n");
    std::fflush(stdout);
    changed.notify_all();
  });
  // Only now: an ask that comes after "held" is answered.
  std::printf("held\n");
  std::fflush(stdout);
  std::unique_lock lock(mu);
  changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen >= asks; });
  return seen >= asks ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  auto words = cvn::platform::Arguments(argc, argv);
  if (!words.empty() && words[0].starts_with("--app=")) {
    std::string saw;
    for (const auto& w : words)
      saw += w + "\n";
    auto file = cvn::platform::Getenv("SHELL_PROBE_SAW");
    return file && cvn::platform::WriteFile(*file, saw + "end\n") ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "lang") == 0) {
    std::printf("%s\n", cvn::platform::UILanguage().c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "instance") == 0)
    return instance(argv[2], std::stoi(argv[3]));
  std::fprintf(stderr, "usage: shell_probe lang | instance NAME ASKS\n");
  return 2;
}
