// SPDX-License-Identifier: LicenseRef-proprietary
// Starting threads: every thread the program starts goes through these, so
// that each gets its spare stack for the crash handler before its work.
#pragma once

#include <future>
#include <thread>
#include <utility>

#include "platform/crash.h"

namespace cvn::platform {

// std::thread(fn), with the thread's spare stack given first.
template <class F>
std::thread StartThread(F&& fn) {
  return std::thread([fn = std::forward<F>(fn)]() mutable {
    GiveThreadSpareStack();
    fn();
  });
}

// std::async(std::launch::async, fn), with the thread's spare stack given first.
template <class F>
auto StartAsync(F&& fn) {
  return std::async(std::launch::async, [fn = std::forward<F>(fn)]() mutable {
    GiveThreadSpareStack();
    return fn();
  });
}

}  // namespace cvn::platform
