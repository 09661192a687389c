// SPDX-License-Identifier: LicenseRef-proprietary
#include <pthread.h>
#include <signal.h>

#include "platform/desktop.h"
#include "platform/net.h"
#include "platform/platform.h"

namespace cvn::platform {
namespace {

// Hands paths to xdg-open, picks the UI language from the locale, and turns SIGINT and SIGTERM
// into something a thread can wait for.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

Status OpenWithDesktop(const std::string& path) {
  return Launch("xdg-open", {path});
}

std::string UILanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = Getenv(name);
    // The first non-empty variable decides: LC_ALL=C with LANG=th_TH.UTF-8 gives "en".
    if (value && !value->empty()) return value->starts_with("th") ? "th" : "en";
  }
  return "en";
}

// Call before starting other threads: they inherit this mask, and an unblocked thread could take
// the signal instead of sigwait.
void HoldStopRequests() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopRequest() {
  sigset_t set = stopSignals();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace cvn::platform
