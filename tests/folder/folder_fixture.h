// SPDX-License-Identifier: LicenseRef-proprietary
// A Computer folder in a temporary directory, with small helpers to make
// files with chosen times and to read the ledger's lines.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "folder/folder.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::folder {

class FolderTest : public ::testing::Test {
 protected:
  FolderTest() { folder.Root = dir.path(); }

  std::string write(const std::string& rel, const std::string& content, int64_t mtime_ns = 0) {
    std::string p = dir.Write(rel, content);
    if (mtime_ns != 0) {
      EXPECT_TRUE(platform::SetTimes(p, mtime_ns));
    }
    return p;
  }
  void mkdir(const std::string& rel) { EXPECT_TRUE(platform::MkdirAll(dir / rel)); }
  std::vector<json::Json> ledgerLines() {
    std::vector<json::Json> out;
    if (!dir.Has(".cvn/ledger.jsonl")) return out;
    std::istringstream in(dir.Read(".cvn/ledger.jsonl"));
    std::string line;
    while (std::getline(in, line))
      out.push_back(*json::Parse(line));
    return out;
  }

  testing::TempDir dir;
  Folder folder;
};

}  // namespace cvn::folder
