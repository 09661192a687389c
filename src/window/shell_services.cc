// SPDX-License-Identifier: LicenseRef-proprietary
// The bound operations of Backups, Wi-Fi, fast mode, opening files and
// problem reports, and what the window does with dropped files.
#include "folder/config.h"
#include "platform/platform.h"
#include "window/shell.h"
#include "window/shell_args.h"

namespace cvn::window {

using json::Json;
using namespace detail;

// Dropped takes a single dropped directory as the Computer folder while none is set, and its
// result says whether the drop was used up here. bindServices fills ops_ with one handler per
// operation name. A handler checks the argument count, unpacks the arguments by position and only
// then calls the app; TRY leaves at the first failure, so the app is not called with arguments of
// the wrong type.
bool Shell::Dropped(const std::vector<std::string>& paths) {
  if (paths.size() != 1) return false;
  auto cfg = folder::LoadConfig(App->Home);
  // A config that cannot be loaded counts like a folder already set: the drop is left alone, so an
  // existing choice is not replaced.
  if (!cfg || !cfg->Folder.empty()) return false;
  auto info = platform::Stat(paths.front());
  if (!info || !info->dir) return false;
  // A folder that cannot be the Computer folder is not the page's either.
  (void)App->SetFolder(paths.front());
  return true;
}

void Shell::bindServices() {
  // The handlers capture this local copy, so they need no pointer to the Shell. PickBackupFolder
  // is the exception: it also captures this to reach dialogs_.
  auto app = App;
  ops_["BackupView"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return Json(app->BackupView());
  };
  ops_["SetBackupFolder"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    return done(app->SetBackupFolder(TRY(text(a, 0))));
  };
  ops_["PickBackupFolder"] = [this, app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    auto chosen = TRY(dialogs_.ChooseFolder(Title("เลือกโฟลเดอร์ Backup", "Choose Backup folder")));
    // Nothing chosen is a success with an empty text, and it returns before SetBackupFolder so
    // that the stored folder stays as it was.
    if (chosen.empty()) return Json("");
    // The folder is set before the path is returned, so the page gets a path only once the app has
    // accepted it.
    TRY(app->SetBackupFolder(chosen));
    return Json(chosen);
  };
  ops_["StartBackup"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    return done(app->StartBackup(TRY(text(a, 0))));
  };
  ops_["StartRestore"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return done(app->StartRestore(TRY(text(a, 0)), TRY(text(a, 1))));
  };
  ops_["StopBackup"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    app->StopBackup();
    return Json();
  };
  ops_["ConnectWiFi"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 4));
    // A refused sign-in is still a successful call: the outcome travels in the text, empty when
    // signed in, or for example "wrong:2" with two tries left. Only bad arguments make the call
    // itself fail.
    return Json(
        app->ConnectWiFi(TRY(text(a, 0)), TRY(text(a, 1)), TRY(text(a, 2)), TRY(yes(a, 3))));
  };
  ops_["EnableFast"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return done(app->EnableFast());
  };
  ops_["OpenFile"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    return done(app->OpenFile(TRY(text(a, 0))));
  };
  ops_["OpenStore"] = [](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return Fail(ErrNoStore);
  };
  ops_["Report"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 3));
    return Json(app->Report(TRY(text(a, 0)), TRY(text(a, 1)), TRY(text(a, 2))));
  };
}

}  // namespace cvn::window
