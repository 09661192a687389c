// SPDX-License-Identifier: LicenseRef-proprietary
// The desktop around the window's page: the user's language for the
// system's texts and, on Windows, what stands in for a window of our own
// there: the page in a browser, one running copy per user, the
// notification-area icon on the program's UI thread, and the dialogs.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace cvn::platform {

#ifdef _WIN32

// The program registered for exe under App Paths, the user's (HKCU) before
// the machine's (HKLM), in our form; empty when neither has one.
std::string AppPath(const std::string& exe);

struct Command {
  std::string Program;
  std::vector<std::string> Args;
};
// Edge's app mode on address: a window without the browser's bars, with a
// profile of its own in home's "window" folder.
Command EdgeApp(const std::string& edge, const std::string& address, const std::string& home);

// How the page's browser is found and started. Each empty one is the
// system's: AppPath("msedge.exe"), Launch, and ShellExecuteW, which hands the
// address to the user's default browser. Tests give their own, so that no
// browser starts.
struct Browsers {
  std::function<std::string()> FindEdge;
  std::function<Status(const Command&)> Start;
  std::function<Status(const std::string& address)> OpenDefault;
};
// Shows the page at address (http:// or https:// only) in Edge's app mode,
// else, when there is no Edge or it does not start, in the default browser.
Status OpenPage(const std::string& address, const std::string& home, const Browsers& browsers = {});

// Lets go of the console the program was started with (a double-click gives
// a console program a window of its own): the page is the program's face.
void LeaveConsole();

// One running copy of a program per user: the first start holds the name;
// a later start of the same user asks the first to show itself, and ends.
class Instance {
 public:
  // The name held for this user; nullptr when another process of this user
  // holds it already, which has then been asked to show itself.
  static Result<std::unique_ptr<Instance>> Take(const std::string& name);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // From now on, each later start calls asked (on a thread of its own).
  // Asks made before this call are taken as answered by the first start's
  // own page.
  void OnAsked(std::function<void()> asked);

  struct native;

 private:
  explicit Instance(std::unique_ptr<native> n);
  std::unique_ptr<native> n_;
};

// What Call and the dialogs answer once the UI thread's loop has ended.
inline constexpr Sentinel ErrUiEnded{"the program is ending"};

// The notification-area icon's menu: "Open" and "Quit", in the language
// that lang gives when the menu opens (empty: UILanguage). A click on the
// icon itself is Open. Both run on the UI thread.
struct TrayMenu {
  std::string Tip = "Ondrel";
  std::function<std::string()> Lang;
  std::function<void()> Open;
  std::function<void()> Quit;
};

// The program's UI thread: a hidden window with its message loop, where the
// icon and the dialogs live and where other threads post work.
class UiThread {
 public:
  // Makes the calling thread the UI thread (Run must be called on it).
  static Result<std::shared_ptr<UiThread>> Here();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs the loop until Quit, then takes the icon away. Work still waiting
  // then is dropped (its dropped runs instead), and later posts are refused.
  void Run();
  // From any thread: run runs on the UI thread, one piece of work at a time
  // in the order posted. False, and nothing kept, once the loop has ended.
  bool Post(std::function<void()> run, std::function<void()> dropped = {});
  // From any thread: ends the loop; a dialog that is open closes as cancelled
  // and work not yet begun is dropped.
  void Quit();
  bool OnThread() const;
  // Whether Run has ended.
  bool Ended() const;

  // fn on the UI thread, waited for; ErrUiEnded when the loop ends first.
  // On the UI thread itself fn runs at once.
  template <class T>
  Result<T> Call(std::function<Result<T>()> fn);

  // Shows the icon until the loop ends. On the UI thread.
  Status ShowTray(TrayMenu menu);

  // The dialogs, from any thread: each runs on the UI thread. A cancelled
  // one answers "" or no paths; paths are in our form.
  Result<std::string> ChooseFolder(const std::string& title);
  Result<std::vector<std::string>> ChooseFiles(const std::string& title);
  // A question with Yes and No; true for Yes.
  Result<bool> Ask(const std::string& title, const std::string& question);

  // The system's side: the platform's files and the tests reach it here.
  struct native;
  native& Native() { return *n_; }

 private:
  explicit UiThread(std::unique_ptr<native> n);
  std::unique_ptr<native> n_;
};

template <class T>
Result<T> UiThread::Call(std::function<Result<T>()> fn) {
  if (OnThread()) return Ended() ? Result<T>(Fail(ErrUiEnded)) : fn();
  auto answer = std::make_shared<std::promise<Result<T>>>();
  auto done = answer->get_future();
  if (!Post([answer, fn = std::move(fn)] { answer->set_value(fn()); },
            [answer] { answer->set_value(Fail(ErrUiEnded)); })) {
    return Fail(ErrUiEnded);
  }
  return done.get();
}

#endif

}  // namespace cvn::platform
