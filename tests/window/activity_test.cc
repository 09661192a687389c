// SPDX-License-Identifier: LicenseRef-proprietary
// The rules of what the window may start beside what, asked as the page's
// actions and the View's tick ask them: with one activity or several in
// flight at once.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "window/activity.h"
#include "window/codes.h"

namespace cvn::window {
namespace {

using A = Activity;
using V = Verdict;

// Builds a set of activities in flight, asks Admit about one more, and checks the verdict, the
// refusal text and the activities that must give way. The first test does this from a table of
// fixed sets, so each row stands alone. The second changes one set step by step, to show how ends
// and repeated entries alter the later answers. Both fill their sets through this helper, which
// adds a repeated activity as often as it is listed.
Activities running(std::initializer_list<Activity> list) {
  Activities out;
  for (Activity a : list)
    out.Add(a);
  return out;
}

TEST(ActivityTest, WhatMayStartBesideWhat) {
  // The two refusal texts are not one per blocker: a scan refused during a Backup, or a Backup
  // refused during a folder change, still gets the Sync text. In this table only a Sync refused by
  // a Backup gets the Backup text.
  const std::string held = detail::kSyncRunning, backup = detail::kBackupRunning;
  // The running member is an initializer_list, which does not own its elements. It stays readable
  // in the loop because brace initialization here keeps its array alive as long as the cases
  // array; filling a Case by later assignment would leave it dangling.
  struct Case {
    const char* what;
    std::initializer_list<Activity> running;
    Activity wanted;
    Verdict verdict;
    std::string refusal;
    std::vector<Activity> giveWay;
  };
  // With several in flight the rows fix an order: Ignore beats Refuse, Refuse beats Interrupt, and
  // Interrupt beats Start. A refusal may still carry a list: with a Sync and a look running, a
  // wanted scan gets Refuse and the Sync text, yet GiveWay holds the look. So the verdict must be
  // read before acting on that list.
  const Case cases[] = {
      {"idle, a plan starts", {}, A::Planning, V::Start, "", {}},
      {"idle, a Sync starts", {}, A::Syncing, V::Start, "", {}},
      {"idle, a Backup starts", {}, A::BackingUp, V::Start, "", {}},
      {"a second Sync press", {A::Syncing}, A::Syncing, V::Ignore, "", {}},
      {"a second scan press", {A::Scanning}, A::Scanning, V::Ignore, "", {}},
      {"a plan already going", {A::Planning}, A::Planning, V::Ignore, "", {}},
      {"a Backup press while a Restore runs", {A::Restoring}, A::BackingUp, V::Ignore, "", {}},
      {"a Restore press while a Backup runs", {A::BackingUp}, A::Restoring, V::Ignore, "", {}},
      {"a look gives way to a Sync", {A::Looking}, A::Syncing, V::Interrupt, "", {A::Looking}},
      {"a look gives way to a scan", {A::Looking}, A::Scanning, V::Interrupt, "", {A::Looking}},
      {"a look gives way to a Backup", {A::Looking}, A::BackingUp, V::Interrupt, "", {A::Looking}},
      {"a scan gives way to a Sync", {A::Scanning}, A::Syncing, V::Interrupt, "", {A::Scanning}},
      {"a Sync waits for the plan", {A::Planning}, A::Syncing, V::Wait, "", {}},
      {"a look waits for the plan", {A::Planning}, A::Looking, V::Wait, "", {}},
      {"no plan beside a look", {A::Looking}, A::Planning, V::Wait, "", {}},
      {"no plan beside a Sync", {A::Syncing}, A::Planning, V::Wait, "", {}},
      {"no plan beside a scan", {A::Scanning}, A::Planning, V::Wait, "", {}},
      {"no plan beside a Backup", {A::BackingUp}, A::Planning, V::Wait, "", {}},
      {"no look beside a pressed Sync", {A::Syncing}, A::Looking, V::Wait, "", {}},
      {"no Sync during a Backup", {A::BackingUp}, A::Syncing, V::Refuse, backup, {}},
      {"no scan during a Sync", {A::Syncing}, A::Scanning, V::Refuse, held, {}},
      {"no scan during a plan", {A::Planning}, A::Scanning, V::Refuse, held, {}},
      {"no scan during a Backup", {A::BackingUp}, A::Scanning, V::Refuse, held, {}},
      {"no Backup during a Sync", {A::Syncing}, A::BackingUp, V::Refuse, held, {}},
      {"no Backup during a scan", {A::Scanning}, A::BackingUp, V::Refuse, held, {}},
      {"no Backup during a folder change", {A::Arranging}, A::BackingUp, V::Refuse, held, {}},
      {"no scan during a folder change", {A::Arranging}, A::Scanning, V::Refuse, held, {}},
      {"a folder change waits for the plan", {A::Planning}, A::Arranging, V::Wait, "", {}},
      {"a folder change waits for the scan", {A::Scanning}, A::Arranging, V::Wait, "", {}},
      {"folder changes overlap", {A::Arranging}, A::Arranging, V::Start, "", {}},
      {"a folder change beside a Sync", {A::Syncing}, A::Arranging, V::Start, "", {}},
      {"a plan beside a folder change", {A::Arranging}, A::Planning, V::Start, "", {}},
      // A Restore only holds the phone's Restore area.
      {"a Sync beside a Restore", {A::Restoring}, A::Syncing, V::Start, "", {}},
      {"a plan beside a Restore", {A::Restoring}, A::Planning, V::Start, "", {}},
      {"a look beside a Restore", {A::Restoring}, A::Looking, V::Start, "", {}},
      {"a scan beside a Restore", {A::Restoring}, A::Scanning, V::Start, "", {}},
      {"a Restore beside a Sync and a look",
       {A::Syncing, A::Looking},
       A::Restoring,
       V::Start,
       "",
       {}},
      // Several at once: the strongest rule is the answer.
      {"a look beside a Restore gives way alone",
       {A::Looking, A::Restoring},
       A::Syncing,
       V::Interrupt,
       "",
       {A::Looking}},
      {"a pressed Sync refuses a scan though its look would give way",
       {A::Syncing, A::Looking},
       A::Scanning,
       V::Refuse,
       held,
       {A::Looking}},
      {"a second press beats a refusal",
       {A::Restoring, A::Syncing},
       A::BackingUp,
       V::Ignore,
       "",
       {}},
      {"a Backup waits out the look it cut before it plans",
       {A::BackingUp, A::Looking},
       A::Planning,
       V::Wait,
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Admission a = Admit(running(c.running), c.wanted);
    EXPECT_EQ(a.Verdict, c.verdict);
    // Refusal may be null when nothing is refused, and a std::string must not be built from null,
    // so that case is compared as empty text.
    EXPECT_EQ(a.Refusal ? std::string(a.Refusal) : "", c.refusal);
    EXPECT_EQ(a.GiveWay, c.giveWay);
  }
}

// A Sync pressed during a look waits, in the set itself, for the look to
// end; the folder changes in flight are counted, so one ending leaves the
// others.
TEST(ActivityTest, APressedSyncWaitsForWhatItCutAndChangesAreCounted) {
  Activities now = running({A::Looking, A::Syncing});
  // The waiting Sync is already in the set, so it has to be left out of the question. Asked with
  // itself included it would count as a second press and get Ignore. Without leaves the set itself
  // as it was, which the Has check below relies on.
  EXPECT_EQ(Admit(now.Without(A::Syncing), A::Syncing).Verdict, V::Interrupt);
  now.Remove(A::Looking);
  // With the look removed and the Sync itself left out, nothing is in flight, so the answer moves
  // from Interrupt to Start.
  EXPECT_EQ(Admit(now.Without(A::Syncing), A::Syncing).Verdict, V::Start);
  EXPECT_TRUE(now.Has(A::Syncing));

  // Two folder changes make a count of two. The first Remove leaves one, which still refuses a
  // scan; the second leaves the set idle.
  Activities changes = running({A::Arranging, A::Arranging});
  changes.Remove(A::Arranging);
  EXPECT_TRUE(changes.Has(A::Arranging));
  EXPECT_EQ(Admit(changes, A::Scanning).Verdict, V::Refuse);
  changes.Remove(A::Arranging);
  EXPECT_TRUE(changes.Idle());
  changes.Remove(A::Arranging);  // one end too many changes nothing
  EXPECT_TRUE(changes.Idle());
  EXPECT_EQ(Admit(changes, A::Scanning).Verdict, V::Start);
}

}  // namespace
}  // namespace cvn::window
