// SPDX-License-Identifier: LicenseRef-proprietary
// Many files over one sync connection: each SEND goes out as soon as the one
// before it is sent, its answer read later (the device's sync service takes
// its requests in turn, as adb push of many files relies on), and the
// renames of the batch run as few shell commands.
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/try.h"
#include "links/adb/adb.h"
#include "links/adb/wire.h"

namespace cvn::links::adb {
namespace {

constexpr size_t kChunk = 64 << 10;  // the sync service's largest DATA chunk
constexpr size_t kMaxText = 1024;    // of a FAIL text, what is kept
// Answers are read once this many are due, so few wait in the buffers.
constexpr size_t kAnswersDue = 256;
// The longest shell command: what a device of any age takes as a service name.
constexpr size_t kMaxCommand = 4000;

std::string le32Bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

class batchWriter : public protocol::SpentOnFailure {
 public:
  explicit batchWriter(std::string serial) : serial_(std::move(serial)) {}
  ~batchWriter() override {
    // Spent or abandoned: a connection left mid-request is simply closed.
    if (w_ && !Failed() && due_.empty()) (void)w_->Write(detail::syncRequest("QUIT", ""));
  }

 private:
  Status put(const std::string& path, Reader& data) override {
    auto phone = detail::full(path + ".part");
    if (!phone) return Wrapf("create " + path, std::move(phone).error());
    if (!w_) {
      auto w = detail::device(serial_, "sync:");
      if (!w) return Wrapf("create " + path, std::move(w).error());
      w_ = std::move(*w);
    }
    // The phone's sync service makes the missing folders of a sent file.
    std::string buf = detail::syncRequest("SEND", *phone + ",33188");
    if (auto ok = w_->Write(buf); !ok)
      return Fail(refused("create " + path, std::move(ok).error()));
    buf.resize(8 + kChunk);
    for (;;) {
      size_t have = 0;
      while (have < kChunk) {
        auto n = data.Read(std::span<char>(buf).subspan(8 + have, kChunk - have));
        if (!n) return Wrapf("write " + path, std::move(n).error());
        if (*n == 0) break;
        have += *n;
      }
      if (have == 0) break;
      std::memcpy(buf.data(), "DATA", 4);
      auto len = le32Bytes(static_cast<uint32_t>(have));
      std::memcpy(buf.data() + 4, len.data(), 4);
      if (auto ok = w_->Write(std::string_view(buf.data(), 8 + have)); !ok) {
        return Fail(refused("write " + path, std::move(ok).error()));
      }
      if (have < kChunk) break;
    }
    std::string done = "DONE" + le32Bytes(static_cast<uint32_t>(std::time(nullptr)));
    if (auto ok = w_->Write(done); !ok)
      return Fail(refused("write " + path, std::move(ok).error()));
    due_.push_back(path);
    if (due_.size() >= kAnswersDue) TRY(answers(idle));
    return {};
  }

  // Reads the answers due, in order; a refusal fails with its text.
  enum wait { idle, brief };
  Status answers(wait how) {
    while (!due_.empty()) {
      const std::string& path = due_.front();
      char h[8];
      auto got = how == brief ? detail::readFullWithin(*w_, h, detail::statusTimeout)
                              : detail::readFull(*w_, h);
      if (!got) return Wrapf("write " + path, std::move(got).error());
      std::string_view id(h, 4);
      if (id == "FAIL") {
        std::string text(std::min<size_t>(detail::le32(h + 4), kMaxText), '\0');
        if (auto ok = detail::readFull(*w_, text); !ok) {
          return Wrapf("write " + path, std::move(ok).error());
        }
        refusal_ = Error("write " + path + ": adb: " + text);
        return Fail(*refusal_);
      }
      if (id != "OKAY") return Fail("write " + path + ": bad reply " + std::string(id));
      written_.push_back(path);
      due_.pop_front();
    }
    return {};
  }

  // A failed write: the device's refusal of an earlier file, when it sent one, else the failure.
  Error refused(const std::string& what, Error failure) {
    (void)answers(brief);
    if (refusal_) return *refusal_;
    return Error::Wrap(what, std::move(failure));
  }

  Status finish() override {
    if (w_) {
      TRY(answers(idle));
      (void)w_->Write(detail::syncRequest("QUIT", ""));
      w_.reset();
    }
    // Each mv on its own is atomic; the command stops at the first that fails.
    std::string command, folder;
    auto run = [&]() -> Status {
      if (command.empty()) return {};
      auto ok = detail::shell(serial_, command);
      command.clear();
      if (!ok) return Wrapf("rename " + folder, std::move(ok).error());
      return {};
    };
    for (const auto& path : written_) {
      auto phone = detail::full(path);
      if (!phone) return Wrapf("rename " + path, std::move(phone).error());
      auto slash = phone->rfind('/');
      std::string dir = phone->substr(0, slash), name = phone->substr(slash + 1);
      std::string mv =
          "mv -fT " + detail::shellQuote(name + ".part") + " " + detail::shellQuote(name);
      if (dir != folder || command.size() + mv.size() + 4 > kMaxCommand) {
        TRY(run());
        folder = dir;
        command = "cd " + detail::shellQuote(dir);
      }
      command += " && " + mv;
    }
    TRY(run());
    written_.clear();
    return {};
  }

  std::string serial_;
  std::unique_ptr<detail::Wire> w_;
  std::deque<std::string> due_;       // sent, the answer still to read
  std::vector<std::string> written_;  // answered: to rename
  std::optional<Error> refusal_;      // the device's FAIL, once one came
};

}  // namespace

std::unique_ptr<protocol::BatchWriter> Transport::Batch() {
  return std::make_unique<batchWriter>(serial_);
}

}  // namespace cvn::links::adb
