// cvn whose phone spec "fakemtp:<folder>" opens the MTP link over a phone
// of local folders, so that tests can kill a Sync through that link.
#include <vector>

#include "cli/cli.h"
#include "fake_conn.h"
#include "links/mtp/mtp.h"
#include "links/open/open.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  cvn::cli::Env env;
  env.Open = [](const std::string& spec) -> cvn::Result<cvn::protocol::TransportPtr> {
    if (!spec.starts_with("fakemtp:")) return cvn::links::OpenPhone(spec);
    auto fake = cvn::testing::FakeMtp::Make(spec.substr(8));
    return cvn::protocol::TransportPtr(
        std::make_shared<cvn::links::mtp::Transport>(fake->Connect()));
  };
  return cvn::cli::Run(words, env);
}
