// SPDX-License-Identifier: LicenseRef-proprietary
// What the window is doing, and the one table of which kind of work may
// start beside which: every action of the page and every start of the
// View's tick asks it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/error.h"

namespace cvn::window {

// One kind of the window's work. Nothing running at all is idle.
enum class Activity {
  Planning,   // a plan of the Computer folder
  Looking,    // a look at the ready phone: its plan with the phone, nothing moved
  Syncing,    // this window's Sync, from its press to its end
  Scanning,   // a read-only comparison of the Computer folder with the phone
  BackingUp,  // a Backup of the phone's vault; it holds the Computer folder too
  Restoring,  // a Restore to the phone; it leaves the Computer folder alone
  Arranging,  // a change of the Computer folder asked by the page
};
inline constexpr int kActivities = 7;

// What becomes of a start asked while another activity runs.
enum class Verdict {
  Start,      // beside it
  Wait,       // once it has ended
  Interrupt,  // it gives way: cut short, then this starts once it has ended
  Refuse,     // an error for the page
  Ignore,     // the same run is going: a second press does nothing
};

struct Rule {
  window::Verdict Verdict = Verdict::Start;
  const char* Refusal = nullptr;  // the page's coded text, with Refuse
};

// The table: what a start of wanted meets while running runs.
Rule RuleFor(Activity running, Activity wanted);

// The activities in flight, with how many of each (folder changes overlap).
class Activities {
 public:
  bool Has(Activity a) const { return count_[index(a)] > 0; }
  bool Idle() const;
  void Add(Activity a) { count_[index(a)]++; }
  void Remove(Activity a);
  Activities Without(Activity a) const;

 private:
  static std::size_t index(Activity a) { return static_cast<std::size_t>(a); }
  std::array<int, kActivities> count_{};
};

// The table over everything in flight: the strongest rule met (Ignore, then
// Refuse, then Interrupt, then Wait), the refusal's text, and what is to
// give way.
struct Admission {
  window::Verdict Verdict = Verdict::Start;
  const char* Refusal = nullptr;
  std::vector<Activity> GiveWay;
};
Admission Admit(const Activities& running, Activity wanted);

// What a press answers at once when the admission does not let it go on:
// nothing for a second press, the refusal as an error.
std::optional<Status> Answer(const Admission& a);

}  // namespace cvn::window
