// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/stop.h"

#include "base/try.h"
#include "sync/sync.h"

namespace cvn::window::detail {
namespace {

// Wraps a link, and the streams and batches opened through it, so that one shared flag ends the
// work and shared counters see the bytes. stoppable() builds a stoppableLink, which hands the same
// flag and counter pointers to each stopReader, stopWriter and stopBatch it gives out. Listing,
// opening, changing and moving data test the flag before the inner object is called, and errors
// from the inner link go through cut(), so a failure during a stop reads as a stop too. Closing
// does not test the flag. The flag and counters belong to the caller and must outlive the link and
// whatever was opened from it.
Error stopped() {
  return Error(sync::ErrStopped);
}

// The counter grows by the bytes a read gave back, not by the size of the buffer: 4096 asked for
// and 1000 read adds 1000.
class stopReader : public Reader {
 public:
  stopReader(std::unique_ptr<Reader> inner, std::atomic<bool>* flag, std::atomic<int64_t>* counter)
      : inner_(std::move(inner)), flag_(flag), counter_(counter) {}
  Result<size_t> Read(std::span<char> buf) override {
    // Tested before the call only: a read already waiting in the inner reader is not cut short and
    // ends when that reader returns.
    if (flag_->load()) return Fail(Error::Wrap("read", stopped()));
    auto n = inner_->Read(buf);
    if (!n) return Fail(cut(*flag_, std::move(n).error()));
    counter_->fetch_add(static_cast<int64_t>(*n));
    return n;
  }
  Status Close() override { return inner_->Close(); }
  std::optional<int64_t> Remaining() const override { return inner_->Remaining(); }

 private:
  std::unique_ptr<Reader> inner_;
  std::atomic<bool>* flag_;
  std::atomic<int64_t>* counter_;
};

class stopWriter : public Writer {
 public:
  stopWriter(std::unique_ptr<Writer> inner, std::atomic<bool>* flag, std::atomic<int64_t>* counter,
             std::atomic<int64_t>* written)
      : inner_(std::move(inner)), flag_(flag), counter_(counter), written_(written) {}
  Status Write(std::string_view data) override {
    if (flag_->load()) return Fail(Error::Wrap("write", stopped()));
    auto ok = inner_->Write(data);
    if (!ok) return Fail(cut(*flag_, std::move(ok).error()));
    // Counted only after the whole write succeeded; a write that fails adds nothing, even if part
    // of it went out.
    counter_->fetch_add(static_cast<int64_t>(data.size()));
    // Null when the caller wants no separate count. stopReader has no such pointer, so this number
    // leaves out what was received.
    if (written_ != nullptr) written_->fetch_add(static_cast<int64_t>(data.size()));
    return {};
  }
  Status Close() override {
    auto ok = inner_->Close();
    // A close that succeeds stays a success even after a stop; only a failing one is turned into
    // the stop error.
    if (!ok) return Fail(cut(*flag_, std::move(ok).error()));
    return {};
  }

 private:
  std::unique_ptr<Writer> inner_;
  std::atomic<bool>* flag_;
  std::atomic<int64_t>* counter_;
  std::atomic<int64_t>* written_;
};

// A batch's files are read from the computer as they go out: the reads are
// where the flag is seen and the bytes counted.
class stopBatch : public protocol::BatchWriter {
 public:
  stopBatch(std::unique_ptr<protocol::BatchWriter> inner, std::atomic<bool>* flag,
            std::atomic<int64_t>* counter, std::atomic<int64_t>* written)
      : inner_(std::move(inner)), flag_(flag), counter_(counter), written_(written) {}
  Status Put(const std::string& path, Reader& data) override {
    if (flag_->load()) return Fail(stopped());
    // Lives on this stack frame and borrows data, so the inner writer must be done reading from it
    // when its Put returns.
    countingReader counted(data, flag_, counter_, written_);
    auto ok = inner_->Put(path, counted);
    // A stop seen by counted comes back as the inner writer's error; cut() makes it the stop error
    // again whatever the inner writer made of it.
    if (!ok) return Fail(cut(*flag_, std::move(ok).error()));
    return {};
  }
  Status Finish() override {
    if (flag_->load()) return Fail(stopped());
    auto ok = inner_->Finish();
    if (!ok) return Fail(cut(*flag_, std::move(ok).error()));
    return {};
  }

 private:
  class countingReader : public Reader {
   public:
    countingReader(Reader& inner, std::atomic<bool>* flag, std::atomic<int64_t>* counter,
                   std::atomic<int64_t>* written)
        : inner_(inner), flag_(flag), counter_(counter), written_(written) {}
    Result<size_t> Read(std::span<char> buf) override {
      if (flag_->load()) return Fail(Error::Wrap("read", stopped()));
      auto n = TRY(inner_.Read(buf));
      // Counted as the bytes are read, before the inner writer is known to have sent them; if Put
      // fails later they stay counted, unlike in stopWriter.
      counter_->fetch_add(static_cast<int64_t>(n));
      if (written_ != nullptr) written_->fetch_add(static_cast<int64_t>(n));
      return n;
    }
    std::optional<int64_t> Remaining() const override { return inner_.Remaining(); }

   private:
    Reader& inner_;
    std::atomic<bool>* flag_;
    std::atomic<int64_t>* counter_;
    std::atomic<int64_t>* written_;
  };

  std::unique_ptr<protocol::BatchWriter> inner_;
  std::atomic<bool>* flag_;
  std::atomic<int64_t>* counter_;
  std::atomic<int64_t>* written_;
};

class stoppableLink : public protocol::Transport, public protocol::SizedCreator {
 public:
  stoppableLink(protocol::TransportPtr inner, std::atomic<bool>* flag,
                std::atomic<int64_t>* counter, std::atomic<int64_t>* written)
      : inner_(std::move(inner)), flag_(flag), counter_(counter), written_(written) {}

  Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    if (flag_->load()) return Fail(stopped());
    auto w = inner_->Create(path);
    if (!w) return Fail(cut(*flag_, std::move(w).error()));
    return std::unique_ptr<Writer>(
        std::make_unique<stopWriter>(std::move(*w), flag_, counter_, written_));
  }
  Result<std::vector<protocol::Entry>> List(const std::string& path) override {
    if (flag_->load()) return Fail(stopped());
    auto list = inner_->List(path);
    if (!list) return Fail(cut(*flag_, std::move(list).error()));
    return list;
  }
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override {
    if (flag_->load()) return Fail(stopped());
    auto r = inner_->Open(path);
    if (!r) return Fail(cut(*flag_, std::move(r).error()));
    return std::unique_ptr<Reader>(std::make_unique<stopReader>(std::move(*r), flag_, counter_));
  }
  Status RemoveAll(const std::string& path) override {
    if (flag_->load()) return Fail(stopped());
    auto ok = inner_->RemoveAll(path);
    if (!ok) return Fail(cut(*flag_, std::move(ok).error()));
    return {};
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (flag_->load()) return Fail(stopped());
    auto ok = inner_->Rename(from, to);
    if (!ok) return Fail(cut(*flag_, std::move(ok).error()));
    return {};
  }
  Status Close() override { return inner_->Close(); }

  // More links at once are opened through the same wrapper, so they pass
  // on; a kernel copy would move bytes past the counter and the flag.
  protocol::Abilities Can() const override {
    protocol::Abilities can = inner_->Can();
    can.KernelCopy = false;
    return can;
  }
  // Offered only where the inner link has it too, so a caller gets the same answer as without the
  // wrapper. CreateSized relies on this and uses the inner Sized() without a null test.
  protocol::SizedCreator* Sized() override { return inner_->Sized() ? this : nullptr; }
  Result<std::unique_ptr<Writer>> CreateSized(const std::string& path, int64_t size) override {
    if (flag_->load()) return Fail(stopped());
    auto w = inner_->Sized()->CreateSized(path, size);
    if (!w) return Fail(cut(*flag_, std::move(w).error()));
    return std::unique_ptr<Writer>(
        std::make_unique<stopWriter>(std::move(*w), flag_, counter_, written_));
  }
  std::unique_ptr<protocol::BatchWriter> Batch() override {
    auto inner = inner_->Batch();
    if (!inner) return nullptr;
    return std::make_unique<stopBatch>(std::move(inner), flag_, counter_, written_);
  }

 private:
  protocol::TransportPtr inner_;
  std::atomic<bool>* flag_;
  std::atomic<int64_t>* counter_;
  std::atomic<int64_t>* written_;
};

}  // namespace

Error cut(const std::atomic<bool>& flag, Error err) {
  // Read afresh, because the flag may have been set after the caller's own test, while the inner
  // call was running.
  if (!flag.load()) return err;
  // Only the text of the link's error is carried over; the new error is built on ErrStopped. A
  // "broken pipe" gives the stop text followed by " (broken pipe)".
  return Error(sync::ErrStopped, std::string(sync::ErrStopped.Text) + " (" + err.Text() + ")");
}

// flag and counter are used without a null test and must be set; only written may be null.
protocol::TransportPtr stoppable(protocol::TransportPtr inner, std::atomic<bool>* flag,
                                 std::atomic<int64_t>* counter, std::atomic<int64_t>* written) {
  return std::make_shared<stoppableLink>(std::move(inner), flag, counter, written);
}

}  // namespace cvn::window::detail
