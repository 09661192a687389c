// SPDX-License-Identifier: LicenseRef-proprietary
// One command in progress and the output operations every command shares.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "sync/sync.h"

namespace cvn::cli {

namespace detail {
struct run {
  Env env;  // defaults filled in
  opts o;

  std::ostream& out() const { return *env.Stdout; }
  std::ostream& err() const { return *env.Stderr; }

  // With --json the document as one compact line, otherwise the text and a line end.
  // A record prints in declared order, a map with its keys sorted.
  void print(const json::Json& document, const std::string& text) const;
  void print(const json::Map& document, const std::string& text) const;
  // Reports the error (a JSON document with "error" and "state", or "cvn: " and
  // the text on the error stream) and returns 1.
  int fail(const Error& error) const;
  int fail(const std::string& text) const { return fail(Error(text)); }
  // fail, with the state "busy" for an error of a folder held by a Sync.
  int refused(const Error& error) const;
  // The settings and the Computer folder they name.
  Result<std::tuple<folder::Config, folder::Folder>> folder() const;

  // The commands.
  int folderSet(const std::string& path);
  int devices();
  int fastSetup();
  int sync();
  // Prints the summary of a Sync and gives its exit code.
  int done(const sync::RunResult& result);
  int status();
  int plan();
  int pick(bool picked, const std::vector<std::string>& folders);
  int fileRename(const std::string& file, const std::string& name);
  // The Collection commands and add; taken is false for a line it does not know.
  std::pair<int, bool> arrange();
  // The settings and the Backup folder, set from --in first when given (backup.cc).
  Result<std::tuple<folder::Config, std::string>> backupFolder() const;
  int backup();
  int backups();
  int restore(const std::string& id);
  // A command whose work is not part of this version yet.
  int notBuilt(const std::string& command);
};
}  // namespace detail

}  // namespace cvn::cli
