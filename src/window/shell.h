// SPDX-License-Identifier: LicenseRef-proprietary
// What the page calls: the App's operations by name, with the window's own
// few (dialogs, language) beside them. Arguments come as a JSON array and the
// result goes back as JSON, the same for the window and for a browser.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "window/app.h"

namespace cvn::window {

// Arguments that do not fit the operation (count or types): the caller's fault.
inline constexpr Sentinel ErrBadArguments{"bad arguments"};
// The dialogs' answer where there is no window to show them in.
inline constexpr Sentinel ErrNoWindow{"this needs the ondrel window"};
// OpenStore's answer: there is no store to open here, only advice.
inline constexpr Sentinel ErrNoStore{"Install the usbmuxd package, then plug the iPhone in again"};

// The native dialogs; each gives an empty choice when the user cancels.
struct Dialogs {
  std::function<Result<std::string>(const std::string& title)> ChooseFolder;
  std::function<Result<std::vector<std::string>>(const std::string& title)> ChooseFiles;
  // False where there is no window to show them in: the page then draws its
  // own folder browser over ListFolder.
  bool Native = true;
  // Whether the window hands the paths of files dropped on it to Dropped; a
  // browser gives the page no paths.
  bool DropsPaths = true;
  // Ends the program, where the page is its only face (a browser window with
  // no close of the program's own); false when the user chose to keep it
  // (asked while a Sync runs). Empty elsewhere.
  std::function<Result<bool>()> Quit;
};
// Dialogs that answer ErrNoWindow, for a server without a window.
Dialogs NoWindow();

using Operation = std::function<Result<json::Json>(const json::Json& args)>;

class Shell {
 public:
  Shell(std::shared_ptr<window::App> app, Dialogs dialogs);
  Shell(const Shell&) = delete;  // the table refers to this Shell
  Shell& operator=(const Shell&) = delete;

  // The operation named name; nullptr for an unknown name.
  const Operation* Find(const std::string& name) const;
  // The language of the dialogs: the page's choice, else the system's.
  std::string Lang();
  // The system's language for the user: "th" or "en".
  static std::string OSLang();
  void SetLang(const std::string& lang);
  // The text for Lang().
  std::string Title(const std::string& thai, const std::string& english);
  // Files dropped on the window. One existing folder dropped on a window
  // without a Computer folder becomes the Computer folder; true when the drop
  // was dealt with here, false when it is the page's.
  bool Dropped(const std::vector<std::string>& paths);

  std::shared_ptr<window::App> App;

 private:
  void bind();
  // Backup, Restore, Wi-Fi, fast mode, opening files and reports.
  void bindServices();

  Dialogs dialogs_;
  std::map<std::string, Operation, std::less<>> ops_;
  std::mutex mu_;
  std::string chosen_;
};

}  // namespace cvn::window
