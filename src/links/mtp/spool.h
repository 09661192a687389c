// SPDX-License-Identifier: LicenseRef-proprietary
// Writes of unknown size: MTP must announce a file's size before its data,
// so the bytes wait in a temporary file until the writer is closed.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "links/mtp/conn.h"

namespace cvn::links::mtp::detail {

// A writer into a temporary file ("cvn-mtp-*" in the temporary folder);
// its Close creates the object on c with the length written and copies
// the file into it. The temporary file is gone on every way out.
Result<std::unique_ptr<Writer>> spool(conn& c, const std::string& parent, const std::string& name);

}  // namespace cvn::links::mtp::detail
