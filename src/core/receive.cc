// Receiving the items the phone offers.
#include "core/session.h"

namespace cvn::core {

Status session::pullAll() {
  return Fail("receiving is not built into this version of cvn yet");
}

}  // namespace cvn::core
