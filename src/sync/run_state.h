// SPDX-License-Identifier: LicenseRef-proprietary
// The states a run ends in: the word each prints as and the console's exit
// code for it, in one table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace cvn::sync {

enum class RunState {
  Done,
  Busy,
  Error,
  Stopped,
  NotConfirmed,
  WaitingForApproval,
  Denied,
  OtherVault,
  UnsupportedVersion,
  AppNotOpen,
  Disconnected,
  NotEnoughSpace,
  PcNoSpace,
  WaitingForPin,
  ScanOld,
  ScanRejected,
  BackupOld,
  BackupFailed,
  BackupCancelled,
  NoPhone,     // the console found no phone to open
  AdbMissing,  // the console's fast mode has no platform-tools
};

struct RunStateRow {
  RunState State;
  std::string_view Word;
  int ExitCode;  // 0 done, 3 not enough space, 2 waiting on the phone, 1 otherwise
};

// One row per state, in the order of the enum.
inline constexpr std::array kRunStates{
    RunStateRow{RunState::Done, "done", 0},
    RunStateRow{RunState::Busy, "busy", 1},
    RunStateRow{RunState::Error, "error", 1},
    RunStateRow{RunState::Stopped, "stopped", 2},
    RunStateRow{RunState::NotConfirmed, "not_confirmed", 2},
    RunStateRow{RunState::WaitingForApproval, "waiting_for_approval", 2},
    RunStateRow{RunState::Denied, "denied", 2},
    RunStateRow{RunState::OtherVault, "other_vault", 2},
    RunStateRow{RunState::UnsupportedVersion, "unsupported_version", 1},
    RunStateRow{RunState::AppNotOpen, "app_not_open", 2},
    RunStateRow{RunState::Disconnected, "disconnected", 1},
    RunStateRow{RunState::NotEnoughSpace, "not_enough_space", 3},
    RunStateRow{RunState::PcNoSpace, "pc_no_space", 1},
    RunStateRow{RunState::WaitingForPin, "waiting_for_pin", 2},
    RunStateRow{RunState::ScanOld, "scan_old", 1},
    RunStateRow{RunState::ScanRejected, "scan_rejected", 1},
    RunStateRow{RunState::BackupOld, "backup_old", 2},
    RunStateRow{RunState::BackupFailed, "backup_failed", 2},
    RunStateRow{RunState::BackupCancelled, "backup_cancelled", 2},
    RunStateRow{RunState::NoPhone, "no_phone", 2},
    RunStateRow{RunState::AdbMissing, "adb_missing", 1},
};

namespace detail {
constexpr const RunStateRow& rowOf(RunState state) {
  return kRunStates[static_cast<size_t>(state)];
}

constexpr bool rowsInEnumOrder() {
  for (size_t i = 0; i < kRunStates.size(); i++) {
    if (static_cast<size_t>(kRunStates[i].State) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::rowsInEnumOrder() && kRunStates.size() == size_t(RunState::AdbMissing) + 1);

// The word a state prints as: "done", "app_not_open" …
constexpr std::string_view Word(RunState state) {
  return detail::rowOf(state).Word;
}

// The console's exit code for a state.
constexpr int ExitCode(RunState state) {
  return detail::rowOf(state).ExitCode;
}

// The state a word names; none for any other text.
constexpr std::optional<RunState> RunStateOf(std::string_view word) {
  for (const auto& row : kRunStates) {
    if (row.Word == word) return row.State;
  }
  return std::nullopt;
}

}  // namespace cvn::sync
