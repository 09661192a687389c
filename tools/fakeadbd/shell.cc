// SPDX-License-Identifier: LicenseRef-proprietary
#include "fakeadbd/shell.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace cvn::fakeadbd {
namespace {

// Words as sh splits them: blanks separate, single quotes keep everything,
// a backslash outside quotes keeps the next character.
bool words(const std::string& line, std::vector<std::string>& out) {
  // have tells an empty quoted word from no word at all: '' pushes an empty string, while two
  // blanks in a row push nothing.
  std::string cur;
  bool have = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return false;
      // Quoted text joins the word being built, so a'b c'd gives the single word ab cd.
      cur += line.substr(i + 1, end - i - 1);
      have = true;
      i = end;
    } else if (c == '\\' && i + 1 < line.size()) {
      // Takes the next character as it is, even a quote or a blank. A backslash that ends the line
      // has nothing to keep and falls to the last branch as a plain character.
      cur += line[++i];
      have = true;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return true;
}

// A path as the shell reads it: relative ones from the folder cd went to.
std::string inFolder(const std::string& cwd, const std::string& path) {
  if (path.starts_with("/") || cwd.empty()) return path;
  return cwd + "/" + path;
}

// Runs one command and returns whether the chain may go on. w must hold at least the command name,
// which RunShell ensures by skipping empty commands. It is taken by value because the paths in it
// are rewritten below.
bool runOne(const std::string& root, std::vector<std::string> w, std::string& cwd,
            std::string& out) {
  std::string a, b;
  if (w[0] == "cd" && w.size() == 2) {
    std::string to = inFolder(cwd, w[1]);
    struct stat st {};
    if (!MapPath(root, to, a) || ::stat(a.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      out += "/system/bin/sh: cd: " + w[1] + ": No such file or directory\n";
      return false;
    }
    // cwd stays a phone path, not a local one, so paths joined to it still go through MapPath and
    // its checks.
    cwd = to;
    return true;
  }
  // Makes the operands of mv and rm absolute before MapPath sees them, as it refuses relative
  // paths. Words starting with a dash are left alone as options.
  for (size_t i = 1; (w[0] == "mv" || w[0] == "rm") && i < w.size(); i++) {
    if (!w[i].starts_with("-")) w[i] = inFolder(cwd, w[i]);
  }
  if (w[0] == "echo") {
    for (size_t i = 1; i < w.size(); i++)
      out += (i > 1 ? " " : "") + w[i];
    out += "\n";
    return true;
  }
  if (w[0] == "mv" && w.size() == 4 && w[1] == "-fT") {
    // Neither side may be the root folder itself, so a command cannot move away or replace what
    // stands for /sdcard.
    if (!MapPath(root, w[2], a) || !MapPath(root, w[3], b) || a == root || b == root) {
      out += "mv: bad '" + w[2] + "': Permission denied\n";
      return false;
    }
    if (::rename(a.c_str(), b.c_str()) != 0) {
      out += "mv: bad '" + w[2] + "': " + std::strerror(errno) + "\n";
      return false;
    }
    return true;
  }
  if (w[0] == "rm" && w.size() >= 3 && w[1] == "-rf") {
    bool ok = true;
    for (size_t i = 2; i < w.size(); i++) {
      if (!MapPath(root, w[i], a) || a == root) {
        out += "rm: " + w[i] + ": Permission denied\n";
        ok = false;
        // A refused path does not stop the others from being removed, but the command still counts
        // as failed.
        continue;
      }
      std::error_code ec;
      // remove_all reports no error for a path that is absent, so this succeeds on missing files
      // as rm -f does.
      std::filesystem::remove_all(a, ec);
      if (ec) {
        out += "rm: " + w[i] + ": " + ec.message() + "\n";
        ok = false;
      }
    }
    return ok;
  }
  out += "/system/bin/sh: " + w[0] + ": inaccessible or not found\n";
  return false;
}

}  // namespace

bool MapPath(const std::string& root, const std::string& phone, std::string& local) {
  const std::string top = "/sdcard";
  // The slash matters: without it /sdcardX/a would pass as a path under /sdcard.
  if (phone != top && !phone.starts_with(top + "/")) return false;
  // Resolves dots by text alone, before any file is touched: /sdcard/a/../b becomes b, while
  // /sdcard/../b keeps its leading ".." and is refused below.
  auto rest = std::filesystem::path(phone.substr(top.size())).relative_path().lexically_normal();
  for (const auto& part : rest) {
    if (part == "..") return false;
  }
  std::string r = rest.string();
  if (r == "." || r.empty()) {
    local = root;
  } else {
    // Normalizing keeps a trailing slash, so a/ is cut to a and both spellings give the same local
    // path.
    if (r.ends_with("/")) r.pop_back();
    local = root + "/" + r;
  }
  return true;
}

std::string RunShell(const std::string& root, const std::string& line) {
  std::vector<std::string> w;
  if (!words(line, w)) return "/system/bin/sh: syntax error: unterminated quoted string\n";
  std::string out;
  std::vector<std::string> cmd;
  std::string cwd;
  bool ok = true;
  auto finish = [&] {
    // Once a command fails, ok stays false and the later ones are dropped unrun, as && demands.
    // cwd lives across the commands of one line only.
    if (!cmd.empty() && ok) ok = runOne(root, cmd, cwd, out);
    cmd.clear();
  };
  for (const auto& word : w) {
    // Errors and output already go to the same string, so the redirection has nothing left to do.
    if (word == "2>&1") continue;
    if (word == "&&") {
      finish();
      continue;
    }
    cmd.push_back(word);
  }
  // The last command has no && after it to set it off.
  finish();
  return out;
}

}  // namespace cvn::fakeadbd
