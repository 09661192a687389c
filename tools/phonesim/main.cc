// SPDX-License-Identifier: LicenseRef-proprietary
// phonesim: plays the phone app over a "dir:" folder. See docs/protocol.md.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "phonesim/browser.h"
#include "phonesim/sim.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace cvn::phonesim {
namespace {

// Turns a command line into either a simulator living in this process or a note left for one. The
// words and flags are first gathered into one Args value, which is then passed read-only to the
// code that acts on it. The serve and step commands open a Sim on the folder and drive it here,
// with Browser mode beside it when asked for. The show command only reads the stored vault, and
// the remaining commands become a small JSON object that is queued in the state directory. Exit
// codes are 0 for success, 1 for a failure while working and 2 for a wrong command line.
constexpr const char* kUsage = R"(usage:
  phonesim serve <folder> [options]   answer the computer until stopped (or --for)
  phonesim step <folder> [options]    one round of answers, then exit
  phonesim add <folder> <file> [--collection ID] [--name NAME]
  phonesim collection <folder> <name> [--parent ID] [--locked]
  phonesim pin <folder> <collectionId>          enter the PIN of a locked Collection
  phonesim lock <folder> <collectionId>
  phonesim rename <folder> <collectionId> <name>
  phonesim allow <folder> <computerId>          also: deny
  phonesim set <folder> key=value...            change a running simulator (see docs/protocol.md)
  phonesim show <folder>                        print the simulator's vault (secrets left out)
  phonesim --help                               this text
options of serve and step:
  --state DIR  --poll 100ms  --for 30s  --approve allowed|denied|never  --pending 2s
  --status ready|paused|stopped|unsupported_version  --free BYTES  --reserve BYTES
  --first-seq N  --fast  --ack-every N  --no-space  --name NAME  --model MODEL  --platform WORD
Backups: --backup N (0: too old)  --backup-asking 1s  --backup-piece BYTES  --backup-pace 100ms
  --backup-body BYTES  --backup-version N  --backup-outcome ready|failed|cancelled
  --backup-reason TEXT  --backup-name NAME  --backup-staged DIR
Restores: --restore-expect DIR (- : take and drop the pieces)  --restore-takes-nothing
Scans: --no-scan (an app too old for scan lists)  --bad-scan KIND (see docs/protocol.md)
faults: --silent  --delay 1s  --lose-acks  --remove-batches N  --wrong-proof
  --truncate-items N  --alter-items N  --invalid-names N
Browser mode: --browser HOST:PORT  --code 123456  --passcode SECRET  [--recovery SECRET]
  --idle 15m  (a vault with --recovery signs in with that secret only)
  --rtt 4ms  --rate 40MB/s  (the Wi-Fi: a round trip for each answer, one rate both ways)
every command takes --state DIR (default: <folder>.phonesim)
)";

// "250ms", "2s", "1m" or a plain count of milliseconds.
bool parseMs(const std::string& text, int64_t& ms) {
  // Set by stod to the number of characters it read, so whatever follows the number is taken as
  // the unit.
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    // stod throws both when the text has no leading number and when the number is out of range;
    // either one makes the flag invalid.
    return false;
  }
  std::string unit = text.substr(used);
  // An unknown unit gets the scale -1, which the next check turns into a refusal: "5h" fails,
  // while "1.5s" gives 1.5 * 1000 = 1500.
  double scale = unit == "" || unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "m" ? 60000 : -1;
  if (scale < 0 || value < 0) return false;
  ms = static_cast<int64_t>(value * scale);
  return true;
}

// Takes whole decimal numbers only, negative ones included, so callers that need a lower bound
// check it themselves. Trailing characters are refused: "12x" parses as 12 but stops after 2 of 3
// characters. In that case n has already been overwritten, so use it only after a true result.
bool parseInt(const std::string& text, int64_t& n) {
  try {
    size_t used = 0;
    n = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Everything the command line said. Fields that a command does not use are simply left unread, so
// a flag given to the wrong command is accepted without a message.
struct Args {
  std::string command;
  // The first entry is the folder; the command's own arguments follow from index 1.
  std::vector<std::string> words;  // not flags, in order
  Options o;
  Faults f;
  int64_t pollMs = 100;
  // Negative means no time limit. parseMs refuses negative values, so only this default can mean
  // that; "--for 0" is a limit that has already run out.
  int64_t forMs = -1;
  std::string collection, name, parent;
  bool locked = false;
  std::string browser;  // host:port of the Browser mode, when on
  BrowserOptions b;
};

// Reads the flags; returns an error text, empty when all is well.
std::string parse(const std::vector<std::string>& argv, Args& a) {
  for (size_t i = 0; i < argv.size(); i++) {
    // Stays bound to the flag itself even after value() moves i on, so the messages below still
    // name the flag and not its value.
    const std::string& w = argv[i];
    if (!w.starts_with("--")) {
      if (a.command.empty()) {
        a.command = w;
      } else {
        a.words.push_back(w);
      }
      continue;
    }
    // Takes the next argument as the flag's value and moves i, so the loop does not see that
    // argument again. It is taken whatever it looks like, even if it starts with "--". Returns
    // false when the flag was the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argv.size()) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    int64_t n = 0;
    auto ms = [&](int64_t& field) { return value(v) && parseMs(v, field); };
    // Counts and byte sizes of differing integer types share this one check: a whole number, zero
    // or more, then cast to the type of the field.
    auto count = [&](auto& field) {
      if (!value(v) || !parseInt(v, n) || n < 0) return false;
      field = static_cast<std::remove_reference_t<decltype(field)>>(n);
      return true;
    };
    // The order of the branches matters. "--name" means the item's name only if the word "add"
    // came before it, and otherwise the phone's name. The last test hands flags not matched above
    // to cable::ParseFlag, so it must stay at the end, since it consumes a value even for a flag
    // nobody knows.
    bool ok = true;
    if (w == "--state")
      ok = value(a.o.StateDir);
    else if (w == "--poll")
      ok = ms(a.pollMs);
    else if (w == "--for")
      ok = ms(a.forMs);
    else if (w == "--approve")
      ok = value(a.o.Approve);
    else if (w == "--pending")
      ok = ms(a.o.PendingMs);
    else if (w == "--status")
      ok = value(a.o.Status);
    else if (w == "--free")
      ok = count(a.o.FreeBytes);
    else if (w == "--reserve")
      ok = count(a.o.ReserveBytes);
    else if (w == "--first-seq")
      ok = count(a.o.FirstSeq);
    else if (w == "--fast")
      a.o.FastImport = true;
    else if (w == "--ack-every")
      ok = count(a.o.AckEvery);
    else if (w == "--no-space")
      a.o.NoSpace = true;
    else if (w == "--name" && (a.command == "add"))
      ok = value(a.name);
    else if (w == "--name")
      ok = value(a.o.Phone.Name);
    else if (w == "--model")
      ok = value(a.o.Phone.Model);
    else if (w == "--platform")
      ok = value(a.o.Phone.Platform);
    else if (w == "--silent")
      a.f.Silent = true;
    else if (w == "--delay")
      ok = ms(a.f.DelayMs);
    else if (w == "--lose-acks")
      a.f.LoseAcks = true;
    else if (w == "--remove-batches")
      ok = count(a.f.RemoveBatches);
    else if (w == "--wrong-proof")
      a.f.WrongProof = true;
    else if (w == "--truncate-items")
      ok = count(a.f.TruncateItems);
    else if (w == "--alter-items")
      ok = count(a.f.AlterItems);
    else if (w == "--invalid-names")
      ok = count(a.f.InvalidNames);
    else if (w == "--backup")
      ok = count(a.o.Backup);
    else if (w == "--backup-asking")
      ok = ms(a.o.BackupAskingMs);
    else if (w == "--backup-piece")
      ok = count(a.o.BackupPieceBytes);
    else if (w == "--backup-pace")
      ok = ms(a.o.BackupPaceMs);
    else if (w == "--backup-body")
      ok = count(a.o.BackupBodyBytes);
    else if (w == "--backup-version")
      ok = count(a.o.BackupVersion);
    else if (w == "--backup-outcome")
      ok = value(a.o.BackupOutcome);
    else if (w == "--backup-reason")
      ok = value(a.o.BackupReason);
    else if (w == "--backup-name")
      ok = value(a.o.BackupName);
    else if (w == "--backup-staged")
      ok = value(a.o.BackupStaged);
    else if (w == "--restore-expect")
      ok = value(a.o.RestoreExpect);
    else if (w == "--restore-takes-nothing")
      a.o.RestoreTakes = false;
    else if (w == "--no-scan")
      a.o.Scan = 0;
    else if (w == "--bad-scan")
      ok = value(a.f.BadScan);
    else if (w == "--browser")
      ok = value(a.browser);
    else if (w == "--code")
      ok = value(a.b.Code);
    else if (w == "--passcode")
      ok = value(a.b.Passcode);
    else if (w == "--recovery")
      ok = value(a.b.Recovery);
    else if (w == "--idle")
      ok = ms(a.b.IdleMs);
    else if (w == "--collection")
      ok = value(a.collection);
    else if (w == "--parent")
      ok = value(a.parent);
    else if (w == "--locked")
      a.locked = true;
    else if (std::string err; value(v) && cable::ParseFlag(w, v, a.b.Cable, err))
      ok = err.empty();
    else
      return "unknown flag " + w;
    if (!ok) return "flag " + w + " needs a valid value";
  }
  return "";
}

// Returns the exit code 1, so that callers can report and leave in one statement.
int fail(const std::string& text) {
  std::fprintf(stderr, "phonesim: %s\n", text.c_str());
  return 1;
}

// Steady time has no relation to the date but never jumps when the system clock is set, so a
// "--for" period keeps its length.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Needs at least one word, which Main checks before calling. Returns the exit code of the process.
int run(const Args& a) {
  const std::string& folder = a.words[0];
  if (a.command == "serve" || a.command == "step") {
    auto sim = Sim::Open(folder, a.o);
    if (!sim) return fail(sim.error().Text());
    (*sim)->faults() = a.f;
    // A single round ends here, before the Browser mode below, so "step" ignores "--browser".
    if (a.command == "step") {
      auto ok = (*sim)->Step();
      return ok ? 0 : fail(ok.error().Text());
    }
    // Declared outside the if block so that it lives until Serve returns. Being declared after
    // sim, it is also destroyed before it.
    std::unique_ptr<Browser> browser;
    if (!a.browser.empty()) {
      // The last colon separates the port, so a host that contains colons itself stays whole.
      auto colon = a.browser.rfind(':');
      int64_t port = 0;
      if (colon == std::string::npos || !parseInt(a.browser.substr(colon + 1), port)) {
        return fail("--browser takes HOST:PORT");
      }
      // Args is const here, so the phone's name and free space are filled into a copy; both modes
      // then start from the same values.
      BrowserOptions b = a.b;
      b.PhoneName = a.o.Phone.Name;
      b.FreeBytes = a.o.FreeBytes;
      browser = std::make_unique<Browser>(folder, b);
      if (auto ok = browser->Start(a.browser.substr(0, colon), static_cast<int>(port)); !ok) {
        return fail(ok.error().Text());
      }
      std::fprintf(stderr, "phonesim: Browser mode on %s:%d\n", a.browser.substr(0, colon).c_str(),
                   browser->Port());
    }
    std::fprintf(stderr, "phonesim: serving %s (vault %s, state in %s)\n", folder.c_str(),
                 (*sim)->vault().SyncID.c_str(), (*sim)->stateDir().c_str());
    // The end is fixed once, before serving starts; with "--for 30s" it is the current reading
    // plus 30000. The -1 keeps the condition below true for good.
    int64_t end = a.forMs < 0 ? -1 : nowMs() + a.forMs;
    (*sim)->Serve(
        std::chrono::milliseconds(a.pollMs), [&] { return end < 0 || nowMs() < end; },
        [](const Error& e) { std::fprintf(stderr, "phonesim: %s\n", e.Text().c_str()); });
    return 0;
  }

  auto abs = platform::Absolute(folder);
  if (!abs) return fail(abs.error().Text());
  // The default is derived from the absolute folder, so the same folder leads to the same state
  // whichever way its path was typed.
  std::string state = a.o.StateDir.empty() ? Sim::DefaultStateDir(*abs) : a.o.StateDir;
  if (a.command == "show") {
    auto text = platform::ReadFile(path::Join(state, "vault.json"));
    if (!text) return fail(text.error().Text());
    auto vault = json::Parse(*text);
    if (!vault) return fail(vault.error().Text());
    // Secrets are removed from the parsed copy only; the file on disk keeps them.
    for (auto& c : (*vault)["computers"])
      c.erase("secret");
    std::printf("%s", json::Stored(*vault).c_str());
    return 0;
  }

  json::Json cmd = json::Json::object();
  cmd["cmd"] = a.command;
  const auto& w = a.words;
  // Counts the folder too, so need(2) means the folder and one argument.
  auto need = [&](size_t n) { return w.size() == n; };
  if (a.command == "add" && need(2)) {
    auto file = platform::Absolute(w[1]);
    if (!file) return fail(file.error().Text());
    // Made absolute because the process that reads the command may run in another working
    // directory.
    cmd["path"] = *file;
    cmd["name"] = a.name.empty() ? path::Base(*file) : a.name;
    cmd["collection"] = a.collection;
  } else if (a.command == "collection" && need(2)) {
    cmd["name"] = w[1];
    cmd["parent"] = a.parent;
    cmd["locked"] = a.locked;
  } else if ((a.command == "pin" || a.command == "lock" || a.command == "allow" ||
              a.command == "deny") &&
             need(2)) {
    cmd["id"] = w[1];
  } else if (a.command == "rename" && need(3)) {
    cmd["id"] = w[1];
    cmd["name"] = w[2];
  } else if (a.command == "set" && w.size() >= 2) {
    for (size_t i = 1; i < w.size(); i++) {
      // Splits at the first equals sign, so a value may contain more of them: "a=b=c" gives the
      // key "a" and the value "b=c".
      auto eq = w[i].find('=');
      if (eq == std::string::npos) return fail("set takes key=value, not " + w[i]);
      std::string key = w[i].substr(0, eq);
      std::string value = w[i].substr(eq + 1);
      // Numbers and true/false as they are; anything else as text.
      auto parsed = json::Parse(value);
      // Objects and arrays stay the text they were typed as, and so does anything that is not
      // valid JSON. A value in JSON quotes becomes text without them, which is how to pass digits
      // as text.
      cmd[key] =
          parsed && !parsed->is_object() && !parsed->is_array() ? *parsed : json::Json(value);
    }
  } else {
    // Reached by an unknown command and also by a known one with the wrong number of words.
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  // Success means the command was queued; this process opens no Sim to carry it out.
  if (auto ok = Sim::Queue(state, cmd); !ok) return fail(ok.error().Text());
  return 0;
}

}  // namespace
}  // namespace cvn::phonesim

namespace {

int Main(int argc, char** argv) {
  using namespace cvn::phonesim;
  std::vector<std::string> words = cvn::platform::Arguments(argc, argv);
  // Handled before parse, which knows no "--help" flag and would refuse it.
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Args a;
  std::string err = parse(words, a);
  if (!err.empty()) {
    std::fprintf(stderr, "phonesim: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  // Keeps run from reading a folder that was not given.
  if (a.command.empty() || a.words.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  return run(a);
}

}  // namespace

// The simulator's JSON handling may throw (a record it cannot encode); say what and stop.
int main(int argc, char** argv) {
  // Browser mode makes and frees 4 MiB buffers for every request.
  cvn::platform::KeepLargeBuffers();
  cvn::platform::UseUTF8Console();
  // Catching here also unwinds the stack, so a Sim or Browser opened in run is destroyed before
  // the process ends.
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "phonesim: %s\n", e.what());
    return 1;
  }
}
