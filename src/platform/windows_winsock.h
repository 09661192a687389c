// SPDX-License-Identifier: LicenseRef-proprietary
// Winsock for the platform's socket layers: started once for the program,
// and its codes read as the errno numbers callers test on every system.
#pragma once

#include "base/error.h"

namespace cvn::platform {

// WSAStartup, once; later calls give the first one's outcome.
Status StartWinsock();
// The error for a Winsock code, with a text of its own: the C runtime has
// none for the socket numbers.
Error WinsockError(int code);

}  // namespace cvn::platform
