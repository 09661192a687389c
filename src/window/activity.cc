// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/activity.h"

#include "window/codes.h"

namespace cvn::window {
namespace {

constexpr Rule kGo{Verdict::Start};
constexpr Rule kWait{Verdict::Wait};
constexpr Rule kCut{Verdict::Interrupt};
constexpr Rule kSame{Verdict::Ignore};
constexpr Rule kHeld{Verdict::Refuse, detail::kSyncRunning};      // the folder is held
constexpr Rule kBackup{Verdict::Refuse, detail::kBackupRunning};  // a Backup is in the way

// Rows: what runs; columns: what is asked, both in the order of Activity.
// A Backup holds the Computer folder; a Restore only the phone's Restore
// area, so a Sync, a plan, a look and a scan go beside it. A look gives way
// to a Sync, a scan or a Backup; a scan gives way to a Sync.
// clang-format off
constexpr Rule kTable[kActivities][kActivities] = {
    //              Planning Looking Syncing  Scanning BackingUp Restoring Arranging
    /* Planning  */ {kSame,  kWait,  kWait,   kHeld,   kHeld,    kGo,      kWait},
    /* Looking   */ {kWait,  kSame,  kCut,    kCut,    kCut,     kGo,      kGo},
    /* Syncing   */ {kWait,  kWait,  kSame,   kHeld,   kHeld,    kGo,      kGo},
    /* Scanning  */ {kWait,  kWait,  kCut,    kSame,   kHeld,    kGo,      kWait},
    /* BackingUp */ {kWait,  kWait,  kBackup, kHeld,   kSame,    kSame,    kGo},
    /* Restoring */ {kGo,    kGo,    kGo,     kGo,     kSame,    kSame,    kGo},
    /* Arranging */ {kGo,    kGo,    kGo,     kHeld,   kHeld,    kGo,      kGo},
};
// clang-format on

int strength(Verdict v) {
  switch (v) {
    case Verdict::Start:
      return 0;
    case Verdict::Wait:
      return 1;
    case Verdict::Interrupt:
      return 2;
    case Verdict::Refuse:
      return 3;
    case Verdict::Ignore:
      return 4;
  }
  return 0;
}

}  // namespace

Rule RuleFor(Activity running, Activity wanted) {
  return kTable[static_cast<std::size_t>(running)][static_cast<std::size_t>(wanted)];
}

bool Activities::Idle() const {
  for (int n : count_)
    if (n > 0) return false;
  return true;
}

void Activities::Remove(Activity a) {
  if (count_[index(a)] > 0) count_[index(a)]--;
}

Activities Activities::Without(Activity a) const {
  Activities out = *this;
  out.count_[index(a)] = 0;
  return out;
}

Admission Admit(const Activities& running, Activity wanted) {
  Admission out;
  for (int i = 0; i < kActivities; i++) {
    const auto a = static_cast<Activity>(i);
    if (!running.Has(a)) continue;
    const Rule rule = RuleFor(a, wanted);
    if (rule.Verdict == Verdict::Interrupt) out.GiveWay.push_back(a);
    if (strength(rule.Verdict) > strength(out.Verdict)) {
      out.Verdict = rule.Verdict;
      out.Refusal = rule.Refusal;
    }
  }
  return out;
}

std::optional<Status> Answer(const Admission& a) {
  if (a.Verdict == Verdict::Ignore) return Status{};
  if (a.Verdict == Verdict::Refuse) return Fail(a.Refusal);
  return std::nullopt;
}

}  // namespace cvn::window
