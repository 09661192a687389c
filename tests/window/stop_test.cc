// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include "base/io.h"
#include "links/dir/dir.h"
#include "protocol/envelope.h"
#include "sync/sync.h"
#include "testing/temp_dir.h"
#include "window/stop.h"

namespace cvn::window::detail {
namespace {

TEST(StopTest, EveryOperationFailsOnceStoppedAndBytesAreCounted) {
  testing::TempDir phone;
  phone.Write("a.txt", "hello");
  std::atomic<bool> flag{false};
  std::atomic<int64_t> counter{0};
  // The wrapper is given the addresses of the flag and the counter, so both are declared before
  // the link and outlive it.
  auto link = stoppable(std::make_shared<links::Dir>(phone.path()), &flag, &counter);
  EXPECT_FALSE(link->Can().KernelCopy);
  EXPECT_EQ(link->Sized(), nullptr);

  auto r = link->Open("a.txt").value();
  char buf[2];
  // The buffer takes two of the five bytes of "hello", and the write below adds three. One counter
  // takes both directions: 2 + 3 = 5.
  ASSERT_EQ(r->Read(buf).value(), 2u);
  auto w = link->Create("b.txt").value();
  ASSERT_TRUE(w->Write("xyz"));
  EXPECT_EQ(counter.load(), 5);

  // The reader and the writer were opened before the flag goes up, so their failures show that the
  // flag is checked at each call and not only when a file is opened.
  flag = true;
  auto read = r->Read(buf);
  ASSERT_FALSE(read);
  EXPECT_TRUE(Is(read.error(), sync::ErrStopped));
  EXPECT_EQ(read.error().Text(), "read: stopped on the computer");
  auto write = w->Write("more");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Text(), "write: stopped on the computer");
  std::vector<Error> errs;
  // The results have different types, hence a generic lambda. ASSERT_FALSE returns from the lambda
  // only: an operation that succeeded fails the test but adds nothing to errs, and the operations
  // after it still run.
  auto keep = [&](const auto& r) {
    ASSERT_FALSE(r);
    errs.push_back(r.error());
  };
  keep(link->List("."));
  keep(link->Open("a.txt"));
  keep(link->Create("c.txt"));
  keep(link->Rename("a.txt", "d.txt"));
  keep(link->RemoveAll("a.txt"));
  for (const auto& e : errs) {
    EXPECT_EQ(e.Text(), "stopped on the computer");
  }
  // The refused Rename and RemoveAll never touched the folder, and the refused read and write
  // added nothing to the count.
  EXPECT_TRUE(phone.Has("a.txt"));
  EXPECT_EQ(counter.load(), 5);

  // A link's own failure after Stop reads as a stop with the cause after it.
  auto cutErr = cut(flag, Error("AFC connection lost"));
  EXPECT_EQ(cutErr.Text(), "stopped on the computer (AFC connection lost)");
  EXPECT_TRUE(Is(cutErr, sync::ErrStopped));
  // With the flag down again the same call hands the error back with its text unchanged, so the
  // wording depends on the flag at that moment.
  flag = false;
  EXPECT_EQ(cut(flag, Error("boom")).Text(), "boom");
}

// A link that can do more than the five operations: several links at once,
// a kernel copy, the sized create and a batch writer, all over a folder.
class ableLink : public links::Dir, public protocol::SizedCreator {
 public:
  using links::Dir::Dir;
  protocol::Abilities Can() const override { return {.Links = 4, .KernelCopy = true}; }
  protocol::SizedCreator* Sized() override { return this; }
  // The size is dropped and the file made by the plain Create, which is enough to see whether the
  // call gets through the wrapper.
  Result<std::unique_ptr<Writer>> CreateSized(const std::string& path, int64_t) override {
    return Create(path);
  }
  // The batch keeps a reference to this link, so the link must outlive it.
  std::unique_ptr<protocol::BatchWriter> Batch() override { return std::make_unique<batch>(*this); }

 private:
  class batch : public protocol::BatchWriter {
   public:
    explicit batch(ableLink& link) : link_(link) {}
    Status Put(const std::string& path, Reader& data) override {
      return protocol::WriteFile(link_, path, data);
    }
    // Put has already written its file in full, so nothing is left to do here.
    Status Finish() override { return {}; }

   private:
    ableLink& link_;
  };
};

// What the engine asks of a link to go faster reaches it through the
// wrapper, and stays under the flag and the counters.
TEST(StopTest, TheInnerLinksAbilitiesPassUnderTheFlagAndTheCounters) {
  testing::TempDir phone;
  std::atomic<bool> flag{false};
  std::atomic<int64_t> counter{0}, written{0};
  auto link = stoppable(std::make_shared<ableLink>(phone.path()), &flag, &counter, &written);
  EXPECT_EQ(link->Can().Links, 4);
  EXPECT_FALSE(link->Can().KernelCopy) << "a kernel copy would pass the counter by";

  ASSERT_NE(link->Sized(), nullptr);
  auto w = link->Sized()->CreateSized("sized.txt", 3).value();
  ASSERT_TRUE(w->Write("abc"));
  ASSERT_TRUE(w->Close());
  auto b = link->Batch();
  ASSERT_NE(b, nullptr);
  StringReader one("hello"), two("phone");
  ASSERT_TRUE(b->Put("one.txt", one));
  ASSERT_TRUE(b->Put("two.txt", two));
  ASSERT_TRUE(b->Finish());
  EXPECT_EQ(phone.Read("one.txt"), "hello");
  // The sized file gives 3 bytes and the two batch files 5 each: 3 + 5 + 5 = 13. Nothing is read
  // through the link, so both counters agree.
  EXPECT_EQ(counter.load(), 13);
  EXPECT_EQ(written.load(), 13);

  // This batch is made while the flag is still down, so the refusals come from Put and Finish
  // themselves, not from Batch.
  auto late = link->Batch();
  flag = true;
  StringReader three("three");
  auto put = late->Put("three.txt", three);
  ASSERT_FALSE(put);
  EXPECT_TRUE(Is(put.error(), sync::ErrStopped));
  EXPECT_FALSE(late->Finish());
  auto sized = link->Sized()->CreateSized("late.txt", 1);
  ASSERT_FALSE(sized);
  EXPECT_TRUE(Is(sized.error(), sync::ErrStopped));
  EXPECT_FALSE(phone.Has("three.txt"));
  EXPECT_FALSE(phone.Has("late.txt"));
  EXPECT_EQ(counter.load(), 13);
}

}  // namespace
}  // namespace cvn::window::detail
