// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/activity.h"

#include "window/codes.h"

namespace cvn::window {
namespace {

constexpr Rule S{Verdict::Start};
constexpr Rule W{Verdict::Wait};
constexpr Rule I{Verdict::Interrupt};
constexpr Rule X{Verdict::Ignore};
constexpr Rule Held{Verdict::Refuse, detail::kSyncRunning};     // the folder is held
constexpr Rule Backup{Verdict::Refuse, detail::kBackupRunning};  // a Backup is in the way

// Rows: what runs; columns: what is asked, both in the order of Activity.
// A Backup holds the Computer folder; a Restore only the phone's Restore
// area, so a Sync, a plan, a look and a scan go beside it. A look gives way
// to a Sync, a scan or a Backup; a scan gives way to a Sync.
constexpr Rule kTable[kActivities][kActivities] = {
    //           Planning Looking Syncing  Scanning BackingUp Restoring Arranging
    /*Planning*/ {X, W, W, Held, Held, S, W},
    /*Looking*/ {W, X, I, I, I, S, S},
    /*Syncing*/ {W, W, X, Held, Held, S, S},
    /*Scanning*/ {W, W, I, X, Held, S, W},
    /*BackingUp*/ {W, W, Backup, Held, X, X, S},
    /*Restoring*/ {S, S, S, S, X, X, S},
    /*Arranging*/ {S, S, S, Held, Held, S, S},
};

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

}  // namespace cvn::window
