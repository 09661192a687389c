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
  Sorted doc;
  doc["zeta"] = 1;
  doc["alpha"] = nullptr;
  EXPECT_EQ(Line(doc), R"({"alpha":null,"zeta":1})");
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
  EXPECT_NE(parsed.error().text().find("UTF-8"), std::string::npos) << parsed.error().text();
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
      EXPECT_FALSE(ok.error().text().starts_with("[json.exception")) << ok.error().text();
    }
  }
  // A whole-number field takes a number with a fraction or an exponent only
  // when it fits: the conversion of one that does not is undefined.
  for (const char* far : {R"({"size":3.3e73})", R"({"size":-1e300})", R"({"size":9.3e18})",
                          R"({"size":33333333333333333333333})"}) {
    Rec into;
    auto ok = Decode(far, into);
    ASSERT_FALSE(ok) << far;
    EXPECT_EQ(ok.error().text(), "number out of range for key \"size\"");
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
