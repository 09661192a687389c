// SPDX-License-Identifier: LicenseRef-proprietary
// Tables of records against the exact JSON they write and, for a signed
// message, the proof lines they sign; and of texts against what they read as.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <vector>

#include "base/json.h"

namespace cvn::testing {

template <typename M>
struct RecordCase {
  std::string what;
  M record;
  std::string json;                // json::Line of the record
  std::vector<std::string> lines;  // its proof lines, for a signed record
};

// Each record writes its JSON, reads back from it to the same record, and
// gives its lines.
template <typename M>
void CheckRecords(const std::vector<RecordCase<M>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json::Line(json::Json(c.record)), c.json);
    M back{};
    auto read = json::Decode(c.json, back);
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(json::Line(json::Json(back)), c.json);
    if constexpr (std::equality_comparable<M>) {
      EXPECT_EQ(back, c.record);
    }
    if constexpr (requires { c.record.lines(); }) {
      EXPECT_EQ(c.record.lines(), c.lines);
      EXPECT_EQ(back.lines(), c.lines);
    } else {
      EXPECT_TRUE(c.lines.empty());
    }
  }
}

// A text read into a fresh record, and the record's JSON afterwards: what
// absent keys, nulls and unknown keys read as.
template <typename M>
struct ReadingCase {
  std::string what;
  std::string text;
  std::string json;
};

template <typename M>
void CheckReadings(const std::vector<ReadingCase<M>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    M back{};
    auto read = json::Decode(c.text, back);
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(json::Line(json::Json(back)), c.json);
  }
}

}  // namespace cvn::testing
