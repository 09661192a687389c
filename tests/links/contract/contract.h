// SPDX-License-Identifier: LicenseRef-proprietary
// What every link must do, as one suite of cases run against each link's
// Transport. A link takes part with a factory and one line of its own, as
// dir_link.cc does:
//   INSTANTIATE_TEST_SUITE_P(Dir, TransportContract, ::testing::Values(dirLink), LinkName);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "protocol/transport.h"

namespace cvn::contract {

// A fresh phone and a link to it, for one test.
struct Phone {
  virtual ~Phone() = default;
  protocol::TransportPtr link;
  // Makes writing the file at path on the phone fail, as a full phone does;
  // empty where the link cannot be made to fail.
  std::function<void(const std::string& path)> failWrites;
  // Why this link cannot be tried here (its peers are missing); "" when it can.
  std::string skip;
};

// One link taking part: its name and a function making a fresh phone with a link to it.
struct LinkFactory {
  std::string name;
  std::function<std::unique_ptr<Phone>()> make;
};

class TransportContract : public ::testing::TestWithParam<LinkFactory> {
 protected:
  void SetUp() override;
  void TearDown() override;
  protocol::Transport& link() { return *phone->link; }

  // Writes content to path through a fresh writer, in pieces of varied sizes.
  Status put(const std::string& path, const std::string& content);
  // The whole file at path as the link gives it.
  Result<std::string> get(const std::string& path);

  std::unique_ptr<Phone> phone;
};

// Cases name their link in messages instead of dumping the factory's bytes.
inline void PrintTo(const LinkFactory& link, std::ostream* os) {
  *os << link.name;
}

// The link's name as the name of its cases.
std::string LinkName(const ::testing::TestParamInfo<LinkFactory>& info);

}  // namespace cvn::contract
