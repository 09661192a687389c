// cvn whose phone spec "fakemtp:<folder>" opens the MTP link over a phone
// of local folders, so that tests can kill a Sync through that link and the
// benchmark can time one. With CVN_FAKEMTP_COUNTS set to a file, the fake's
// listing and create counts are written there at the end ("listings creates").
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cli/cli.h"
#include "fake_conn.h"
#include "links/mtp/mtp.h"
#include "links/open/open.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  std::vector<std::shared_ptr<cvn::testing::FakeMtp>> fakes;
  cvn::cli::Env env;
  env.Open = [&fakes](const std::string& spec) -> cvn::Result<cvn::protocol::TransportPtr> {
    if (!spec.starts_with("fakemtp:")) return cvn::links::OpenPhone(spec);
    auto fake = cvn::testing::FakeMtp::Make(spec.substr(8));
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
