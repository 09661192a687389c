// SPDX-License-Identifier: LicenseRef-proprietary
#include "testing/linux_peer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <thread>

#include "platform/net.h"
#include "platform/platform.h"

namespace cvn::testing {
namespace {

using namespace std::chrono_literals;

// Runs Linux programs from a Windows test and brings their results back through files. Wine's own
// path functions translate between the two path forms, and argv and env become one quoted command
// line for /bin/sh. The script writes into a TempDir by its Linux paths, while the test polls the
// same files by its own paths. RunLinux polls for the exit code; LinuxProgram polls for the
// process id, which its destructor needs to end the program through another RunLinux.
std::wstring wide(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Wine's own calls between its paths and the Linux ones; null on Windows.
using toUnix = char*(CDECL*)(const wchar_t*);
using toDos = wchar_t*(CDECL*)(const char*);

// Looked up at run time because Windows' own kernel32 has no such exports, and importing them at
// link time would keep the program from loading there.
template <typename F>
F wineCall(const char* name) {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  return k == nullptr ? nullptr
                      : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(k, name)));
}

bool underWine() {
  return wineCall<toUnix>("wine_get_unix_file_name") != nullptr;
}

// The path of a Linux file as this program opens it; empty when none.
std::string dosPath(const std::string& unix) {
  auto f = wineCall<toDos>("wine_get_dos_file_name");
  if (f == nullptr) return "";
  wchar_t* w = f(unix.c_str());
  if (w == nullptr) return "";
  // With length -1 the count includes the closing zero: for Z:\a, n is 5, the string gets 4
  // characters, and the second call's zero falls on the string's own terminator.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  HeapFree(GetProcessHeap(), 0, w);
  return out;
}

// The shell expands nothing inside single quotes, so only the quote itself needs care: close, add
// an escaped quote, open again. The word it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// "env NAME=value ... program args" with every word quoted.
std::string commandOf(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::string line = "env";
  for (const auto& e : env)
    line += " " + quote(e);
  for (const auto& a : argv)
    line += " " + quote(a);
  return line;
}

// Starts script in a Linux /bin/sh, its own descriptors away from ours.
bool shell(const std::string& script) {
  // The redirection stands first so that it holds for all that follows. After cd / a relative
  // program path would start from the root, so programs need absolute paths.
  std::string all = "exec </dev/null >/dev/null 2>&1; cd /; PATH=/usr/bin:/bin:$PATH; " + script;
  auto ok = platform::Launch("Z:\\bin\\sh", {"-c", all});
  EXPECT_TRUE(ok) << ok.error().Text();
  return bool(ok);
}

// The file's content once it exists (written by a rename, so whole), or
// nothing after limit.
std::optional<std::string> await(const std::string& path, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A failed read counts as not there yet. Reading before looking at the clock gives even a zero
    // limit one try.
    if (auto text = platform::ReadFile(path)) return *text;
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}

}  // namespace

std::string UnixPath(const std::string& path) {
  auto f = wineCall<toUnix>("wine_get_unix_file_name");
  if (f == nullptr) return "";
  std::wstring w = wide(path);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  char* unix = f(w.c_str());
  if (unix == nullptr) return "";
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

std::string LinuxPeersMissing(const std::vector<std::string>& programs) {
  if (!underWine()) return "the Linux peers run only under wine";
  for (const auto& p : programs) {
    std::string dos = dosPath(p);
    auto info = dos.empty() ? Result<platform::FileInfo>(Fail("no path")) : platform::Stat(dos);
    if (!info || !info->Regular) {
      return "no Linux " + p + " (build the debug preset's tools first: CVN_LINUX_BUILD)";
    }
  }
  return "";
}

std::string LinuxFakeadbd() {
  return CVN_LINUX_BUILD "/tools/fakeadbd/fakeadbd";
}

std::string LinuxPhonesim() {
  return CVN_LINUX_BUILD "/tools/phonesim/phonesim";
}

std::string LinuxAdb() {
  return CVN_LINUX_ADB;
}

int RunLinux(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             std::chrono::milliseconds limit, std::string* output) {
  TempDir dir;
  std::string out = UnixPath(dir / "out"), rc = UnixPath(dir / "rc");
  // The semicolon before echo matters: the exit code must be written when the program fails too.
  // Only the rename depends on the step before it.
  if (!shell(commandOf(argv, env) + " >" + quote(out) + " 2>&1; echo $? >" + quote(rc + ".part") +
             " && mv " + quote(rc + ".part") + " " + quote(rc))) {
    return -1;
  }
  auto code = await(dir / "rc", limit);
  if (output != nullptr) *output = platform::ReadFile(dir / "out").value_or("");
  return code ? std::atoi(code->c_str()) : -1;
}

std::unique_ptr<LinuxProgram> LinuxProgram::Start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env) {
  std::unique_ptr<LinuxProgram> p(new LinuxProgram());
  // The env command replaces itself with the program, so the $! taken for it is the program's own
  // process id.
  std::string out = UnixPath(p->dir_ / "out"), pid = UnixPath(p->dir_ / "pid");
  // The shell stays to collect the program's end, so no dead process is left
  // for a parent that never collects it.
  shell(commandOf(argv, env) + " >" + quote(out) + " 2>&1 & echo $! >" + quote(pid + ".part") +
        " && mv " + quote(pid + ".part") + " " + quote(pid) + "; wait");
  auto got = await(p->dir_ / "pid", 10s);
  EXPECT_TRUE(got) << "no Linux process for " << argv[0];
  // The newline from echo must go, because the destructor puts the id inside a shell command.
  // Without an id the object is still returned, and its destructor does nothing.
  p->pid_ = trimmed(got.value_or(""));
  return p;
}

// After SIGTERM, 100 checks 0.05 s apart give the program about 5 s before kill -9, within
// RunLinux's 10 s. kill -0 only asks whether the process exists, and fails once Start's shell has
// collected it. dir_ goes after this body, so the output file is there until then.
LinuxProgram::~LinuxProgram() {
  if (pid_.empty()) return;
  // Given its time to go, so its port and files are free for the next test.
  RunLinux({"/bin/sh", "-c",
            "kill " + pid_ + "; for i in $(seq 100); do kill -0 " + pid_ +
                " 2>/dev/null || exit 0; sleep 0.05; done; kill -9 " + pid_},
           {}, 10s);
}

std::string LinuxProgram::Output() const {
  return platform::ReadFile(dir_ / "out").value_or("");
}

std::string LinuxProgram::WaitFor(const std::string& text, std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The whole output is read afresh each round, so a text split over two writes is still found.
    std::string out = Output();
    if (out.find(text) != std::string::npos) return out;
    if (std::chrono::steady_clock::now() > until) return "";
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace cvn::testing
