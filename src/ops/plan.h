// SPDX-License-Identifier: LicenseRef-proprietary
// The plan of the next Sync and the picks it follows.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/plan.h"
#include "folder/tree.h"

namespace cvn::ops {

// The plan with the time it takes to an Android phone.
struct PlanReport {
  folder::Plan Plan;
  folder::Times Times;  // "androidTime", after the plan's own fields
};
void to_json(json::Json& j, const PlanReport& r);

// Plans the next Sync of the Computer folder named in home. Behind a running
// Sync it reads the ledger only and writes nothing.
Result<PlanReport> MakePlan(const std::string& home, const folder::OnReading& onReading);

// The folders picked for the phone or left on the computer.
struct Picked {
  std::vector<std::string> Folders;  // "folders": relative, "." for the root
  bool On = false;                   // "picked"
};
void to_json(json::Json& j, const Picked& p);

// Picks (on) or unpicks the folders, given as the user gives paths.
Result<Picked> Pick(const std::string& home, const std::vector<std::string>& folders, bool on);

}  // namespace cvn::ops
