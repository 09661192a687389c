// SPDX-License-Identifier: LicenseRef-proprietary
#include "testing/process.h"

#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Starts a program as a child process and collects its end, through CreateProcessW on Windows and
// posix_spawn elsewhere, behind one Child class. Start merges the additions into a copy of our
// environment, gives the child an empty standard input and sends both its outputs to one place.
// Wait and Kill share code_: once it is set, neither asks the system about the process again. Run
// puts them in order: start, wait, kill on a timeout, then read the output file.
extern char** environ;
#endif

#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::testing {

#ifdef _WIN32

struct Child::native {
  HANDLE process = nullptr;
};

std::unique_ptr<Child> Child::Start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& env,
                                    const std::string& output) {
  // The environment block: ours without the names the additions set, then the additions.
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of zero-ended strings closed by an empty one, so each step skips a string
  // and its zero.
  for (wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring e = p;
    bool replaced = false;
    for (const auto& add : env) {
      // The name keeps its '=', so PATH=x replaces PATH but not PATHEXT. Every addition must hold
      // a '=': without one, npos + 1 is 0, and the empty name matches every entry.
      std::wstring name = platform::win::Wide(add.substr(0, add.find('=') + 1));
      if (_wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0) replaced = true;
    }
    if (!replaced) entries.push_back(e);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& add : env)
    entries.push_back(platform::win::Wide(add));
  std::wstring envBlock;
  for (const auto& e : entries)
    envBlock += e + L'\0';
  envBlock += L'\0';

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // Sharing read, write and delete lets the test read or remove the file while the child still
  // writes to it.
  HANDLE out = CreateFileW(output.empty() ? L"NUL" : platform::win::SysPath(output).c_str(),
                           GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  // Only the two handles above are inherited, and the child has no console:
  // under wine a console host made for a child outlives the child when it is
  // killed, holding every handle the child inherited (the test's own output,
  // which CTest reads, among them), and CTest then waits for it for ever.
  SIZE_T size = 0;
  // This first call is expected to fail; it only reports the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return nullptr;
  // The list keeps a pointer to this array, not a copy, so the array must live until the list is
  // deleted.
  HANDLE inherited[2] = {in, out};
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                            nullptr, nullptr);
  STARTUPINFOEXW six{};
  six.StartupInfo = si;
  // The size must be that of the extended structure, or the attribute list after the plain part is
  // not accepted.
  six.StartupInfo.cb = sizeof six;
  six.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  std::wstring line = platform::win::CommandLine(program, args);
  bool ok =
      CreateProcessW(platform::win::SysPath(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                     DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                     envBlock.data(), nullptr, &six.StartupInfo, &pi);
  DeleteProcThreadAttributeList(list);
  // The child holds its own copies by now; ours would only keep the output file open.
  CloseHandle(out);
  CloseHandle(in);
  if (!ok) return nullptr;
  CloseHandle(pi.hThread);
  auto n = std::make_unique<native>();
  n->process = pi.hProcess;
  return std::unique_ptr<Child>(new Child(std::move(n)));
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  if (code_) return code_;
  // The code is read only after the process has ended: for a running one GetExitCodeProcess gives
  // 259, which a program could also return.
  if (WaitForSingleObject(n_->process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(n_->process, &code);
  code_ = static_cast<int>(code);
  return code_;
}

void Child::Kill() {
  if (code_) return;
  // Asked again while it lives: under wine, a process ended in its first
  // moments can miss the first request and run on.
  for (int asked = 0; asked < 60; asked++) {
    TerminateProcess(n_->process, 137);
    if (WaitForSingleObject(n_->process, 1000) == WAIT_OBJECT_0) break;
  }
  // The 137 given above is not reported: a later Wait returns -1, as after Kill on the other
  // systems.
  code_ = -1;
}

Child::~Child() {
  Kill();
  CloseHandle(n_->process);
}

#else

struct Child::native {
  pid_t pid = 0;
};

std::unique_ptr<Child> Child::Start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& env,
                                    const std::string& output) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& add : env)
      replaced = replaced || entry.starts_with(add.substr(0, add.find('=') + 1));
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // envp points into envStrings, so that vector must not change from here until the spawn; argv
  // depends on argvStrings in the same way.
  for (auto& e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings = {program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string to = output.empty() ? "/dev/null" : output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Made after descriptor 1 is opened, as a duplicate rather than a second open: both share one
  // file position and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return nullptr;
  auto n = std::make_unique<native>();
  n->pid = pid;
  return std::unique_ptr<Child>(new Child(std::move(n)));
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  if (code_) return code_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(n_->pid, &status, WNOHANG) == n_->pid) {
      // An exit with 3 gives 3; an end by a signal has no exit code and gives -1.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The check of code_ comes first because a collected process id may be given to another process,
// which the signal would then hit. The blocking waitpid collects the child, so no dead process is
// left behind.
void Child::Kill() {
  if (code_) return;
  ::kill(n_->pid, SIGKILL);
  int status = 0;
  ::waitpid(n_->pid, &status, 0);
  code_ = -1;
}

Child::~Child() {
  Kill();
}

#endif

Child::Child(std::unique_ptr<native> n) : n_(std::move(n)) {}

// Returns -2 when the program could not be started, and then leaves *output as it was.
int Run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env, std::chrono::milliseconds limit, std::string* output) {
  TempDir dir;
  std::string file = output != nullptr ? dir / "output" : "";
  auto child = Child::Start(program, args, env, file);
  if (!child) return -2;
  auto code = child->Wait(limit);
  // Killed before the file is read, so nothing more is written to it. code stays empty, which
  // makes the result -1.
  if (!code) child->Kill();
  if (output != nullptr) *output = platform::ReadFile(file).value_or("");
  return code.value_or(-1);
}

}  // namespace cvn::testing
