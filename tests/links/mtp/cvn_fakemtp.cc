// SPDX-License-Identifier: LicenseRef-proprietary
// cvn whose phone spec "fakemtp:<folder>" opens the MTP link over a phone
// of local folders, so that tests can kill a Sync through that link and the
// benchmark can time one. The phone "dirstream:<folder>" is the folder link
// with its kernel copy turned off, so every byte passes through this process
// as it does over MTP: the benchmark's measure of what streaming alone costs.
// With CVN_FAKEMTP_COUNTS set to a file, the fake's
// listing and create counts are written there at the end ("listings creates").
// CVN_FAKEMTP_RTT and CVN_FAKEMTP_RATE ("3ms", "30MB/s") put the phone on a
// cable: a round trip for each object operation and a rate for every byte.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cli/cli.h"
#include "fake_conn.h"
#include "links/dir/dir.h"
#include "links/mtp/mtp.h"
#include "links/open/open.h"

namespace {

// Streams that hide the local file behind them, so no copy can go around
// this process.
class plainWriter : public cvn::Writer {
 public:
  explicit plainWriter(std::unique_ptr<cvn::Writer> w) : w_(std::move(w)) {}
  cvn::Status Write(std::string_view data) override { return w_->Write(data); }
  cvn::Status Close() override { return w_->Close(); }

 private:
  std::unique_ptr<cvn::Writer> w_;
};

class plainReader : public cvn::Reader {
 public:
  explicit plainReader(std::unique_ptr<cvn::Reader> r) : r_(std::move(r)) {}
  cvn::Result<size_t> Read(std::span<char> buf) override { return r_->Read(buf); }
  cvn::Status Close() override { return r_->Close(); }
  std::optional<int64_t> Remaining() const override { return r_->Remaining(); }

 private:
  std::unique_ptr<cvn::Reader> r_;
};

class StreamedDir : public cvn::links::Dir {
 public:
  using Dir::Dir;
  cvn::Result<std::unique_ptr<cvn::Writer>> Create(const std::string& path) override {
    auto w = Dir::Create(path);
    if (!w) return w;
    return std::unique_ptr<cvn::Writer>(std::make_unique<plainWriter>(std::move(*w)));
  }
  cvn::Result<std::unique_ptr<cvn::Reader>> Open(const std::string& path) override {
    auto r = Dir::Open(path);
    if (!r) return r;
    return std::unique_ptr<cvn::Reader>(std::make_unique<plainReader>(std::move(*r)));
  }
  cvn::protocol::Abilities Can() const override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  cvn::cable::Spec line;
  for (auto [flag, name] :
       {std::pair{"--rtt", "CVN_FAKEMTP_RTT"}, {"--rate", "CVN_FAKEMTP_RATE"}}) {
    const char* v = std::getenv(name);
    std::string err;
    if (v != nullptr && cvn::cable::ParseFlag(flag, v, line, err) && !err.empty()) {
      std::fprintf(stderr, "cvn: %s: %s\n", name, err.c_str());
      return 2;
    }
  }
  std::vector<std::shared_ptr<cvn::testing::FakeMtp>> fakes;
  cvn::cli::Env env;
  env.Open = [&fakes, line](const std::string& spec) -> cvn::Result<cvn::protocol::TransportPtr> {
    if (spec.starts_with("dirstream:")) {
      return cvn::protocol::TransportPtr(std::make_shared<StreamedDir>(spec.substr(10)));
    }
    if (!spec.starts_with("fakemtp:")) return cvn::links::OpenPhone(spec);
    auto fake = cvn::testing::FakeMtp::Make(spec.substr(8), line);
    fakes.push_back(fake);
    return cvn::protocol::TransportPtr(
        std::make_shared<cvn::links::mtp::Transport>(fake->Connect()));
  };
  int code = cvn::cli::Run(words, env);
  if (const char* counts = std::getenv("CVN_FAKEMTP_COUNTS"); counts != nullptr) {
    int64_t listings = 0, creates = 0;
    for (const auto& f : fakes) {
      listings += f->Listings;
      creates += f->Creates;
    }
    if (FILE* out = std::fopen(counts, "w"); out != nullptr) {
      std::fprintf(out, "%lld %lld\n", static_cast<long long>(listings),
                   static_cast<long long>(creates));
      std::fclose(out);
    }
  }
  return code;
}
