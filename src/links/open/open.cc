// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/open/open.h"

#include "base/quote.h"
#include "links/open/registry.h"

namespace cvn::links {

// Looks the spec up in the registry and hands what follows the word to that row's Open; rows
// without one fail as unknown.
Result<protocol::TransportPtr> OpenPhone(const std::string& spec) {
  std::string rest;
  const Link* link = LinkOf(spec, &rest);
  if (link == nullptr || link->Open == nullptr) return Fail("unknown phone " + Quote(spec));
  return link->Open(rest);
}

}  // namespace cvn::links
