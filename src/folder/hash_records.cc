// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/hash_records.h"

#include <iterator>

#include "platform/platform.h"

namespace cvn::folder {
namespace {
// From this size on an array asks for huge pages: loading a million records
// then costs a few hundred page faults instead of tens of thousands, and the
// table's lookups miss the TLB far less (the load takes less than half the
// time). Below it a huge page would mostly hold nothing.
constexpr size_t kHugeFrom = 8 << 20;
}  // namespace

void HashRecords::reserve(size_t n) {
  if (n > records_.capacity()) growTo(n);
  if (n > limit()) rehash(n);
}

void HashRecords::growTo(size_t n) {
  std::vector<value_type> more;
  more.reserve(n);
  if (n * sizeof(value_type) >= kHugeFrom) {
    platform::AdviseHugePages(more.data(), n * sizeof(value_type));
  }
  std::move(records_.begin(), records_.end(), std::back_inserter(more));
  records_ = std::move(more);
  // About 30 bytes of path a record: blocks as large as that calls for.
  block_ = std::clamp<size_t>(n * 32, 1 << 20, 32 << 20);
}

void HashRecords::rehash(size_t n) {
  size_t want = 16;
  while (want / 4 * 3 < n)
    want *= 2;
  std::vector<uint64_t> slots;
  slots.reserve(want);
  if (want * sizeof(uint64_t) >= kHugeFrom) {
    platform::AdviseHugePages(slots.data(), want * sizeof(uint64_t));
  }
  slots.assign(want, 0);
  slots_ = std::move(slots);
  for (size_t k = 0; k < records_.size(); k++) {
    uint32_t h = hashOf(records_[k].first);
    size_t i = h & mask();
    while (slots_[i] != 0)
      i = (i + 1) & mask();
    slots_[i] = static_cast<uint64_t>(h) << 32 | (k + 1);
  }
}

void HashRecords::newBlock(size_t atLeast) {
  size_t size = std::max(block_, atLeast);
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  if (size >= kHugeFrom) platform::AdviseHugePages(blocks_.back().get(), size);
  next_ = blocks_.back().get();
  room_ = size;
}

}  // namespace cvn::folder
