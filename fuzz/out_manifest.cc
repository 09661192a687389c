// Receiving a batch the phone offers: the checks of every item of "out"'s
// manifest, the Collections the items go into, and placing the copies. The
// input is the manifest's text; when it holds a zero byte, the text before it
// is the phone's "state.json" (its Collections) and the text after it the
// manifest. The batch folder holds the item files 000001 to 000004 (see
// kItems); a seed names them with their true hashes so that fuzzing starts
// from items that are taken.
//
// The proofs are not checked here (the fuzzer cannot sign); everything after
// the proof is the code under test.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/path.h"
#include "folder/collmeta.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "folder/tree.h"
#include "links/dir/dir.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/messages.h"
#include "scratch.h"
#include "sync/connection.h"
#include "sync/exchange.h"
#include "sync/receiver.h"

namespace {

using cvn::fuzz::Broken;
namespace folder = cvn::folder;
namespace sync = cvn::sync;
namespace links = cvn::links;
namespace platform = cvn::platform;
namespace protocol = cvn::protocol;

// The item files of the batch; their SHA-256s are in the seeds.
constexpr const char* kItems[] = {"one", "two two", "three three three", ""};

struct World {
  std::string home = cvn::fuzz::Scratch() + "/home";
  std::string computer = cvn::fuzz::Scratch() + "/computer";
  std::string phoneRoot = cvn::fuzz::Scratch() + "/phone";
  folder::Config cfg;
  std::shared_ptr<links::Dir> phone = std::make_shared<links::Dir>(phoneRoot);
  sync::Options opts;

  World() {
    auto c = folder::LoadConfig(home);
    if (!c) Broken("cannot make the home: " + c.error().Text());
    cfg = std::move(*c);
    opts.Transport = phone;
    opts.ToComputer = true;
  }
  std::string batch() const { return "Sync/" + cfg.ComputerID + "/out/b1"; }

  // A Computer folder with a file at the top and one Collection with a file.
  folder::Folder freshComputer() {
    (void)platform::RemoveAll(computer);
    if (!platform::MkdirAll(computer + "/Trips/.cvn")) Broken("cannot make " + computer);
    (void)platform::RemoveAll(computer + "/Trips/.cvn");
    folder::CollMeta trips;
    trips.ID = "c-trips";
    trips.Name = "Trips";
    if (!folder::detail::writeMeta(computer + "/Trips", trips))
      Broken("cannot write the Collection");
    if (!platform::WriteFile(computer + "/photo.jpg", "one")) Broken("cannot write a file");
    if (!platform::WriteFile(computer + "/Trips/beach.jpg", "sand")) Broken("cannot write a file");
    auto folder = folder::OpenFolder(computer);
    if (!folder) Broken("cannot open the Computer folder: " + folder.error().Text());
    folder->SyncID = "vault-1";
    if (!folder->Save()) Broken("cannot save the Computer folder");
    return std::move(*folder);
  }

  // The batch as the phone writes it (the link's own writing is not under test).
  void freshPhone(const std::string& manifest, const std::string& state) {
    (void)platform::RemoveAll(phoneRoot);
    const std::string dir = phoneRoot + "/" + batch();
    if (!platform::MkdirAll(dir)) Broken("cannot make " + dir);
    for (size_t i = 0; i < std::size(kItems); i++) {
      if (!platform::WriteFile(dir + "/00000" + std::to_string(i + 1), kItems[i])) {
        Broken("cannot write an item file");
      }
    }
    if (!platform::WriteFile(dir + "/manifest.json", manifest) ||
        !platform::WriteFile(phoneRoot + "/Sync/" + cfg.ComputerID + "/state.json", state)) {
      Broken("cannot write the phone's messages");
    }
  }
};

// Every item the ledger says was received is a file of the Computer folder
// that the next scan shows, with the recorded size.
void receivedAreThere(const World& w, const folder::Ledger& before) {
  auto ledger = folder::ReadLedger(w.computer);
  if (!ledger) Broken("the ledger does not read after receiving: " + ledger.error().Text());
  auto tree = folder::Scan(w.computer);
  if (!tree) Broken("the Computer folder does not scan after receiving");
  for (const auto& [relView, h] : ledger->Hashes) {
    if (before.Hashes.contains(relView)) continue;
    const std::string rel(relView);
    if (!folder::CleanRel(rel) || rel.empty()) Broken("a received path that is not inside: " + rel);
    auto info = platform::Lstat(w.computer + "/" + rel);
    if (!info || !info->Regular || info->Size != h.Size)
      Broken("a received file is not there: " + rel);
    size_t slash = rel.rfind('/');
    folder::Dir* dir = tree->ByRel(slash == std::string::npos ? "" : rel.substr(0, slash));
    bool shown = false;
    for (const auto& f : dir ? dir->Files : std::vector<folder::File>{})
      shown |= f.Rel == rel;
    if (!shown) Broken("the scan does not show a received file: " + rel);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string state = zero == std::string::npos ? "" : input.substr(0, zero);
  const std::string manifest = zero == std::string::npos ? input : input.substr(zero + 1);

  folder::Folder folder = w.freshComputer();
  w.freshPhone(manifest, state);
  protocol::OutManifest m;
  auto found = protocol::ReadJSON(*w.phone, w.batch() + "/manifest.json", m);
  if (!found || !*found) return 0;

  sync::detail::connection c(w.cfg, &folder, w.opts);
  auto ledger = folder::OpenLedger(w.computer);
  if (!ledger) Broken("cannot open the ledger");
  c.keepSeenIn(&*ledger);
  // The phone's state, whatever its Collections, reaches the run as a state
  // does: answering the first request, signed, of this vault, ready.
  protocol::State st;
  if (auto read = protocol::ReadJSON(*w.phone, c.in("state.json"), st); read && *read) {
    st.Seq = 1;
    st.SyncID = folder.SyncID;
    st.Status = "ready";
    protocol::Sign(w.cfg.Secret, st);
    if (!protocol::WriteJSON(*w.phone, c.in("state.json"), cvn::json::Json(st))) {
      Broken("cannot write the state");
    }
    if (auto ok = c.refresh(); !ok) Broken("a signed state is not taken: " + ok.error().Text());
  }
  auto tree = sync::detail::loadTree(c, *ledger);
  if (!tree) Broken("cannot read the Computer folder");
  auto before = folder::ReadLedger(w.computer);
  if (!before) Broken("cannot read the ledger");

  sync::detail::exchange collections(c, *tree, *ledger);
  sync::detail::receiver receive(c, *tree, *ledger, collections);
  auto pulled = receive.pull(w.batch(), m);
  (void)ledger->Close();
  receivedAreThere(w, *before);
  if (!pulled) return 0;

  protocol::OutAck ack;
  auto answered = protocol::ReadJSON(*w.phone, w.batch() + "/ack.json", ack);
  if (!answered || !*answered) Broken("a batch taken without an acknowledgement");
  if (!protocol::Verify(w.cfg.Secret, ack)) Broken("an acknowledgement that does not verify");
  if (ack.BatchID != m.BatchID || ack.Items.size() != m.Items.size()) {
    Broken("the acknowledgement does not answer the manifest item by item");
  }
  for (size_t i = 0; i < ack.Items.size(); i++) {
    const auto& a = ack.Items[i];
    if (a.File != m.Items[i].File) Broken("an answer for another file");
    if (a.Status != protocol::kSaved && a.Status != protocol::kHave &&
        a.Status != protocol::kFailed) {
      Broken("an answer with the status \"" + a.Status + "\"");
    }
  }
  // Nothing beside the three folders of the world: no copy left the Computer folder.
  auto top = platform::ReadDir(cvn::fuzz::Scratch());
  if (!top) Broken("cannot list the scratch folder");
  for (const auto& e : *top) {
    if (e.Name != "home" && e.Name != "computer" && e.Name != "phone") {
      Broken("something was written outside the Computer folder: " + e.Name);
    }
  }
  return 0;
}
