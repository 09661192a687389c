// SPDX-License-Identifier: LicenseRef-proprietary
#include "ops/plan.h"

#include "base/try.h"
#include "folder/ledger.h"
#include "ops/folder.h"

namespace cvn::ops {

void to_json(json::Json& j, const PlanReport& r) {
  // Assigning the plan replaces all of j, so the times must be added after it; the plan has to
  // serialise as an object for the key to fit.
  j = r.Plan;
  j["androidTime"] = r.Times;
}

Result<PlanReport> MakePlan(const std::string& home, const folder::OnReading& onReading) {
  auto [config, f] = TRY(Load(home));
  auto lock = f.LockBrief();
  // A failed lock is no error here, whatever its cause: it selects the reading form of the ledger.
  auto ledger = TRY(lock ? folder::OpenLedger(f.Root) : folder::ReadLedger(f.Root));
  auto tree = TRY(folder::Scan(f.Root));
  TRY(tree.Hash(ledger, onReading));
  auto cache = f.LastPhone();
  // Points into cache, which must therefore outlive the call to folder::MakePlan. Null stands for
  // no known phone state.
  const protocol::State* state = cache && cache->State ? &*cache->State : nullptr;
  PlanReport report;
  report.Plan = folder::MakePlan(tree, f, ledger, state);
  report.Times = folder::AndroidTimes(report.Plan);
  (void)ledger.Close();
  return report;
}

void to_json(json::Json& j, const Picked& p) {
  json::Map doc;
  doc["folders"] = p.Folders;
  doc["picked"] = p.On;
  j = doc;
}

Result<Picked> Pick(const std::string& home, const std::vector<std::string>& folders, bool on) {
  auto [config, f] = TRY(Load(home));
  auto lock = TRY(Hold(f, true));
  Picked picked{{}, on};
  // Resolves the whole list before PickAll, so one bad path fails the call with no pick changed.
  for (const auto& given : folders)
    picked.Folders.push_back(TRY(Rel(f, given)));
  TRY(f.PickAll(picked.Folders, on));
  TRY(f.Save());
  return picked;
}

}  // namespace cvn::ops
