// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's exchange folder through the sync service and the shell.
#include "base/quote.h"
#include "base/try.h"
#include "links/adb/adb.h"
#include "links/adb/wire.h"

namespace cvn::links::adb {
namespace {

// Carries out each file operation on the phone over fresh connections to the adb server. Listing,
// reading and writing use the sync service; renaming and removing send a shell command. Link paths
// go through detail::full to become phone paths before they are used. List and Open of a path ask
// for its stat first, on a connection of its own. The free List and Open find the phones: Open
// builds a Transport only when exactly one ready phone fits.
constexpr size_t kMaxShell = 64 << 10;  // a longer answer is no answer of mv or rm

// The stat of a link path; a missing item matches ErrNotFound.
Result<detail::Stat> stat(const std::string& serial, const std::string& path) {
  auto phone = TRY(detail::full(path));
  auto w = TRY(detail::device(serial, "sync:"));
  TRY(w->Write(detail::syncRequest("STA2", phone)));
  char rec[detail::kStatSize];
  TRY(detail::readFull(*w, rec));
  if (std::string_view(rec, 4) != "STA2") {
    return Fail("stat " + path + ": bad reply " + Quote(std::string_view(rec, 4)));
  }
  detail::Stat st = detail::parseStat(rec);
  if (st.err == 0) return st;
  // Error 2 is ENOENT. It alone becomes ErrNotFound, which the listing of phones relies on to tell
  // a missing export folder from other failures.
  if (st.err == 2) return Fail(Error(ErrNotFound, path + ": " + std::string(ErrNotFound.Text)));
  return Fail(path + ": errno " + std::to_string(st.err));
}

}  // namespace

// Runs command on the phone; success only when it printed nothing.
Status detail::shell(const std::string& serial, const std::string& command) {
  // The marker stands in for an exit status: a command that succeeds in silence answers just
  // CVN_OK, while one that fails leaves the marker out. Callers that chain commands must join them
  // with "&&", or a failure early in the chain would still reach the echo. They must also quote
  // their paths, since command goes to the phone's shell as it is.
  auto w = TRY(detail::device(serial, "shell:" + command + " 2>&1 && echo CVN_OK"));
  std::string out;
  char buf[16 << 10];
  for (;;) {
    auto n = TRY(w->Read(buf));
    if (n == 0) break;
    out.append(buf, n);
    // Tested after appending, so an answer of exactly 65,536 bytes passes and at most one more
    // buffer of 16 KiB is held.
    if (out.size() > kMaxShell) {
      return Fail("adb shell: an answer of more than " + std::to_string(kMaxShell) + " bytes");
    }
  }
  return detail::shellAnswer(std::move(out));
}

Result<std::vector<protocol::Entry>> Transport::List(const std::string& path) {
  auto st = stat(serial_, path);
  if (!st) return Wrapf("list " + path, std::move(st).error());
  // A path that is a file also matches ErrNotFound, so callers see one kind of failure for "no
  // such folder".
  if (!st->dir()) {
    return Fail(Error::Wrap("list " + path, Error(ErrNotFound, path + ": not a folder: " +
                                                                   std::string(ErrNotFound.Text))));
  }
  auto phone = TRY(detail::full(path));
  auto w = detail::device(serial_, "sync:");
  if (!w) return Wrapf("list " + path, std::move(w).error());
  if (auto ok = (*w)->Write(detail::syncRequest("LIS2", phone)); !ok) {
    return Wrapf("list " + path, std::move(ok).error());
  }
  return detail::readListing(**w, path);
}

Result<std::unique_ptr<Reader>> Transport::Open(const std::string& path) {
  auto st = stat(serial_, path);
  if (!st) return Wrapf("open " + path, std::move(st).error());
  if (st->dir()) return Wrapf("open " + path, Error(ErrIsDir, "is a folder"));
  auto phone = TRY(detail::full(path));
  auto w = detail::device(serial_, "sync:");
  if (!w) return Wrapf("open " + path, std::move(w).error());
  if (auto ok = (*w)->Write(detail::syncRequest("RECV", phone)); !ok) {
    return Wrapf("open " + path, std::move(ok).error());
  }
  // The reader takes over the connection. Only the request has been sent so far, so a failure
  // while the file is read shows in the reader's own calls.
  return std::unique_ptr<Reader>(std::make_unique<detail::FileReader>(std::move(*w)));
}

Result<std::unique_ptr<Writer>> Transport::Create(const std::string& path) {
  auto phone = detail::full(path);
  if (!phone) return Wrapf("create " + path, std::move(phone).error());
  // The phone's sync service makes the missing folders of a sent file.
  auto w = detail::device(serial_, "sync:");
  if (!w) return Wrapf("create " + path, std::move(w).error());
  // No answer is read here, so success means only that the request went out; the phone's refusal
  // can come later, through the writer. The data goes to path itself, without the ".part" name
  // that a batch uses.
  if (auto ok = (*w)->Write(detail::syncRequest("SEND", *phone + ",33188")); !ok) {
    return Wrapf("create " + path, std::move(ok).error());
  }
  return std::unique_ptr<Writer>(std::make_unique<detail::FileWriter>(std::move(*w), path));
}

Status Transport::Rename(const std::string& from, const std::string& to) {
  auto a = detail::full(from);
  if (!a) return Wrapf("rename " + from, std::move(a).error());
  auto b = detail::full(to);
  if (!b) return Wrapf("rename " + from, std::move(b).error());
  // With -T the target is taken as the name itself: renaming "a" to an existing folder "b" must
  // not quietly produce "b/a". With -f an existing file is replaced without a question.
  auto ok =
      detail::shell(serial_, "mv -fT " + detail::shellQuote(*a) + " " + detail::shellQuote(*b));
  if (!ok) return Wrapf("rename " + from, std::move(ok).error());
  return {};
}

Status Transport::RemoveAll(const std::string& path) {
  auto phone = detail::full(path);
  if (!phone) return Wrapf("remove " + path, std::move(phone).error());
  if (*phone == kExportFolder) return Fail("remove " + path + ": not the export folder itself");
  // The quotes are essential: the export folder's name has a space, and unquoted it would reach rm
  // as two paths. A path that does not exist counts as removed, because rm -f says nothing about
  // it.
  auto ok = detail::shell(serial_, "rm -rf " + detail::shellQuote(*phone));
  if (!ok) return Wrapf("remove " + path, std::move(ok).error());
  return {};
}

// The listing of phones, each with its state.
Result<std::vector<protocol::Device>> List() {
  auto w = TRY(detail::dial());
  TRY(detail::request(*w, "host:devices-l"));
  auto text = TRY_WRAP(detail::readHexText(*w), "host:devices-l");
  // This connection has served its one request; each stat below opens its own.
  w.reset();
  std::vector<protocol::Device> out;
  for (auto& l : detail::parseDevices(text)) {
    protocol::Device d;
    d.ID = l.serial;
    d.Model = l.model;
    d.Name = l.model;
    // The server writes the spaces of a model name as underscores, so "Pixel_7" is shown as "Pixel
    // 7".
    std::replace(d.Name.begin(), d.Name.end(), '_', ' ');
    if (l.state == "device") {
      // "." is the export folder itself. A phone that fails this test stays in the list with its
      // state and does not fail the listing.
      auto st = stat(l.serial, ".");
      if (st) {
        d.State = "ready";
      } else if (Is(st.error(), ErrNotFound)) {
        d.State = "app_missing";
      } else {
        d.State = "error";
        d.Error = st.error().Text();
      }
    } else if (l.state == "unauthorized") {
      d.State = "unauthorized";
    } else {
      d.State = "error";
      // Other state words are passed on as they are, such as "adb: offline".
      d.Error = "adb: " + l.state;
    }
    out.push_back(std::move(d));
  }
  return out;
}

Result<protocol::TransportPtr> Open(const std::string& serial) {
  auto phones = TRY(List());
  std::vector<std::string> ready;
  for (const auto& d : phones) {
    if (d.State == "ready" && (serial.empty() || d.ID == serial)) ready.push_back(d.ID);
  }
  // A phone is never picked among several: with two ready and no serial given, the last message
  // below asks for one.
  if (ready.size() == 1) return protocol::TransportPtr(std::make_shared<Transport>(ready[0]));
  // With a serial given, this covers both a phone that is not ready and one the server does not
  // know.
  if (!serial.empty()) {
    return Fail("Android phone " + serial +
                " is not ready over USB debugging (cvn devices says why)");
  }
  if (ready.empty()) return Fail("no Android phone with Ondrel over USB debugging");
  return Fail(std::to_string(ready.size()) +
              " Android phones over USB debugging: give adb:<serial> (cvn devices lists them)");
}

}  // namespace cvn::links::adb
