// SPDX-License-Identifier: LicenseRef-proprietary
// The View answer as a page polls it: a patch as small as what changed,
// that turns the View the page holds into the new one, and versions that
// say "nothing changed" in a few bytes.
#include <gtest/gtest.h>

#include "base/json.h"
#include "window/view.h"

namespace cvn::window {
namespace {

using json::Json;

// A plan-like document of n folder rows.
Json rows(int n) {
  Json folders = Json::array();
  for (int i = 0; i < n; i++) {
    // The byte count differs from row to row: row 500 has 20500, the total that the ticked case
    // below sets.
    folders.push_back(Json{{"path", "Album " + std::to_string(i)},
                           {"picked", true},
                           {"files", 10},
                           {"bytes", 20000 + i}});
  }
  return Json{{"plan", Json{{"folders", folders}, {"toPhone", 0}}}, {"syncing", false}};
}

TEST(ViewPatch, TurnsBeforeIntoAfterWithOpsForWhatChanged) {
  const Json base = rows(1000);
  Json ticked = base;
  ticked["plan"]["folders"][500]["picked"] = false;
  ticked["plan"]["toPhone"] = 20500;
  Json inserted = base;
  auto& f = inserted["plan"]["folders"];
  // The new row lands between Album 299 and Album 300 and shifts 700 rows by one. Staying within
  // one operation means matching rows by content; comparing index by index would touch each
  // shifted row.
  f.insert(f.begin() + 300, Json{{"path", "Album 299 new"}, {"picked", true}});
  Json removed = base;
  // The last row goes first, while index 999 still names it; taking out row 0 before it would
  // leave 999 past the end.
  removed["plan"]["folders"].erase(removed["plan"]["folders"].begin() + 999);
  removed["plan"]["folders"].erase(removed["plan"]["folders"].begin());
  Json twoApart = base;  // one row in, another out further on
  auto& g = twoApart["plan"]["folders"];
  // The list keeps its length of 1000, and the rows after the erased one keep their index. Only
  // those from 10 up to the gap move by one, so equal lengths don't mean that rows line up.
  g.erase(g.begin() + 700);
  g.insert(g.begin() + 10, Json{{"path", "x"}});
  Json five = base;
  auto& h = five["plan"]["folders"];
  // Each insert at 40 pushes the earlier ones on, so the rows read "new 4" down to "new 0" at 40
  // to 44. Index 900 below is then the old row 895: five adds and one replace make six.
  for (int i = 0; i < 5; i++)
    h.insert(h.begin() + 40, Json{{"path", "new " + std::to_string(i)}});
  h[900]["files"] = 11;
  // JSON Pointer writes / as ~1 and ~ as ~0 inside a key. One key changes, one goes and one comes,
  // which makes three operations.
  Json keys = Json{{"run", Json{{"folders", Json{{"A/B", 1}, {"C~D", 2}}}}}};
  Json keysAfter = Json{{"run", Json{{"folders", Json{{"A/B", 5}, {"E", 3}}}}}};

  struct Case {
    const char* what;
    Json before, after;
    size_t most;  // operations at most
  };
  const Case cases[] = {
      {"equal: nothing", base, base, 0},
      {"one field of one row and a total", base, ticked, 2},
      {"a row put in the middle", base, inserted, 1},
      {"the first and the last row taken out", base, removed, 2},
      {"a row in and another out further on", base, twoApart, 2},
      {"rows put in together, and a row changed", base, five, 6},
      {"keys holding / and ~", keys, keysAfter, 3},
      {"a value of another kind", Json{{"run", nullptr}}, Json{{"run", Json{{"a", 1}}}}, 1},
      {"a key gone", Json{{"scan", 1}, {"a", 2}}, Json{{"a", 2}}, 1},
      {"an empty list filled", Json{{"l", Json::array()}}, Json{{"l", Json{1, 2, 3}}}, 3},
      {"a list emptied", Json{{"l", Json{1, 2, 3}}}, Json{{"l", Json::array()}}, 3},
      {"a whole other document", Json{1, 2}, Json{{"a", 1}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json ops = ViewPatch(c.before, c.after);
    ASSERT_TRUE(ops.is_array());
    EXPECT_LE(ops.size(), c.most) << ops.dump();
    // A JSON Patch applies its operations in order, each to the result of the one before. Once row
    // 0 is removed, the old row 999 has to be addressed as 998.
    EXPECT_EQ(c.before.patch(ops), c.after) << ops.dump();
  }
  // The bounds above would also accept a single replace of the whole document, so the exact text
  // pins the paths down to the changed fields.
  EXPECT_EQ(ViewPatch(base, ticked).dump(),
            R"([{"op":"replace","path":"/plan/folders/500/picked","value":false},)"
            R"({"op":"replace","path":"/plan/toPhone","value":20500}])");
  // The removal comes before the change to A/B, although A/B is the earlier key.
  EXPECT_EQ(ViewPatch(keys, keysAfter)[0].dump(), R"({"op":"remove","path":"/run/folders/C~0D"})");
  EXPECT_EQ(ViewPatch(keys, keysAfter)[1]["path"], "/run/folders/A~1B");
}

TEST(ViewVersions, NothingChangedIsAFewBytesAndAChangeIsItsPatch) {
  ViewVersions versions;
  const Json base = rows(1000);
  Json first = versions.Answer(base, std::nullopt);
  ASSERT_TRUE(first["version"].is_number_integer());
  const int64_t v1 = first["version"].get<int64_t>();
  // The version is added beside the View's own keys and has to come off before the two can be
  // compared.
  first.erase("version");
  EXPECT_EQ(first, base) << "the whole View, with its version";

  Json same = versions.Answer(base, v1);
  // An equal View keeps its number, so version and since are the same and the patch is empty.
  EXPECT_EQ(same.dump(), R"({"version":)" + std::to_string(v1) + R"(,"since":)" +
                             std::to_string(v1) + R"(,"patch":[]})");

  Json ticked = base;
  ticked["plan"]["folders"][7]["picked"] = false;
  Json changed = versions.Answer(ticked, v1);
  const int64_t v2 = changed["version"].get<int64_t>();
  EXPECT_GT(v2, v1);
  EXPECT_EQ(changed["since"], v1);
  EXPECT_EQ(base.patch(changed["patch"]), ticked);
  EXPECT_LT(json::Line(changed).size(), 200u);

  // A caller without a version sees the same numbering.
  Json again = versions.Answer(ticked, std::nullopt);
  EXPECT_EQ(again["version"], v2);

  // Only the last two Views are kept: an older version, or one never
  // given, gets the whole View.
  Json third = ticked;
  third["syncing"] = true;
  // This call has to come before the loop: it makes third the newest View and ticked the one
  // before it, which pushes out base and with it v1.
  EXPECT_EQ(versions.Answer(third, v2)["patch"].size(), 1u);
  for (int64_t gone : {v1, int64_t{0}, int64_t{-5}, v2 + 100}) {
    Json whole = versions.Answer(third, gone);
    EXPECT_FALSE(whole.contains("patch")) << gone;
    EXPECT_EQ(whole["syncing"], true);
    EXPECT_EQ(whole["plan"]["folders"].size(), 1000u);
  }
}

}  // namespace
}  // namespace cvn::window
