// SPDX-License-Identifier: LicenseRef-proprietary
// Every link the programs know, one row each: the word of its phone specs,
// how a spec opens it, the platform of its phones, and what the programs
// may count on of it beyond the Transport. A new link is one row here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/transport.h"

namespace cvn::links {

// What a link declares of itself beyond the Transport.
struct Abilities {
  // A Stop closes the link at once: its waits for the phone end only so.
  bool StopByClosing = false;
  // The link is a signed-in session: it opens by signing in, not by its
  // spec, and stays open past each run.
  bool HeldBySession = false;
  // A Restore may go over it.
  bool Restore = true;
};

struct Link {
  std::string_view Word;
  std::string_view Platform;  // of its phones: "ios", "android", or empty
  bool Bare = false;          // the word alone is a spec: the only phone of the link
  bool Named = false;         // "<word>:<rest>" is a spec
  // Opens the phone rest names; none when no spec opens the link.
  Result<protocol::TransportPtr> (*Open)(const std::string& rest) = nullptr;
  links::Abilities Can;
  // The word of the same phones over USB debugging (fast mode), or empty.
  std::string_view Fast;
};

// The rows, in the order specs are matched.
std::span<const Link> Registry();
// The row whose word a spec names, and in rest what follows "<word>:"; none
// for a spec of no link.
const Link* LinkOf(const std::string& spec, std::string* rest = nullptr);
// What the link a spec names declares; none of it for a spec of no link.
Abilities AbilitiesOf(const std::string& spec);
// The spec that reaches the same phone through adb ("android:<id>" gives
// "adb:<id>"); none for a link that has no such spec.
std::optional<std::string> FastSpec(const std::string& spec);

}  // namespace cvn::links
