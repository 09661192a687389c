// SPDX-License-Identifier: LicenseRef-proprietary
// Failures that callers branch on. Each text begins with the identity's code
// word and a colon ("bad_name: ..."); the window maps the code to plain words
// and shows the rest as detail.
#pragma once

#include "base/error.h"

namespace cvn::folder {

// Another holder has the Computer folder's lock.
inline constexpr Sentinel ErrBusy{"busy"};
// A typed name that Windows or the phone would refuse.
inline constexpr Sentinel ErrBadName{"bad_name"};
// The name is taken in the target folder.
inline constexpr Sentinel ErrNameTaken{"exists"};
// The file to work on is not in the Computer folder.
inline constexpr Sentinel ErrMissing{"missing"};
// The Backup folder would lie inside the Computer folder.
inline constexpr Sentinel ErrBackupInFolder{"backup_in_folder"};

}  // namespace cvn::folder
