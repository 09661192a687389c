// SPDX-License-Identifier: LicenseRef-proprietary
// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace cvn::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file (making its folders) and returns its path.
  std::string Write(const std::string& rel, const std::string& content) const;
  std::string Read(const std::string& rel) const;
  bool Has(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace cvn::testing
