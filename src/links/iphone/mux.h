// SPDX-License-Identifier: LicenseRef-proprietary
// The multiplexer's messages spoken directly: a 16-byte little-endian header
// (length, version 1, type 8 for a property list, tag), then an XML list.
// The direct ListDevices of both clients uses the framing; our own client
// also asks for the host's identity, the pair records and connections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "links/iphone/framed.h"

namespace cvn::platform {
class Socket;
}

namespace cvn::links::iphone::detail {

// One message with this tag.
std::string muxMessage(plist_t body, uint32_t tag);
// Sends request, returns the body of the answer.
Result<std::string> muxExchange(platform::Socket& sock, plist_t request, uint32_t tag);
// A request of this type with the fields every client sends.
plistHandle muxRequest(const char* type);

// The multiplexer holds no pair record for the phone.
inline constexpr Sentinel ErrNotPaired{"this computer is not paired with the iPhone"};

// The computer's identity (SystemBUID) that lockdown sessions carry.
Result<std::string> muxBUID();
// The pair record for this UDID, decoded; ErrNotPaired when there is none.
Result<plistHandle> muxPairRecord(const std::string& udid);
// A stream to port on the device: Connect, then the same connection.
Result<std::unique_ptr<conn>> muxConnect(uint32_t deviceID, uint16_t port);

}  // namespace cvn::links::iphone::detail
