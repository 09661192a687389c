// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include "links/dir/dir.h"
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
  auto link = stoppable(std::make_shared<links::Dir>(phone.path()), &flag, &counter);
  // Without these two the data has to pass through the wrapper's own Read and Write, where it is
  // counted.
  EXPECT_FALSE(link->Can().KernelCopy);
  EXPECT_EQ(link->Sized(), nullptr);

  auto r = link->Open("a.txt").value();
  char buf[2];
  ASSERT_EQ(r->Read(buf).value(), 2u);
  auto w = link->Create("b.txt").value();
  ASSERT_TRUE(w->Write("xyz"));
  // 2 bytes read and 3 written share the one counter.
  EXPECT_EQ(counter.load(), 5);

  // The reader and writer were opened before the stop, and they must fail as well.
  flag = true;
  auto read = r->Read(buf);
  ASSERT_FALSE(read);
  EXPECT_TRUE(Is(read.error(), sync::ErrStopped));
  EXPECT_EQ(read.error().Text(), "read: stopped on the computer");
  auto write = w->Write("more");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Text(), "write: stopped on the computer");
  std::vector<Error> errs;
  // Generic because the operations return different Result types.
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
  // Rename and RemoveAll were refused before they touched the folder, and the refused write of
  // "more" added nothing to the counter.
  EXPECT_TRUE(phone.Has("a.txt"));
  EXPECT_EQ(counter.load(), 5);

  // A link's own failure after Stop reads as a stop with the cause after it.
  auto cutErr = cut(flag, Error("AFC connection lost"));
  EXPECT_EQ(cutErr.Text(), "stopped on the computer (AFC connection lost)");
  EXPECT_TRUE(Is(cutErr, sync::ErrStopped));
  // With the flag down an error passes through unchanged.
  flag = false;
  EXPECT_EQ(cut(flag, Error("boom")).Text(), "boom");
}

}  // namespace
}  // namespace cvn::window::detail
