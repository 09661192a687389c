// SPDX-License-Identifier: LicenseRef-proprietary
#include <ostream>

#include "base/path.h"
#include "cli/run.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace cvn::cli {
using namespace detail;

// Gives the commands their shared output, folder loading and path checks. print writes the
// document or the text, never both; fail and busy build on it in JSON mode but write to the error
// stream otherwise, and both return 1, so a command can end by returning their result. folder and
// rel prepare what commands work on, and exitCode maps a run state to a number.
void run::print(const json::Json& document, const std::string& text) const {
  if (o.json) {
    out() << json::Line(document) << '\n';
  } else {
    out() << text << '\n';
  }
  out().flush();
}

void run::print(const json::Map& document, const std::string& text) const {
  print(json::Json(document), text);
}

int run::fail(const Error& error) const {
  if (o.json) {
    print(json::Map{{"error", error.Text()}, {"state", sync::Word(sync::RunState::Error)}}, "");
  } else {
    err() << "cvn: " << error.Text() << '\n';
    err().flush();
  }
  return 1;
}

// The Busy state lets a JSON reader tell a passing lock from a real failure, as the exit code is 1
// for both.
int run::busy() const {
  static const std::string kText =
      "the Computer folder is busy with a Sync: try again when it ends";
  if (o.json) {
    print(json::Map{{"error", kText}, {"state", sync::Word(sync::RunState::Busy)}}, "");
  } else {
    err() << "cvn: " << kText << '\n';
    err().flush();
  }
  return 1;
}

Result<std::tuple<folder::Config, folder::Folder>> run::folder() const {
  auto config = folder::LoadConfig(env.Home);
  if (!config) return Fail(std::move(config).error());
  if (config->Folder.empty()) return Fail("no Computer folder yet: run cvn folder set <path>");
  auto f = folder::OpenFolder(config->Folder);
  if (!f) return Fail(std::move(f).error());
  return std::tuple{std::move(*config), std::move(*f)};
}

namespace {

// The lexical path of target relative to base, both absolute and clean.
std::string relativeTo(const std::string& base, const std::string& target) {
  auto b = path::Split(base);
  auto t = path::Split(target);
  size_t common = 0;
  // With base /a/b and target /a/c/d one part is shared, the rest of base gives .. and the result
  // is ../c/d.
  while (common < b.size() && common < t.size() && b[common] == t[common])
    common++;
  std::string out;
  for (size_t i = common; i < b.size(); i++)
    out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < t.size(); i++) {
    if (!out.empty()) out += '/';
    out += t[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

Result<std::string> run::rel(const folder::Folder& f, const std::string& given) const {
  std::string p = given;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // A relative path counts from the Computer folder, not from the working directory.
  p = platform::IsAbsolute(p) ? relativeTo(path::Clean(f.Root), path::Clean(p)) : path::Clean(p);
  // The slash matters: a folder named ..x is inside and passes.
  if (p == ".." || p.starts_with("../")) {
    return Fail(given + " is not a folder in the Computer folder");
  }
  return p;
}

int run::notBuilt(const std::string& command) {
  return fail(command + " is not built into this version of cvn yet");
}

int detail::exitCode(const std::string& state) {
  auto known = sync::RunStateOf(state);
  // A word RunStateOf does not know counts as a failure.
  return known ? sync::ExitCode(*known) : 1;
}

}  // namespace cvn::cli
