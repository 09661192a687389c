// SPDX-License-Identifier: LicenseRef-proprietary
// One Sync: lock, handshake, requests and states, transfers, and one result.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "folder/phone_cache.h"
#include "protocol/transport.h"
#include "sync/run_state.h"

namespace cvn::sync {

// A progress event: a map whose "event" key names its kind. Its keys print
// sorted; a record inside keeps its declared order.
using Event = json::Map;

struct Options {
  protocol::TransportPtr Transport;  // the link to the phone; the caller opens and closes it
  bool ToPhone = false;              // send the picked files to the phone
  bool ToComputer = false;           // take the items the phone offers
  std::chrono::nanoseconds Wait = std::chrono::seconds(30);  // longest wait without progress
  std::chrono::nanoseconds Poll = std::chrono::milliseconds(100);
  int64_t BatchBytes = 0;                  // largest batch either way; 0 means 2 GiB
  std::string ComputerName;                // sent in the hello
  std::function<void(const Event&)> Emit;  // may be empty
  // Opens one more link to the same phone; when set, files go over several links at once.
  std::function<cvn::Result<protocol::TransportPtr>()> More;
};

// The outcome of one run (the payload of the "result" event). Named RunResult
// because Result<T> is our error-value type.
struct RunResult {
  std::string State;                    // "state": the Word of the run's RunState
  int64_t Sent = 0;                     // "sent"
  int64_t SentBytes = 0;                // "sentBytes"
  int64_t Duplicates = 0;               // "duplicates"
  int64_t Received = 0;                 // "received"
  int64_t ReceivedBytes = 0;            // "receivedBytes"
  int64_t Have = 0;                     // "have"
  int64_t HaveBytes = 0;                // "haveBytes"
  int64_t Failed = 0;                   // "failed"
  std::vector<std::string> PinWaiting;  // "pinWaiting", omitted when empty
  int64_t OverBytes = 0;                // "overBytes", omitted when 0
  int64_t FreeBytes = 0;                // "freeBytes", omitted when 0
  std::string Error;                    // "error", omitted when empty
};
void to_json(json::Json& j, const RunResult& r);

// Ends a run in a chosen state; the error's text is the state's word.
inline constexpr Sentinel ErrStop{"stop"};
Error Stop(RunState state);
namespace detail {
// The state of the first Stop in the chain, if any.
std::optional<RunState> stopState(const Error& err);
}  // namespace detail

// A run stopped on the computer side.
inline constexpr Sentinel ErrStopped{"stopped on the computer"};

// Marks a failure on the computer's side, so that it is never read as a phone
// that went away or a broken link. The text stays the cause's.
inline constexpr Sentinel ErrLocal{"local failure"};
namespace detail {
inline Error localError(Error cause) {
  return Error::Mark(ErrLocal, std::move(cause));
}
}  // namespace detail

// The default batch size: 2 GiB.
inline constexpr int64_t kDefaultBatchBytes = int64_t{1} << 31;

// One full run on a Computer folder.
RunResult Sync(const folder::Config& cfg, folder::Folder& folder, const Options& opts);
// Handshake and one state without a Computer folder; the cache only on success.
std::pair<std::optional<folder::PhoneCache>, RunResult> Look(const folder::Config& cfg,
                                                             const Options& opts);

}  // namespace cvn::sync
