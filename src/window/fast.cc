// SPDX-License-Identifier: LicenseRef-proprietary
// Android fast mode: Google's platform-tools fetched once, then adb started.
#include "links/adb/adb.h"
#include "window/app.h"

namespace cvn::window {

Status App::EnableFast() {
  return links::adb::Setup(Home);
}

}  // namespace cvn::window
