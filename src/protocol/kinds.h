// SPDX-License-Identifier: LicenseRef-proprietary
// The tags that open every proof, one per message kind, shared with the phone app.
#pragma once

namespace cvn::protocol::kind {

inline constexpr const char* kHello = "hello";
inline constexpr const char* kReply = "reply";
inline constexpr const char* kRequest = "request";
inline constexpr const char* kState = "state";
inline constexpr const char* kInManifest = "in";
inline constexpr const char* kInAck = "in-ack";
inline constexpr const char* kOutManifest = "out";
inline constexpr const char* kOutAck = "out-ack";

}  // namespace cvn::protocol::kind
