// SPDX-License-Identifier: LicenseRef-proprietary
#include "cli/cli.h"

#include <iostream>

#include "base/quote.h"
#include "cli/run.h"
#include "folder/config.h"
#include "links/open/listings.h"
#include "links/open/open.h"

namespace cvn::cli {
using namespace detail;

// Turns a list of words into one command and its exit code. Run guards runCommand with a catch,
// runCommand fills the unset parts of Env and parses the words, and dispatch picks the method of
// run that does the work. The defaults must be in place before run is built, because Env is moved
// into it and the commands call its functions without checking them.
std::string Version = "dev";

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The command table: the first two words and the exact count of words choose.
int dispatch(run& r) {
  const auto& a = r.o.args;
  const size_t n = a.size();
  const std::string first = n > 0 ? a[0] : "";
  // A lone word is its own key, so folder without set matches no row and falls through to the
  // usage text.
  const std::string key = n > 1 ? a[0] + " " + a[1] : first;
  if (first == "devices" && n == 1) return r.devices();
  if (key == "folder set" && n == 3) return r.folderSet(a[2]);
  if (first == "status" && n == 1) return r.status();
  if (first == "plan" && n == 1) return r.plan();
  if (first == "pick" && n >= 2) return r.pick(true, {a.begin() + 1, a.end()});
  if (first == "unpick" && n >= 2) return r.pick(false, {a.begin() + 1, a.end()});
  if (first == "sync" && n == 1) return r.sync();
  if (first == "backup" && n == 1) return r.backup();
  if (first == "backups" && n == 1) return r.backups();
  if (first == "restore" && (n == 1 || n == 2)) return r.restore(n == 2 ? a[1] : "");
  if (key == "fast setup" && n == 2) return r.fastSetup();
  if (key == "file rename" && n == 4) return r.fileRename(a[2], a[3]);
  if ((first == "collection" || first == "add") && n >= 2) {
    // arrange says whether it knew the words; if not, its code is dropped and the unknown-command
    // path below runs.
    auto [code, taken] = r.arrange();
    if (taken) return code;
  }
  r.err() << usage();
  return r.fail("unknown command " + Quote(joined(a)));
}

int runCommand(const std::vector<std::string>& words, Env env) {
  if (env.Stdout == nullptr) {
    env.Stdout = &std::cout;
    env.Stderr = &std::cerr;
  } else if (env.Stderr == nullptr) {
    env.Stderr = env.Stdout;
  }
  if (env.Home.empty()) env.Home = folder::DefaultHome();
  if (!env.Open) env.Open = links::OpenPhone;
  if (!env.IPhones) env.IPhones = links::IPhones;
  if (!env.Androids) env.Androids = links::Androids;
  if (!env.Apple) env.Apple = links::AppleOnCable;
  if (!env.ADBs) env.ADBs = adbDevices;
  if (!env.ADB) env.ADB = startADB;
  if (env.Poll.count() == 0) env.Poll = std::chrono::milliseconds(100);

  auto p = parse(words);
  run r{std::move(env), std::move(p.o)};
  bool helpWord = !r.o.args.empty() && r.o.args[0] == "help";
  // Asked before p.err: --help --bogus prints the usage and returns 0, while --bogus --help fails,
  // as parse stops at the first unknown flag.
  if (r.o.help || helpWord) {
    r.out() << usage();
    r.out().flush();
    return 0;
  }
  if (r.o.version) {
    r.out() << "cvn " << Version << '\n';
    r.out().flush();
    return 0;
  }
  if (p.err) return r.fail(*p.err);
  return dispatch(r);
}

}  // namespace

int Run(const std::vector<std::string>& words, Env env) {
  // Picked before env is moved into runCommand, as the handler must not read it afterwards.
  std::ostream* errors = env.Stderr != nullptr ? env.Stderr : &std::cerr;
  try {
    return runCommand(words, std::move(env));
  } catch (const std::exception& e) {
    // Nothing of ours throws; this keeps a library surprise from ending the program.
    *errors << "cvn: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace cvn::cli
