// SPDX-License-Identifier: LicenseRef-proprietary
// What a run with one failed call must leave behind, checked after the run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "sync/sync.h"

namespace cvn::faultloop {

// A user's file in the Computer folder before the run: found again by its
// inode, so that a copy put in its place counts as a replacement.
struct UserFile {
  std::string Rel;
  std::string SHA256;
};
using UserFiles = std::map<uint64_t, UserFile>;

// Every file of the Computer folder outside .cvn, but the Collections'
// metadata and temporary ".cvpart" names.
UserFiles UserFilesOf(const std::string& root);

// After the run: every user file is there (its folder may have been renamed)
// with its bytes, under its inode; every other file is a whole item the phone
// offered (offered: their SHA-256s) or readable Collection metadata; the
// ledger and the folder's state open.
std::string ComputerProblems(const std::string& root, const UserFiles& before,
                             const std::set<std::string>& offered);

// The run's end names the failure: never "done" unless the run still did
// everything (recovered), refused an item on its account (an "error" event
// with its text), or the call read one of the user's files (userFile: a file
// that cannot be read is left for the next run, as one in use is); "error"
// and "pc_no_space" with the cause's text ("error" for taking the lock), a full disk
// (of the Computer folder or of a "dir:" phone's folder alike) as
// "pc_no_space"; "disconnected" only for a call on the phone's side (under
// phoneRoot); exactly results "result" events.
std::string OutcomeProblems(const std::string& state, const std::string& error, int64_t failed,
                            const std::vector<sync::Event>& events,
                            const std::optional<platform::faults::Struck>& fired,
                            const std::string& phoneRoot, bool recovered, bool userFile = false,
                            int results = 1);

}  // namespace cvn::faultloop
