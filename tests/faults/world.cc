// SPDX-License-Identifier: LicenseRef-proprietary
#include "world.h"

#include <sys/stat.h>

#include <random>

#include "base/json.h"
#include "base/path.h"
#include "folder/collmeta.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "phonesim/sha.h"
#include "platform/faults.h"
#include "platform/platform.h"

namespace cvn::faultloop {

using namespace std::chrono_literals;

// Sets up, runs and compares the worlds of the fault loops. A tree is copied, Opened starts the
// simulator on its phone folder with a link that steps it, and SyncOnce runs one Sync over that
// link. Afterwards both sides are flattened into sorted string maps, which Difference compares,
// and VaultProblems checks the simulator's stored bytes directly. The link borrows the simulator
// and the mutex from Opened, so an Opened must outlive each run that uses its link.
void CopyTree(const std::string& from, const std::string& to) {
  // Taken before anything is made, and put on the copy at the very end, because writing entries
  // into a folder changes its time.
  auto info = platform::Lstat(from).value();
  if (!platform::MkdirAll(to) || !platform::Chmod(to, info.Mode & 07777)) {
    throw std::runtime_error("cannot make " + to);
  }
  const auto entries = platform::ReadDir(from).value();
  for (const auto& e : entries) {
    const std::string src = from + "/" + e.Name, dst = to + "/" + e.Name;
    // Entries that are neither folders nor regular files, such as symbolic links, are left out of
    // the copy.
    if (e.Info.dir) {
      CopyTree(src, dst);
    } else if (e.Info.Regular) {
      // The time is set after the write, which would otherwise leave the current time on the file.
      if (!platform::WriteFile(dst, platform::ReadFile(src).value(), e.Info.Mode & 07777) ||
          !platform::SetTimes(dst, e.Info.MtimeNs)) {
        throw std::runtime_error("cannot copy " + src);
      }
    }
  }
  (void)platform::SetTimes(to, info.MtimeNs);
}

// The lock keeps two runs from stepping the one simulator at once. It ends with the step, so the
// look at the files that follows runs outside it.
void SteppedLink::step() {
  platform::faults::Exempt phone;
  std::lock_guard lock(mu_);
  (void)sim_.Step();
}

Result<std::vector<protocol::Entry>> SteppedLink::List(const std::string& path) {
  step();
  return dir_.List(path);
}

Result<std::unique_ptr<Reader>> SteppedLink::Open(const std::string& path) {
  step();
  return dir_.Open(path);
}

// State and expected backups lie under the world's root, so a copy of the root takes them along.
phonesim::Options SimOptions(const std::string& root) {
  phonesim::Options so;
  so.StateDir = root + "/sim";
  so.AckEvery = 1000;
  so.BackupPieceBytes = 16384;
  so.BackupBodyBytes = 60000;
  so.RestoreExpect = root + "/backups";
  return so;
}

// The simulator is opened first because the link keeps references to it and to Mu. The exemption
// lasts through the constructor, so opening the phone does not use up faults meant for the run.
Opened::Opened(const Paths& p) {
  platform::faults::Exempt phone;
  Sim = phonesim::Sim::Open(p.Phone(), SimOptions(p.Root)).value();
  Link = std::make_shared<SteppedLink>(p.Phone(), *Sim, Mu);
}

sync::Options SyncOptions(const std::shared_ptr<SteppedLink>& link,
                          std::vector<sync::Event>& events, std::mutex& mu) {
  sync::Options o;
  o.Transport = link;
  o.ToPhone = true;
  o.ToComputer = true;
  // The phone answers at once: a run that waits this long waits for nothing.
  o.Wait = 3s;
  o.Poll = 5ms;
  o.ComputerName = "faults-pc";
  // Events and mutex are captured by reference, so both must live as long as the options are in
  // use.
  o.Emit = [&events, &mu](const sync::Event& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
  };
  return o;
}

// Config and folder are read from disk for each run, so a run starts from what the one before it
// saved.
sync::RunResult SyncOnce(Opened& w, const Computer& c, std::vector<sync::Event>& events) {
  std::mutex mu;
  auto cfg = folder::LoadConfig(c.Home).value();
  auto f = folder::OpenFolder(c.Root).value();
  return sync::Sync(cfg, f, SyncOptions(w.Link, events, mu));
}

namespace {

void walk(const std::string& root, const std::string& rel, View& out) {
  auto entries = platform::ReadDir(rel.empty() ? root : root + "/" + rel).value();
  for (const auto& e : entries) {
    std::string child = rel.empty() ? e.Name : rel + "/" + e.Name;
    std::string lower = e.Name;
    for (char& ch : lower)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The path from the root is compared, so only the top .cvn is left out, while a ".cvpart"
    // ending counts at any depth and in any case.
    if (child == ".cvn" || lower.ends_with(".cvpart")) continue;
    if (e.Info.dir) {
      // The folder itself gets an entry ending in "/", so a missing empty folder shows up as a
      // difference.
      out[child + "/"] = "";
      walk(root, child, out);
      continue;
    }
    std::string bytes = platform::ReadFile(root + "/" + child).value();
    if (e.Name == folder::kMetaName) {
      folder::CollMeta m;
      if (json::Decode(bytes, m)) {
        bytes = "name=" + m.Name + " icon=" + m.Icon.Value + " color=" + m.Color.Value +
                " lock=" + (m.LockOnPhone ? "yes" : "no");
      } else {
        // Damaged metadata keeps its raw bytes in the view, so it cannot pass for a readable one.
        bytes = "unreadable metadata: " + bytes;
      }
    } else {
      bytes = phonesim::Sha256Of(bytes) + " " + std::to_string(bytes.size());
    }
    out[child] = bytes;
  }
}

}  // namespace

View ComputerView(const std::string& root) {
  View out;
  walk(root, "", out);
  return out;
}

View PhoneView(const phonesim::Vault& v) {
  View out;
  // Climbs from a Collection to its top parent, putting each name in front: B inside A gives "B",
  // then "A/B". An unknown id ends the climb as "?id/B", and the depth limit ends it when parents
  // form a loop.
  auto pathOf = [&v](const std::string& id) {
    std::string at = id, path;
    for (int depth = 0; !at.empty() && depth < 16; depth++) {
      const auto* c = v.FindCollection(at);
      if (c == nullptr) return "?" + at + (path.empty() ? "" : "/" + path);
      path = path.empty() ? c->Name : c->Name + "/" + path;
      at = c->ParentID.Value;
    }
    return path;
  };
  for (const auto& c : v.Collections) {
    out["collection " + pathOf(c.ID)] =
        "icon=" + c.Icon.Value + " color=" + c.Color.Value + (c.Locked ? " locked" : "");
  }
  for (const auto& item : v.Items) {
    for (const auto& f : item.Files) {
      std::string key = "item " + pathOf(item.CollectionID.Value) + "|" + f.Name + "|" + f.SHA256;
      std::string& count = out[key];
      // Equal files at the same place share a key and are counted, so a second copy turns "1" into
      // "2" instead of vanishing.
      count = std::to_string(count.empty() ? 1 : std::stoi(count) + 1);
    }
  }
  return out;
}

std::string Difference(const View& want, const View& got) {
  std::string out;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) {
      out += "  missing " + k + "\n";
    } else if (it->second != v) {
      out += "  changed " + k + ": " + it->second + " (want " + v + ")\n";
    }
  }
  for (const auto& [k, v] : got) {
    if (!want.contains(k)) out += "  extra " + k + ": " + v + "\n";
  }
  return out;
}

std::vector<std::string> VaultProblems(const phonesim::Sim& sim) {
  std::vector<std::string> out;
  std::map<std::string, int> held;
  for (const auto& item : sim.vault().Items) {
    for (const auto& f : item.Files) {
      // Testing for exactly 2 reports a content once, even when a third copy follows.
      if (++held[f.SHA256] == 2) out.push_back("the phone holds " + f.Name + " twice");
      auto bytes = platform::ReadFile(path::Join(sim.stateDir(), "contents/" + f.Blob));
      if (!bytes) {
        out.push_back("the phone lost the bytes of " + f.Name);
      } else if (static_cast<int64_t>(bytes->size()) != f.Size ||
                 phonesim::Sha256Of(*bytes) != f.SHA256) {
        out.push_back("the phone holds a partial " + f.Name);
      }
    }
  }
  return out;
}

// The standard fixes the output of mt19937, so the same size and seed give the same letters on
// each platform.
std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& ch : out)
    ch = static_cast<char>('a' + rng() % 26);
  return out;
}

}  // namespace cvn::faultloop
