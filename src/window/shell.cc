// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/shell.h"

#include <chrono>
#include <utility>

#include "base/try.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "window/browse.h"
#include "window/shell_args.h"

namespace cvn::window {

using json::Json;
using namespace detail;

// Builds the table of operations the page calls by name, each a function from a JSON argument
// array to a JSON result or an error. The constructor fills the table through bind(), and Find()
// hands out a pointer to an entry for the caller to run. Entries that just call the App hold their
// own share of it; those that need the dialogs or the language hold the Shell itself and are good
// only while it lives. The mutex guards the chosen language. With the Dialogs made here, an entry
// that opens a dialog fails with ErrNoWindow.
Dialogs NoWindow() {
  return {[](const std::string&) -> Result<std::string> { return Fail(ErrNoWindow); },
          [](const std::string&) -> Result<std::vector<std::string>> { return Fail(ErrNoWindow); },
          false,
          false,
          {}};
}

Shell::Shell(std::shared_ptr<window::App> app, Dialogs dialogs)
    : App(std::move(app)), dialogs_(std::move(dialogs)) {
  // Runs in the body, after the initialisers, because the entries copy the App pointer while
  // bind() runs.
  bind();
}

const Operation* Shell::Find(const std::string& name) const {
  // Looks up without a lock, so the table must not change while callers use it. The pointer given
  // back leads into the map's own node and stays good when other entries are added.
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

std::string Shell::OSLang() {
  return platform::UILanguage();
}

std::string Shell::Lang() {
  {
    // The lock covers just the read of the choice; the block ends it before the platform is asked.
    std::lock_guard lock(mu_);
    if (!chosen_.empty()) return chosen_;
  }
  return OSLang();
}

void Shell::SetLang(const std::string& lang) {
  std::lock_guard lock(mu_);
  // Anything but the two known codes clears the choice: after SetLang("fr") it is empty and Lang()
  // falls back to OSLang().
  chosen_ = lang == "th" || lang == "en" ? lang : "";
}

std::string Shell::Title(const std::string& thai, const std::string& english) {
  return Lang() == "th" ? thai : english;
}

// The table of bound operations. Each checks its arguments, calls the App
// and turns its answer into JSON; the App stays alive through the shared
// pointer each entry holds.
void Shell::bind() {
  // Copied to a local because naming the member App inside a lambda would go through this instead
  // of holding a share. Assigning another App to the public member later does not change these
  // entries.
  auto app = App;
  auto none = [app](void (window::App::*fn)()) {
    return [app, fn](const Json& a) -> Result<Json> {
      TRY(arity(a, 0));
      ((*app).*fn)();
      return Json();
    };
  };

  ops_["View"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return Json(app->View());
  };
  ops_["Devices"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    // Devices is a callable that may be unset; the page then gets no phones and both missing flags
    // false.
    return Json(app->Devices ? app->Devices() : window::Devices{});
  };
  ops_["Replan"] = none(&window::App::Replan);
  ops_["Recheck"] = none(&window::App::Recheck);
  ops_["StopSync"] = none(&window::App::StopSync);
  ops_["DismissError"] = none(&window::App::DismissError);
  ops_["SyncingHere"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return Json(app->SyncingHere());
  };
  ops_["StopAndWait"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    auto ns = TRY(integer(a, 0));
    // The page's number is read as nanoseconds, so a wait of two seconds is sent as 2000000000.
    return Json(app->StopAndWait(std::chrono::nanoseconds(ns)));
  };
  ops_["SetFolder"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    return done(app->SetFolder(TRY(text(a, 0))));
  };
  ops_["Pick"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return done(app->Pick(TRY(text(a, 0)), TRY(yes(a, 1))));
  };
  ops_["PickAll"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return done(app->PickAll(TRY(texts(a, 0)), TRY(yes(a, 1))));
  };
  ops_["StartSync"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    return done(app->StartSync(TRY(text(a, 0))));
  };
  ops_["StartScan"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    return done(app->StartScan(TRY(text(a, 0))));
  };
  ops_["Collections"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return app->Collections();
  };
  ops_["NewCollection"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return app->NewCollection(TRY(text(a, 0)), TRY(text(a, 1)));
  };
  ops_["RenameCollection"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return app->RenameCollection(TRY(text(a, 0)), TRY(text(a, 1)));
  };
  ops_["MoveCollection"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return app->MoveCollection(TRY(text(a, 0)), TRY(text(a, 1)));
  };
  ops_["StyleCollection"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 3));
    return app->StyleCollection(TRY(text(a, 0)), TRY(text(a, 1)), TRY(text(a, 2)));
  };
  ops_["LockCollection"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return app->LockCollection(TRY(text(a, 0)), TRY(yes(a, 1)));
  };
  ops_["Add"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return app->Add(TRY(texts(a, 0)), TRY(text(a, 1)));
  };
  ops_["Files"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    return Json(TRY(app->Files(TRY(text(a, 0)))));
  };
  ops_["RenameFile"] = [app](const Json& a) -> Result<Json> {
    TRY(arity(a, 2));
    return Json(TRY(app->RenameFile(TRY(text(a, 0)), TRY(text(a, 1)))));
  };
  ops_["OSLang"] = [](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return Json(OSLang());
  };
  ops_["SetLang"] = [this](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    SetLang(TRY(text(a, 0)));
    return Json();
  };
  ops_["NativeDialogs"] = [this](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return Json(dialogs_.Native);
  };
  ops_["DropsPaths"] = [this](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return Json(dialogs_.DropsPaths);
  };
  ops_["CanQuit"] = [this](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    return Json(static_cast<bool>(dialogs_.Quit));
  };
  ops_["Quit"] = [this](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    // Calling an empty std::function throws, so a missing Quit is turned into an ordinary error
    // first.
    if (!dialogs_.Quit) return Fail(ErrNoWindow);
    return Json(TRY(dialogs_.Quit()));
  };
  // The page's own browser, for a window without dialogs: path (empty for
  // the home folder), files too, hidden entries too.
  ops_["ListFolder"] = [](const Json& a) -> Result<Json> {
    TRY(arity(a, 3));
    return Json(TRY(ListFolder(TRY(text(a, 0)), TRY(yes(a, 1)), TRY(yes(a, 2)))));
  };
  // A cancelled dialog gives an empty text and changes nothing.
  ops_["PickFolder"] = [this, app](const Json& a) -> Result<Json> {
    TRY(arity(a, 0));
    auto chosen =
        TRY(dialogs_.ChooseFolder(Title("เลือก Computer folder", "Choose Computer folder")));
    if (chosen.empty()) return Json("");
    // The path goes back to the page only once the App has taken it; a refusal is returned as the
    // error.
    TRY(app->SetFolder(chosen));
    return Json(chosen);
  };
  ops_["AddFiles"] = [this, app](const Json& a) -> Result<Json> {
    TRY(arity(a, 1));
    // Read before the dialog opens, so a bad argument fails without asking the user for files.
    auto to = TRY(text(a, 0));
    auto files = TRY(dialogs_.ChooseFiles(Title("เพิ่มไฟล์", "Add files")));
    if (files.empty()) return Json();
    return app->Add(files, to);
  };
  bindServices();
}

}  // namespace cvn::window
