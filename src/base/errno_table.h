// SPDX-License-Identifier: LicenseRef-proprietary
// The one reviewed table from system error numbers to our kinds.
#pragma once

#include "base/error.h"

namespace cvn {

// The kind of a system error number, or nullptr when it has none of ours.
const Sentinel* KindOfErrno(int number);

}  // namespace cvn
