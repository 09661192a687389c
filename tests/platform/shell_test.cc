// SPDX-License-Identifier: LicenseRef-proprietary
// The desktop shell: the user's language everywhere; on Windows the page's
// browser (by its command line: no browser starts), one running copy per
// user across real processes, the UI thread's loop, the icon's menu, and
// the dialogs by what they are asked on the UI thread (no one clicks).
#include "platform/desktop.h"
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/os.h"

#ifdef _WIN32
#include "platform/windows_shell.h"  // first: windows.h

#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/linux_peer.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#endif

namespace cvn::platform {
namespace {

#ifndef _WIN32
// The locale variables in their order; the first one set decides.
TEST(UILanguage, TheFirstLocaleVariableSetDecides) {
  const struct {
    const char *all, *messages, *lang, *want;
  } cases[] = {
      {"", "", "", "en"},
      {"", "", "th_TH.UTF-8", "th"},
      {"", "th_TH.UTF-8", "en_US.UTF-8", "th"},
      {"C", "", "th_TH.UTF-8", "en"},
      {"th_TH", "en_GB.UTF-8", "", "th"},
      {"", "", "de_DE.UTF-8", "en"},
  };
  auto keep = [](const char* name) { return std::make_pair(name, Getenv(name)); };
  const std::pair<const char*, std::optional<std::string>> saved[] = {
      keep("LC_ALL"), keep("LC_MESSAGES"), keep("LANG")};
  for (const auto& c : cases) {
    for (auto [name, value] : {std::pair{"LC_ALL", c.all}, std::pair{"LC_MESSAGES", c.messages},
                               std::pair{"LANG", c.lang}}) {
      if (*value == '\0') {
        testing::UnsetEnv(name);
      } else {
        testing::SetEnv(name, value);
      }
    }
    EXPECT_EQ(UILanguage(), c.want) << c.all << " / " << c.messages << " / " << c.lang;
  }
  for (const auto& [name, value] : saved) {
    if (value) {
      testing::SetEnv(name, *value);
    } else {
      testing::UnsetEnv(name);
    }
  }
}
#endif

#ifdef _WIN32

using namespace std::chrono_literals;

// wine takes the user's language from the Linux locale wine starts in: the
// probe started by a Linux wine in a Thai or an English locale.
TEST(UILanguage, ThaiForAThaiUserElseEnglish) {
  CVN_NEED_LINUX_PEERS("/usr/lib/wine/wine64");
  for (auto [lang, want] : {std::pair{"th_TH.UTF-8", "th"}, std::pair{"en_US.UTF-8", "en"}}) {
    std::string said;
    ASSERT_EQ(testing::RunLinux({"/usr/lib/wine/wine64", testing::UnixPath(SHELL_PROBE), "lang"},
                                {std::string("LC_ALL=") + lang}, 60s, &said),
              0)
        << said;
    EXPECT_EQ(said.substr(0, said.find_first_of("\r\n")), want) << lang;
  }
}

// The App Paths entries, written for a program no one else registers.
class AppPaths : public ::testing::Test {
 protected:
  const std::string exe = "cvn-test-" + std::to_string(GetCurrentProcessId()) + ".exe";
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + win::Wide(exe);
  void Register(HKEY root, DWORD type, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), nullptr, type, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  }
};

TEST_F(AppPaths, TheUsersEntryComesBeforeTheMachines) {
  EXPECT_EQ(AppPath(exe), "");
  Register(HKEY_LOCAL_MACHINE, REG_SZ, L"C:\\Program Files\\Machine\\app.exe");
  EXPECT_EQ(AppPath(exe), "C:/Program Files/Machine/app.exe");
  Register(HKEY_CURRENT_USER, REG_SZ, L"\"C:\\Users\\ana\\AppData\\Local\\ภาพ\\app.exe\"");
  EXPECT_EQ(AppPath(exe), "C:/Users/ana/AppData/Local/ภาพ/app.exe");
}

TEST_F(AppPaths, AnExpandableEntryHasItsVariablesFilledIn) {
  Register(HKEY_CURRENT_USER, REG_EXPAND_SZ, L"%SystemRoot%\\app.exe");
  wchar_t root[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(AppPath(exe), win::OurPath(std::wstring(root, n) + L"\\app.exe"));
}

// What CommandLineToArgvW, and so Edge, reads back from a command line.
std::vector<std::string> readBack(const std::wstring& line) {
  int n = 0;
  wchar_t** words = CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++)
    out.push_back(win::Narrow(words[i]));
  LocalFree(words);
  return out;
}

// Edge reads its program, the address and the profile folder back whole,
// whatever spaces, quotes, backslashes and letters the paths hold.
TEST(EdgeApp, EdgeReadsBackTheAddressAndItsOwnProfile) {
  const std::string address = "http://127.0.0.1:49152/?token=0123abcd";
  const struct {
    const char *edge, *home;
    const char *program, *profile;
  } cases[] = {
      {"C:/Program Files (x86)/Microsoft/Edge/Application/msedge.exe",
       "C:/Users/ana/AppData/Roaming/Ondrel",
       "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
       "--user-data-dir=C:\\Users\\ana\\AppData\\Roaming\\Ondrel\\window"},
      {"C:\\Edge\\msedge.exe", "C:/Users/Ana María/ข้อมูล ของฉัน/Ondrel", "C:\\Edge\\msedge.exe",
       "--user-data-dir=C:\\Users\\Ana María\\ข้อมูล ของฉัน\\Ondrel\\window"},
      {"C:/Edge/msedge.exe", "D:/a \"quoted\" name\\", "C:\\Edge\\msedge.exe",
       "--user-data-dir=D:\\a \"quoted\" name\\window"},
      {"C:/Edge/msedge.exe", "\\\\server\\share\\Ondrel\\\\", "C:\\Edge\\msedge.exe",
       "--user-data-dir=\\\\server\\share\\Ondrel\\window"},
  };
  for (const auto& c : cases) {
    Command command = EdgeApp(c.edge, address, c.home);
    std::vector<std::string> want = {c.program, "--app=" + address, c.profile};
    EXPECT_EQ(readBack(win::CommandLine(command.Program, command.Args)), want) << c.home;
  }
}

// A line the probe wrote to its output file, waited for.
bool said(const testing::TempDir& dir, const std::string& file, const std::string& line) {
  for (auto until = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (ReadFile(dir / file).value_or("").find(line) != std::string::npos) return true;
  }
  return false;
}

// Which browser shows the page, by what each stand-in was asked.
TEST(OpenPage, EdgeInAppModeElseTheDefaultBrowser) {
  const std::string address = "http://127.0.0.1:49152/?token=0123abcd";
  const struct {
    const char* name;
    std::string edge;
    bool edgeStarts;
    bool wantEdge, wantDefault;
  } cases[] = {
      {"Edge installed", "C:/Edge/msedge.exe", true, true, false},
      {"Edge does not start", "C:/Edge/msedge.exe", false, true, true},
      {"no Edge", "", true, false, true},
  };
  for (const auto& c : cases) {
    std::vector<Command> started;
    std::vector<std::string> opened;
    Browsers b;
    b.FindEdge = [&] { return c.edge; };
    b.Start = [&](const Command& command) -> Status {
      started.push_back(command);
      if (!c.edgeStarts) return Fail(Error(ErrNotFound, "start msedge.exe: not found"));
      return {};
    };
    b.OpenDefault = [&](const std::string& a) -> Status {
      opened.push_back(a);
      return {};
    };
    auto ok = OpenPage(address, "C:/Users/ana/Ondrel", b);
    EXPECT_TRUE(ok) << c.name << ": " << ok.error().Text();
    ASSERT_EQ(started.size(), c.wantEdge ? 1u : 0u) << c.name;
    if (c.wantEdge) {
      EXPECT_EQ(started[0].Program, "C:\\Edge\\msedge.exe");
      EXPECT_EQ(started[0].Args, EdgeApp(c.edge, address, "C:/Users/ana/Ondrel").Args);
    }
    EXPECT_EQ(opened,
              c.wantDefault ? std::vector<std::string>{address} : std::vector<std::string>{})
        << c.name;
  }
}

// Edge as the system starts it: a program in Edge's place is given the
// address and the profile folder whole.
TEST(OpenPage, EdgeIsGivenTheAddressAndItsProfileWhole) {
  testing::TempDir dir;
  testing::SetEnv("SHELL_PROBE_SAW", dir / "saw");
  const std::string address = "http://127.0.0.1:49152/?token=0123abcd";
  const std::string home = dir / "Ana María \\ ข้อมูล";
  Browsers b;
  b.FindEdge = [] { return std::string(SHELL_PROBE); };
  b.OpenDefault = [](const std::string&) -> Status {
    ADD_FAILURE() << "the default browser was asked";
    return {};
  };
  auto ok = OpenPage(address, home, b);
  testing::UnsetEnv("SHELL_PROBE_SAW");
  ASSERT_TRUE(ok) << ok.error().Text();
  ASSERT_TRUE(said(dir, "saw", "end\n"));
  std::string profile = home + "/window";
  for (auto& c : profile) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(ReadFile(dir / "saw").value_or(""),
            "--app=" + address + "\n--user-data-dir=" + profile + "\nend\n");
}

// The shell would run a program or open a file named so: nothing is asked.
TEST(OpenPage, RefusesWhatIsNotAWebAddress) {
  int asked = 0;
  Browsers b;
  b.FindEdge = [&] { return asked++, std::string("C:/Edge/msedge.exe"); };
  b.Start = [&](const Command&) -> Status { return asked++, Status(); };
  b.OpenDefault = [&](const std::string&) -> Status { return asked++, Status(); };
  for (const char* address : {"C:/Windows/System32/calc.exe", "file:///C:/x", "--app=x", ""}) {
    auto ok = OpenPage(address, "C:/Users/ana/Ondrel", b);
    ASSERT_FALSE(ok) << address;
    EXPECT_TRUE(Is(ok.error(), ErrInvalid)) << ok.error().Text();
  }
  EXPECT_EQ(asked, 0);
}

std::string instanceName() {
  static int n = 0;
  return "cvn-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++);
}

// Waits for the holder's asked to have been called count times.
struct asks {
  std::mutex mu;
  std::condition_variable changed;
  int count = 0;
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard lock(mu);
      count++;
      changed.notify_all();
    };
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 20s, [&] { return count >= n; });
  }
};

TEST(Instance, ALaterTakeAsksTheHolderAndTheNameIsFreeWhenItGoes) {
  std::string name = instanceName();
  auto first = Instance::Take(name);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_NE(*first, nullptr);
  asks seen;
  (*first)->OnAsked(seen.Callback());
  for (int i = 1; i <= 2; i++) {
    auto later = Instance::Take(name);
    ASSERT_TRUE(later) << later.error().Text();
    EXPECT_EQ(*later, nullptr);
    EXPECT_TRUE(seen.WaitFor(i));
  }
  // Another name is another program's.
  auto other = Instance::Take(instanceName());
  ASSERT_TRUE(other);
  EXPECT_NE(*other, nullptr);
  first->reset();
  auto again = Instance::Take(name);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, nullptr);
}

// The holder's own start shows its page: asks made while it starts are not
// answered a second time.
TEST(Instance, AsksBeforeTheHolderListensAreNotAnsweredAgain) {
  std::string name = instanceName();
  auto first = Instance::Take(name);
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(Instance::Take(name));
  asks seen;
  (*first)->OnAsked(seen.Callback());
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.count, 0);
  }
  ASSERT_TRUE(Instance::Take(name));
  EXPECT_TRUE(seen.WaitFor(1));
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

// Two real programs: the second start asks the first and ends; once the
// first has gone, killed or not, a new start holds the name.
TEST(Instance, ASecondProgramAsksTheFirstAndEnds) {
  testing::TempDir dir;
  std::string name = instanceName();
  auto first = testing::Child::Start(SHELL_PROBE, {"instance", name, "1"}, {}, dir / "first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(said(dir, "first", "held")) << ReadFile(dir / "first").value_or("");
  std::string out;
  EXPECT_EQ(testing::Run(SHELL_PROBE, {"instance", name, "0"}, {}, 60s, &out), 0);
  EXPECT_EQ(firstLine(out), "asked");
  EXPECT_EQ(first->Wait(60s), 0);
  EXPECT_NE(ReadFile(dir / "first").value_or("").find("opened"), std::string::npos);

  auto killed = testing::Child::Start(SHELL_PROBE, {"instance", name, "5"}, {}, dir / "killed");
  ASSERT_TRUE(said(dir, "killed", "held"));
  killed->Kill();
  EXPECT_EQ(testing::Run(SHELL_PROBE, {"instance", name, "0"}, {}, 60s, &out), 0);
  EXPECT_EQ(firstLine(out), "held");
}

// A UI thread for one test: made on the test's thread, whose loop the test runs.
std::shared_ptr<UiThread> uiHere() {
  auto ui = UiThread::Here();
  // A wine prefix made before wine's null window driver was set up makes no
  // window: stop its wineserver (scripts/wine --stop) and run again.
  EXPECT_TRUE(ui) << ui.error().Text();
  return ui ? *ui : nullptr;
}

TEST(UiThread, PostedWorkRunsThereInOrderUntilQuit) {
  auto ui = uiHere();
  ASSERT_NE(ui, nullptr);
  DWORD uiThread = GetCurrentThreadId();
  std::vector<int> ran;
  std::vector<DWORD> threads;
  std::thread poster([&] {
    for (int i = 0; i < 3; i++) {
      EXPECT_TRUE(ui->Post([&, i] {
        ran.push_back(i);
        threads.push_back(GetCurrentThreadId());
      }));
    }
    auto answer = ui->Call<int>([&]() -> Result<int> { return static_cast<int>(ran.size()); });
    EXPECT_EQ(answer.value_or(-1), 3);
    ui->Quit();
  });
  ui->Run();
  poster.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(threads, std::vector<DWORD>(3, uiThread));
  // Ended: nothing more is taken, and a caller is told so at once.
  EXPECT_FALSE(ui->Post([] { ADD_FAILURE() << "ran after the end"; }));
  auto late = ui->Call<int>([]() -> Result<int> { return 1; });
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), ErrUiEnded));
  auto folder = ui->ChooseFolder("Computer folder");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(Is(folder.error(), ErrUiEnded));
}

TEST(UiThread, WorkNotBegunAtQuitIsDroppedNotRun) {
  auto ui = uiHere();
  ASSERT_NE(ui, nullptr);
  std::vector<std::string> happened;
  ui->Post([&] {
    happened.push_back("first ran");
    ui->Quit();
  });
  ui->Post([&] { happened.push_back("second ran"); },
           [&] { happened.push_back("second dropped"); });
  ui->Run();
  EXPECT_EQ(happened, (std::vector<std::string>{"first ran", "second dropped"}));
}

// What the dialogs are asked, recorded by stand-ins for showing them.
struct dialogRecord {
  std::vector<DWORD> threads;
  std::vector<FILEOPENDIALOGOPTIONS> options;
  std::vector<std::wstring> texts, titles;
  std::vector<UINT> types;
};

TEST(UiThread, TheDialogsRunThereWithTheirOptions) {
  auto ui = uiHere();
  ASSERT_NE(ui, nullptr);
  DWORD uiThread = GetCurrentThreadId();
  dialogRecord rec;
  HRESULT answer = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  int boxAnswer = IDYES;
  ui->Native().show = [&](IFileOpenDialog* dialog, HWND owner) {
    rec.threads.push_back(GetCurrentThreadId());
    FILEOPENDIALOGOPTIONS o = 0;
    EXPECT_TRUE(SUCCEEDED(dialog->GetOptions(&o)));
    rec.options.push_back(o);
    EXPECT_NE(owner, nullptr);
    return answer;
  };
  ui->Native().box = [&](HWND, const std::wstring& text, const std::wstring& title, UINT type) {
    rec.threads.push_back(GetCurrentThreadId());
    rec.texts.push_back(text);
    rec.titles.push_back(title);
    rec.types.push_back(type);
    return boxAnswer;
  };
  std::thread page([&] {
    auto folder = ui->ChooseFolder("เลือกโฟลเดอร์");
    EXPECT_EQ(folder.value_or("not cancelled"), "");
    auto files = ui->ChooseFiles("Add files");
    ASSERT_TRUE(files) << files.error().Text();
    EXPECT_TRUE(files->empty());
    answer = E_ACCESSDENIED;
    auto failed = ui->ChooseFolder("Computer folder");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Text().starts_with("show the file dialog: "))
        << failed.error().Text();
    EXPECT_EQ(ui->Ask("Sync กำลังทำงาน", "ปิดแล้วหยุด Sync ไหม").value_or(false), true);
    boxAnswer = IDNO;
    EXPECT_EQ(ui->Ask("Sync is running", "Close and stop the Sync?").value_or(true), false);
    ui->Quit();
  });
  ui->Run();
  page.join();
  EXPECT_EQ(rec.threads, std::vector<DWORD>(5, uiThread));
  ASSERT_EQ(rec.options.size(), 3u);
  for (auto o : {rec.options[0], rec.options[2]}) {
    EXPECT_EQ(o & (FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM), FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    EXPECT_EQ(o & FOS_ALLOWMULTISELECT, 0u);
  }
  FILEOPENDIALOGOPTIONS many = FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM;
  EXPECT_EQ(rec.options[1] & many, many);
  EXPECT_EQ(rec.options[1] & FOS_PICKFOLDERS, 0u);
  EXPECT_EQ(rec.titles,
            (std::vector<std::wstring>{win::Wide("Sync กำลังทำงาน"), L"Sync is running"}));
  EXPECT_EQ(rec.texts[0], win::Wide("ปิดแล้วหยุด Sync ไหม"));
  for (UINT type : rec.types)
    EXPECT_EQ(type & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
}

// Quit while a dialog is open: the dialog closes as cancelled (a real one
// ends its own loop on WM_QUIT, as the stand-in does), work posted meanwhile
// neither runs inside the dialog's loop nor after it.
TEST(UiThread, QuitClosesAnOpenDialogAndDropsWhatWaits) {
  auto ui = uiHere();
  ASSERT_NE(ui, nullptr);
  std::atomic<bool> open{false};
  std::atomic<bool> ranDuringDialog{false};
  ui->Native().show = [&](IFileOpenDialog*, HWND) {
    open = true;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    PostQuitMessage(static_cast<int>(m.wParam));
    open = false;
    return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  };
  std::thread page([&] { EXPECT_EQ(ui->ChooseFolder("Computer folder").value_or("x"), ""); });
  std::thread other([&] {
    while (!open)
      std::this_thread::sleep_for(5ms);
    std::thread late([&] {
      auto r = ui->Call<int>([&]() -> Result<int> { return ranDuringDialog = true, 1; });
      EXPECT_FALSE(r);
      if (!r) {
        EXPECT_TRUE(Is(r.error(), ErrUiEnded));
      }
    });
    std::this_thread::sleep_for(100ms);
    ui->Quit();
    late.join();
  });
  ui->Run();
  page.join();
  other.join();
  EXPECT_FALSE(ranDuringDialog);
}

// The icon's clicks and its menu's items reach Open and Quit on the UI
// thread. Under wine there is no notification area: the icon's own messages
// are sent to its window as the system would.
TEST(UiThread, TheIconsOpenAndQuitRunThere) {
  auto ui = uiHere();
  ASSERT_NE(ui, nullptr);
  DWORD uiThread = GetCurrentThreadId();
  std::vector<std::string> happened;
  TrayMenu menu;
  menu.Open = [&] {
    EXPECT_EQ(GetCurrentThreadId(), uiThread);
    happened.push_back("open");
  };
  menu.Quit = [&] {
    EXPECT_EQ(GetCurrentThreadId(), uiThread);
    happened.push_back("quit");
    ui->Quit();
  };
  (void)ui->ShowTray(std::move(menu));
  HWND window = ui->Native().window;
  LPARAM click = ui->Native().version4 ? NIN_SELECT : WM_LBUTTONUP;
  std::thread system([&] {
    SendMessageW(window, win::kTrayMessage, 0, click);
    SendMessageW(window, WM_COMMAND, win::kOpenItem, 0);
    SendMessageW(window, WM_COMMAND, win::kQuitItem, 0);
  });
  ui->Run();
  system.join();
  EXPECT_EQ(happened, (std::vector<std::string>{"open", "open", "quit"}));
}

// The chosen items as paths in our form, for names of any letters.
TEST(FileDialog, GivesTheChosenItemsAsOurPaths) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  testing::TempDir dir;
  std::vector<std::string> want = {dir.Write("a photo.jpg", "x"), dir.Write("ภาพ 1.jpg", "y")};
  std::vector<PIDLIST_ABSOLUTE> ids;
  for (const auto& path : want) {
    PIDLIST_ABSOLUTE id = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHParseDisplayName(win::SysPath(path).c_str(), nullptr, &id, 0, nullptr)))
        << path;
    if (id != nullptr) ids.push_back(id);
  }
  if (ids.size() == want.size()) {
    win::Com<IShellItemArray> items;
    ASSERT_TRUE(SUCCEEDED(SHCreateShellItemArrayFromIDLists(
        static_cast<UINT>(ids.size()), const_cast<PCIDLIST_ABSOLUTE_ARRAY>(ids.data()),
        items.put())));
    auto paths = win::PathsOf(items.get());
    ASSERT_TRUE(paths) << paths.error().Text();
    ASSERT_EQ(paths->size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(CompareStringOrdinal(win::Wide((*paths)[i]).c_str(), -1, win::Wide(want[i]).c_str(),
                                     -1, TRUE),
                CSTR_EQUAL)
          << (*paths)[i] << " against " << want[i];
    }
  }
  for (auto id : ids)
    CoTaskMemFree(id);
  CoUninitialize();
}

#endif

}  // namespace
}  // namespace cvn::platform
