// SPDX-License-Identifier: LicenseRef-proprietary
// The link wrappers that make Stop work: once the stop flag is set, every
// further operation fails at once with the engine's stop error, and every
// byte read or written is counted.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/error.h"
#include "protocol/transport.h"

namespace cvn::window::detail {

// With the flag set, the link's error as a stop: "stopped on the computer
// (<link error>)", matching the stop error; otherwise unchanged.
Error cut(const std::atomic<bool>& flag, Error err);

// The link over the flag and the counter. It passes on the inner link's
// sized create, batch writer and number of links, each under the flag and
// the counter too, but not the kernel copy, which would move bytes past
// them. written, when given, counts the bytes written alone.
protocol::TransportPtr stoppable(protocol::TransportPtr inner, std::atomic<bool>* flag,
                                 std::atomic<int64_t>* counter,
                                 std::atomic<int64_t>* written = nullptr);

}  // namespace cvn::window::detail
