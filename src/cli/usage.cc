// SPDX-License-Identifier: LicenseRef-proprietary
#include "cli/cli.h"

namespace cvn::cli {
using namespace detail;

// Returns a reference to one text that lives until the program ends, so callers may keep it
// without copying.
const std::string& detail::usage() {
  // Built at the first call and only once, even when threads race for it. The literal is raw:
  // spaces and line breaks print just as they stand here, and a closing parenthesis followed by a
  // double quote inside the text would end it early. Some lines repeat what other code decides and
  // must change along with it: exit code 3 is returned by run::plan, the state adb_missing is set
  // by run::sync, and the phone specs that --fast accepts are chosen in fastSpec.
  static const std::string text =
      R"(cvn: Sync a Computer folder with Ondrel on a phone.

  cvn devices                       the phones on the cable, and the phone spec to give --phone
  cvn folder set <path>             use this Computer folder
  cvn status                        the Computer folder, the last phone seen, a Sync running
  cvn plan                          what the next Sync copies, per folder, against the phone's free space
  cvn pick <folder>...              send these folders (and what is under them) to the phone
  cvn unpick <folder>...            keep these folders on the computer only
  cvn file rename <file> <name>     rename one file inside its own folder, never over another file
  cvn sync [--to-phone|--to-computer] [--phone dir:<path>] [--wait 30s] [--fast]
  cvn fast setup                    Android fast mode: download Google's platform-tools (once) and start adb

Backup and Restore (the phone asks for the Seed phrase, this side never sees it):
  cvn backup [--in <folder>] [--phone <phone>]  copy a Backup from the phone; --in is remembered
  cvn backups [--in <folder>]                   the Backups in that folder, newest first
  cvn restore [<id>] [--phone <phone>]          send a Backup (default the newest) for the phone's Restore

Arranging Collections changes the real folders; the next Sync carries it to the phone:
  cvn collection list               the Collections: icon, colour, lock, files and size
  cvn collection new <name> [--in <folder>]
  cvn collection rename <folder> <name>
  cvn collection move <folder> --to <folder>    nest it; --to . is the top level
  cvn collection icon <folder> <icon> [<colour>]
  cvn collection icons              the icons and colours the phone knows
  cvn collection lock <folder> [on|off]         lock it on the phone, PIN set there at the next Sync
  cvn add <files or folders>... --to <folder>  copy them in; the originals stay

  cvn help                          this text (also --help, -h)

  --json   print JSON (sync: JSON lines)
  --fast   Android over USB debugging (ADB), about 200 MB/s against about 30 MB/s; it needs cvn fast setup
           once, else sync ends in state adb_missing
Exit codes: 0 done, 2 waiting on the phone, 3 not enough space, 1 error.
The phone is --phone, else CVN_PHONE: iphone (the only one on the cable), iphone:<id>, android,
android:<id>, adb, adb:<serial>, or dir:<path>.
)";
  // The text already ends in a line break, because the literal closes on a line of its own.
  return text;
}

}  // namespace cvn::cli
