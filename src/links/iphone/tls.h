// SPDX-License-Identifier: LicenseRef-proprietary
// TLS as the computer speaks it to an iPhone: the client end, presenting a
// certificate and key from the pair record, over a connection the
// multiplexer handed over.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "links/iphone/afc.h"

namespace cvn::links::iphone::detail {

// A refused or broken handshake.
inline constexpr Sentinel ErrHandshake{"TLS handshake failed"};

// The handshake on plain, then a stream through TLS; closing it sends close_notify.
// certPEM and keyPEM: the pair record's root certificate and key.
Result<std::unique_ptr<conn>> secure(std::unique_ptr<conn> plain, const std::string& certPEM,
                                     const std::string& keyPEM);

}  // namespace cvn::links::iphone::detail
