// SPDX-License-Identifier: LicenseRef-proprietary
#include <ostream>

#include "base/try.h"
#include "cli/run.h"
#include "folder/errors.h"
#include "ops/folder.h"

namespace cvn::cli {
using namespace detail;

// Turns results and errors into output and exit codes. With --json errors also go to the output
// stream as a document, otherwise to the error stream as text. fail and refused both return 1, so
// only the state word in the JSON sets a busy folder apart. Every write is flushed at once, so a
// program reading a pipe need not wait for the buffer to fill.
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
    // The text is empty because print ignores it when o.json is set.
    print(json::Map{{"error", error.Text()}, {"state", sync::Word(sync::RunState::Error)}}, "");
  } else {
    err() << "cvn: " << error.Text() << '\n';
    err().flush();
  }
  return 1;
}

int run::refused(const Error& error) const {
  if (!Is(error, folder::ErrBusy)) return fail(error);
  if (o.json) {
    print(json::Map{{"error", error.Text()}, {"state", sync::Word(sync::RunState::Busy)}}, "");
  } else {
    err() << "cvn: " << error.Text() << '\n';
    err().flush();
  }
  return 1;
}

Result<std::tuple<folder::Config, folder::Folder>> run::folder() const {
  auto [config, f] = TRY(ops::Load(env.Home));
  return std::tuple{std::move(config), std::move(f)};
}

int run::notBuilt(const std::string& command) {
  return fail(command + " is not built into this version of cvn yet");
}

int detail::exitCode(const std::string& state) {
  // A word that RunStateOf does not know gives 1, the same code as fail.
  auto known = sync::RunStateOf(state);
  return known ? sync::ExitCode(*known) : 1;
}

}  // namespace cvn::cli
