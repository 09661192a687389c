// SPDX-License-Identifier: LicenseRef-proprietary
// Plays the computer's side against the simulator with the protocol library:
// every test writes what the computer writes and reads what the phone answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "links/dir/dir.h"
#include "phonesim/sha.h"
#include "phonesim/sim.h"
#include "protocol/ids.h"
#include "protocol/messages.h"
#include "testing/temp_dir.h"

namespace cvn::phonesim {

class SimTest : public ::testing::Test {
 protected:
  SimTest() {
    o.StateDir = tmp / "state";
    o.Clock = [this] { return clock; };
    o.FreeBytes = 1'000'000;
    o.ReserveBytes = 1'000;
  }

  void open() {
    auto s = Sim::Open(folder, o);
    ASSERT_TRUE(s) << s.error().Text();
    sim = std::move(*s);
  }

  bool step() {
    auto ok = sim->Step();
    EXPECT_TRUE(ok) << ok.error().Text();
    return ok.value_or(false);
  }

  std::string at(const std::string& rel) const { return "Sync/" + cid + "/" + rel; }

  template <typename M>
  bool read(const std::string& rel, M& m) {
    auto found = protocol::ReadJSON(link, at(rel), m);
    EXPECT_TRUE(found) << found.error().Text();
    return found.value_or(false);
  }

  template <typename M>
  void write(const std::string& rel, const M& m) {
    auto ok = protocol::WriteJSON(link, at(rel), m);
    ASSERT_TRUE(ok) << ok.error().Text();
  }

  // Writes a hello (proven, or carrying the secret), runs one step, returns the reply.
  protocol::Reply hello(bool pairing) {
    protocol::Hello h;
    h.ComputerID = cid;
    h.Nonce = protocol::NewID();
    h.Name = "desk";
    h.OS = "linux";
    h.App = "0.1.0";
    if (pairing) {
      h.Secret = secret;
    } else {
      protocol::Sign(secret, h);
    }
    write("hello.json", h);
    step();
    protocol::Reply r;
    EXPECT_TRUE(read("reply.json", r));
    EXPECT_EQ(r.Nonce, h.Nonce);
    return r;
  }

  // Pairs the computer (allowed at once) and returns the allowed reply.
  protocol::Reply pair() {
    if (!sim) open();
    EXPECT_EQ(hello(false).Status, protocol::kUnknown);
    protocol::Reply r = hello(true);
    EXPECT_EQ(r.Status, protocol::kAllowed);
    seq = r.Seq;
    return r;
  }

  // Sends the request with the next seq, runs one step, returns the state read.
  protocol::State request(protocol::Request q = {}) {
    q.ComputerID = cid;
    q.Seq = ++seq;
    protocol::Sign(secret, q);
    write("request.json", q);
    step();
    protocol::State s;
    EXPECT_TRUE(read("state.json", s));
    return s;
  }

  struct Send {
    std::string name;
    std::string content;
    std::string collection;
    std::vector<std::string> path;
  };

  // Writes a batch's files and its signed manifest; returns the batch id.
  std::string batch(const std::vector<Send>& files) {
    std::string id = protocol::NewID();
    protocol::InManifest m;
    m.BatchID = id;
    int n = 0;
    for (const auto& f : files) {
      char num[16];
      std::snprintf(num, sizeof num, "%06d", ++n);
      tmp.Write("phone/" + at("in/" + id + "/" + num), f.content);
      m.Files.push_back(protocol::InFile{num,
                                         {f.collection},
                                         f.path,
                                         f.name,
                                         static_cast<int64_t>(f.content.size()),
                                         Sha256Of(f.content)});
    }
    protocol::Sign(secret, m);
    write("in/" + id + "/manifest.json", m);
    return id;
  }

  protocol::InAck ack(const std::string& batch) {
    protocol::InAck a;
    EXPECT_TRUE(read("in/" + batch + "/ack.json", a));
    EXPECT_TRUE(protocol::Verify(secret, a));
    return a;
  }

  // The first outbound batch waiting for the computer, with its manifest.
  std::string outBatch(protocol::OutManifest& m) {
    auto entries = link.List(at("out"));
    if (!entries || entries->empty()) return "";
    std::string id = entries->front().Name;
    EXPECT_TRUE(read("out/" + id + "/manifest.json", m));
    return id;
  }

  cvn::testing::TempDir tmp;
  std::string folder = tmp / "phone";
  links::Dir link{folder};
  Options o;
  int64_t clock = 1'000'000;
  std::unique_ptr<Sim> sim;
  std::string cid = protocol::NewID();
  std::string secret = "A-secret-of-forty-three-characters-0123456";
  int64_t seq = 0;
};

}  // namespace cvn::phonesim
