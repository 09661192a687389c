// SPDX-License-Identifier: LicenseRef-proprietary
#include "checks.h"

#include <cerrno>

#include "base/json.h"
#include "folder/collmeta.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "phonesim/sha.h"
#include "platform/platform.h"

namespace cvn::faultloop {

namespace {

// Compares a Computer folder and a run's reported outcome with what was recorded before the run,
// and returns each mismatch as a line of text, so an empty string means none was found.
// UserFilesOf has to be called before the run, because its map, keyed by inode, is what
// ComputerProblems matches against a second walk of the same tree. Both walks go through files()
// and skip the same names. OutcomeProblems reads no disk: it weighs the state, error and events
// against the call that was made to fail.
bool temporary(const std::string& name) {
  std::string lower = name;
  for (char& ch : lower)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.ends_with(".cvpart");
}

struct seenFile {
  std::string rel;
  platform::FileInfo info;
};

void files(const std::string& root, const std::string& rel, std::vector<seenFile>& out) {
  auto entries = platform::ReadDir(rel.empty() ? root : root + "/" + rel).value();
  for (const auto& e : entries) {
    std::string child = rel.empty() ? e.Name : rel + "/" + e.Name;
    // The first test compares the whole relative path, so only the .cvn directly under root is
    // skipped and one at Trips/.cvn would be walked. The second also drops a directory with such a
    // name, and everything in it.
    if (child == ".cvn" || temporary(e.Name)) continue;
    if (e.Info.dir) {
      files(root, child, out);
    } else {
      out.push_back(seenFile{child, e.Info});
    }
  }
}

std::string shaOf(const std::string& path) {
  auto bytes = platform::ReadFile(path);
  return bytes ? phonesim::Sha256Of(*bytes) : "unreadable: " + bytes.error().Text();
}

}  // namespace

UserFiles UserFilesOf(const std::string& root) {
  std::vector<seenFile> all;
  files(root, "", all);
  UserFiles out;
  for (const auto& f : all) {
    if (f.rel.ends_with(folder::kMetaName)) continue;
    out[f.info.Ino] = UserFile{f.rel, shaOf(root + "/" + f.rel)};
  }
  return out;
}

std::string ComputerProblems(const std::string& root, const UserFiles& before,
                             const std::set<std::string>& offered) {
  std::string out;
  std::vector<seenFile> all;
  files(root, "", all);
  std::set<uint64_t> found;
  for (const auto& f : all) {
    const std::string full = root + "/" + f.rel;
    // Matching by inode comes before the name tests and ignores the path, so Family/d.bin moved to
    // Family 2024/d.bin still counts as the same file. A copy with equal bytes has another inode,
    // so the old entry stays out of found and is reported after the loop.
    if (auto it = before.find(f.info.Ino); it != before.end()) {
      found.insert(f.info.Ino);
      if (shaOf(full) != it->second.SHA256) out += "user file changed: " + f.rel + "\n";
      continue;
    }
    if (f.rel.ends_with(folder::kMetaName)) {
      folder::CollMeta m;
      auto text = platform::ReadFile(full);
      if (!text || !json::Decode(*text, m))
        out += "unreadable Collection metadata: " + f.rel + "\n";
      continue;
    }
    if (!offered.contains(shaOf(full))) out += "partial or unknown file: " + f.rel + "\n";
  }
  for (const auto& [ino, f] : before) {
    if (!found.contains(ino)) out += "user file lost or replaced: " + f.Rel + "\n";
  }
  if (auto l = folder::ReadLedger(root); !l) {
    out += "the ledger does not open: " + l.error().Text() + "\n";
  }
  if (auto f = folder::OpenFolder(root); !f) {
    out += "the folder's state does not open: " + f.error().Text() + "\n";
  }
  // A phone.json that cannot be read is passed over; only one that was read and does not parse is
  // a problem.
  if (auto text = platform::ReadFile(root + "/.cvn/phone.json")) {
    if (!json::Parse(*text)) out += "phone.json does not parse\n";
  }
  return out;
}

std::string OutcomeProblems(const std::string& state, const std::string& error, int64_t failed,
                            const std::vector<sync::Event>& events,
                            const std::optional<platform::faults::Struck>& fired,
                            const std::string& phoneRoot, bool recovered, bool userFile,
                            int results) {
  std::string out;
  int ended = 0;
  bool refused = false;
  const std::string cause = fired ? Error::FromErrno(fired->Errno).Text() : "";
  for (const auto& e : events) {
    const std::string kind = e.Value("event", "");
    if (kind == "result") ended++;
    if (kind == "error" && fired && e.Value("error", "").find(cause) != std::string::npos) {
      refused = true;
    }
  }
  if (ended != results) out += std::to_string(ended) + " result events\n";
  const std::string said = state + (error.empty() ? "" : " (" + error + ")");
  if (!fired) {
    if (state != "done") out += "ended " + said + " with no call failed\n";
    return out;
  }
  // The added slash keeps a sibling such as /w/phone2 from counting as part of /w/phone.
  const bool phoneSide = fired->Path.starts_with(phoneRoot + "/") || fired->Path == phoneRoot;
  const bool full = fired->Errno == ENOSPC || fired->Errno == EDQUOT;
  if (state == "done") {
    // A failed count above zero is not enough: an error event must also have carried the cause's
    // text.
    if (!(recovered || (failed > 0 && refused) || userFile)) {
      out += "ended done although the call failed\n";
    }
  } else if (state == "error" || state == "pc_no_space") {
    if (error.find(cause) == std::string::npos)
      out += "the error does not name the cause: " + said + "\n";
    // The phone's folder of a "dir:" link is a disk of this computer too.
    if ((state == "pc_no_space") != full) out += "a full disk told wrong: " + said + "\n";
  } else if (state == "disconnected") {
    if (!phoneSide) out += "a failure on the computer ended " + said + "\n";
  } else if (!(state == "busy" && fired->Kind == platform::faults::Call::Flock &&
               fired->Errno == EWOULDBLOCK)) {
    // Reached by "busy" too, unless the failed call was a Flock with EWOULDBLOCK; a Flock failing
    // with EBUSY does not excuse it.
    out += "ended " + said + "\n";
  }
  return out;
}

}  // namespace cvn::faultloop
