// SPDX-License-Identifier: LicenseRef-proprietary
// The window on Windows: the page's loopback server shown in Edge's app mode
// (else the default browser), one running copy per user, an icon in the
// notification area with Open and Quit, and the dialogs on this thread.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"
#include "server.h"
#include "window.h"
#include "window/app.h"
#include "window/crash_log.h"
#include "window/local.h"
#include "window/shell.h"

namespace cvn::ondrel {
namespace {

void report(const char* what, const Error& err) {
  std::fprintf(stderr, "ondrel: %s: %s\n", what, err.Text().c_str());
}

// The native dialogs, each run on the UI thread whichever task asks. A
// browser gives the page no paths of dropped files. The page may end the
// program: its window is the program's only face but for the icon.
window::Dialogs uiDialogs(const std::shared_ptr<platform::UiThread>& ui,
                          std::function<bool()> quit) {
  window::Dialogs d;
  d.ChooseFolder = [ui](const std::string& title) { return ui->ChooseFolder(title); };
  d.ChooseFiles = [ui](const std::string& title) { return ui->ChooseFiles(title); };
  d.DropsPaths = false;
  d.Quit = [ui, quit = std::move(quit)] {
    return ui->Call<bool>([&quit]() -> Result<bool> { return quit(); });
  };
  return d;
}

}  // namespace

int RunWindow(int, char**) {
  auto held = platform::Instance::Take("Ondrel");
  if (!held) {
    report("start", held.error());
    return 1;
  }
  if (*held == nullptr) return 0;  // the running copy shows its page
  platform::LeaveConsole();
  auto ui = platform::UiThread::Here();
  if (!ui) {
    report("start", ui.error());
    return 1;
  }
  auto app = window::New();
  if (auto ok = window::CrashLog(app->Home); !ok) report("crash.log", ok.error());
  // Ends the program, asking first while this window's Sync runs. On the UI
  // thread, where the question box runs at once.
  std::shared_ptr<window::Shell> shell;
  auto quit = [&] {
    if (app->SyncingHere()) {
      auto stop = (*ui)->Ask(shell->Title("Sync กำลังทำงาน", "Sync is running"),
                             shell->Title("ปิดแล้วหยุด Sync ไหม", "Close and stop the Sync?"));
      if (!stop || !*stop) return false;
    }
    (*ui)->Quit();
    return true;
  };
  shell = std::make_shared<window::Shell>(app, uiDialogs(*ui, quit));
  auto server = Server::Start(shell, window::Local(app->Home));
  if (!server) {
    report("start", server.error());
    return 1;
  }
  // Every window but the first gets an address of its own: the token of one
  // is spent once its page is in, and a closed window's cookie is gone.
  bool first = true;
  auto show = [&] {
    auto address =
        first ? Result<std::string>((*server)->FirstAddress()) : (*server)->FreshAddress();
    first = false;
    if (!address) return report("open the page", address.error());
    if (auto ok = platform::OpenPage(*address, app->Home); !ok) report("open the page", ok.error());
  };
  show();
  (*held)->OnAsked([&] { (*ui)->Post(show); });

  platform::TrayMenu menu;
  menu.Lang = [shell] { return shell->Lang(); };
  menu.Open = show;
  menu.Quit = [&] { (void)quit(); };
  // Without a notification area (wine has none) the program still serves
  // its page.
  if (auto ok = (*ui)->ShowTray(std::move(menu)); !ok) report("show the icon", ok.error());
  (*ui)->Run();

  held->reset();  // from here a new start is a program of its own
  (*server)->Stop();
  app->StopAndWait(std::chrono::seconds(30));
  return 0;
}

}  // namespace cvn::ondrel
