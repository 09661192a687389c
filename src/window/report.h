// SPDX-License-Identifier: LicenseRef-proprietary
// Problem reports: the page's form sent as JSON to the report endpoint.
#pragma once

#include <string>

#include "base/error.h"
#include "folder/config.h"

namespace cvn::window {

// The endpoint: CVN_REPORT_URL when set, else the "reportUrl" setting of
// home; empty when neither names one.
std::string ReportAddress(const std::string& home);
std::string ReportAddress(const folder::Config& cfg);

namespace detail {
// {"topic", "app": "desktop", "message", "reply" (left out when empty)}.
Result<std::string> reportBody(const std::string& topic, const std::string& message,
                               const std::string& reply);
// Checks the form and POSTs it to address: "sent" (204), "too_many" (429),
// "invalid" (the form), "offline" (no answer) or "failed" (anything else,
// no endpoint included). Plain http only to a loopback address.
std::string sendReport(const std::string& address, const std::string& topic,
                       const std::string& message, const std::string& reply);
}  // namespace detail

}  // namespace cvn::window
