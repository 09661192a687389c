// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/json.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace cvn::json {
namespace {

struct Rec {
  std::string name;
  int64_t size = 0;
  std::vector<std::string> tags;
};
void to_json(Json& j, const Rec& r) {
  j = Json::object();
  Put(j, "name", r.name);
  PutSome(j, "size", r.size);
  j["tags"] = Array(r.tags);
}
void from_json(const Json& j, Rec& r) {
  Get(j, "name", r.name);
  Get(j, "size", r.size);
  Get(j, "tags", r.tags);
}

TEST(Json, RecordsKeepDeclaredOrderAndMapsSort) {
  Json rec = Rec{"z", 0, {}};
  EXPECT_EQ(Line(rec), R"({"name":"z","tags":[]})");
  // A map sorts its own keys only: records inside it, at any depth, keep
  // their declared order, and a map inside a record or a map sorts again.
  struct Case {
    const char* name;
    Map doc;
    const char* want;
  };
  const Case cases[] = {
      {"plain values", Map{{"zeta", 1}, {"alpha", nullptr}}, R"({"alpha":null,"zeta":1})"},
      {"a record inside", Map{{"rec", Rec{"n", 2, {"t"}}}, {"a", true}},
       R"({"a":true,"rec":{"name":"n","size":2,"tags":["t"]}})"},
      {"records in a list", Map{{"list", Array(std::vector<Rec>{{"b", 1, {}}, {"a", 0, {}}})}},
       R"({"list":[{"name":"b","size":1,"tags":[]},{"name":"a","tags":[]}]})"},
      {"a map inside", Map{{"outer", Map{{"y", Rec{"r", 0, {}}}, {"x", 1}}}},
       R"({"outer":{"x":1,"y":{"name":"r","tags":[]}}})"},
      {"a parsed record", Map::Of(Json{{"z", 1}, {"inner", Json{{"b", 1}, {"a", 2}}}}),
       R"({"inner":{"b":1,"a":2},"z":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Line(c.doc), c.want) << c.name;
    EXPECT_EQ(Line(Json{{"held", c.doc}}), std::string(R"({"held":)") + c.want + "}") << c.name;
  }
}

TEST(Json, MapReadsLikeAnObject) {
  Map doc{{"event", "sent"}, {"bytes", 5}};
  doc["path"] = "a.jpg";
  const Map& seen = doc;
  EXPECT_EQ(seen["event"], "sent");
  EXPECT_EQ(seen["bytes"], 5);
  EXPECT_TRUE(seen["absent"].is_null());
  EXPECT_FALSE(seen.Contains("absent"));
  EXPECT_EQ(seen.Value("path", ""), "a.jpg");
  EXPECT_EQ(seen.Value("bytes", "none"), "none");  // not a text
  EXPECT_EQ(seen.Value("absent", "none"), "none");
  EXPECT_TRUE(Map::Of(Json::array({1, 2})).Items().empty());
}

TEST(Json, StoredFormIsIndentedWithFinalLineEnd) {
  Json rec = Rec{"a", 5, {"x"}};
  EXPECT_EQ(Stored(rec),
            "{\n  \"name\": \"a\",\n  \"size\": 5,\n  \"tags\": [\n    \"x\"\n  ]\n}\n");
}

TEST(Json, HtmlCharactersAreEscaped) {
  Json j = {{"k", "<b> & </b>"}};
  EXPECT_EQ(Line(j), R"({"k":"\u003cb\u003e \u0026 \u003c/b\u003e"})");
  auto back = Parse(Line(j));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["k"], "<b> & </b>");
}

TEST(Json, InvalidUtf8NeverCrashes) {
  // Writing replaces the bad bytes; reading refuses them with a reason.
  Json j = {{"k", "bad\xff"}};
  std::string line = Line(j);
  EXPECT_TRUE(ValidUTF8(line));
  EXPECT_NE(line.find("\xef\xbf\xbd"), std::string::npos);
  auto parsed = Parse("{\"k\":\"bad\xff\"}");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().Text().find("UTF-8"), std::string::npos) << parsed.error().Text();
}

TEST(Json, DecodeReportsInsteadOfThrowing) {
  Rec r;
  EXPECT_TRUE(Decode(R"({"name":"n","size":3,"extra":true})", r));
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.size, 3);
  for (const char* bad : {"{", R"({"name":5})", R"({"tags":"x"})", "{} trailing", ""}) {
    Rec into;
    auto ok = Decode(bad, into);
    EXPECT_FALSE(ok) << bad;
    if (!ok) {
      EXPECT_FALSE(ok.error().Text().starts_with("[json.exception")) << ok.error().Text();
    }
  }
  // A whole-number field takes a number with a fraction or an exponent only
  // when it fits: the conversion of one that does not is undefined.
  for (const char* far : {R"({"size":3.3e73})", R"({"size":-1e300})", R"({"size":9.3e18})",
                          R"({"size":33333333333333333333333})"}) {
    Rec into;
    auto ok = Decode(far, into);
    ASSERT_FALSE(ok) << far;
    EXPECT_EQ(ok.error().Text(), "number out of range for key \"size\"");
  }
  for (auto [near, want] : {std::pair{R"({"size":5.0})", int64_t{5}},
                            std::pair{R"({"size":-9.2e18})", int64_t{-9200000000000000000}}}) {
    Rec into;
    ASSERT_TRUE(Decode(near, into)) << near;
    EXPECT_EQ(into.size, want) << near;
  }
  // Absent keys and nulls leave fields as they were.
  Rec keep{"kept", 7, {"t"}};
  EXPECT_TRUE(Decode(R"({"name":null})", keep));
  EXPECT_EQ(keep.name, "kept");
  EXPECT_EQ(keep.size, 7);
}

}  // namespace
}  // namespace cvn::json
