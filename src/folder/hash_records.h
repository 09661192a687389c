// SPDX-License-Identifier: LicenseRef-proprietary
// The ledger's "hash" records by path, for a million of them: the records lie
// in one array in the order their paths first came, their paths packed in
// large blocks, and a table of slots (open addressing) points into the array.
// Loading inserts with about one cache miss and no allocation of its own, and
// freeing is one pass over the array, where a node-based map spent most of a
// load allocating, chasing and freeing its nodes. Read-only to everyone but
// the ledger.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "folder/digest.h"

namespace cvn::folder {

namespace detail {
// The file at a path had this content at this size and time.
struct hashRec {
  int64_t Size = 0;
  int64_t Mtime = 0;
  Digest SHA256;
  std::string Check;
};
}  // namespace detail

class HashRecords {
 public:
  using value_type = std::pair<std::string_view, detail::hashRec>;  // the path views a block
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  HashRecords() = default;
  // The blocks move with their owner, so the paths' views stay good.
  HashRecords(HashRecords&& o) noexcept { *this = std::move(o); }
  HashRecords& operator=(HashRecords&& o) noexcept {
    records_ = std::move(o.records_);
    slots_ = std::move(o.slots_);
    blocks_ = std::move(o.blocks_);
    block_ = o.block_;
    next_ = std::exchange(o.next_, nullptr);
    room_ = std::exchange(o.room_, 0);
    o.records_.clear();
    o.slots_.clear();
    o.blocks_.clear();
    return *this;
  }
  HashRecords(const HashRecords&) = delete;
  HashRecords& operator=(const HashRecords&) = delete;

  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  const_iterator find(std::string_view path) const {
    if (slots_.empty()) return end();
    uint32_t h = hashOf(path);
    for (size_t i = h & mask(); slots_[i] != 0; i = (i + 1) & mask()) {
      if (static_cast<uint32_t>(slots_[i] >> 32) != h) continue;
      const value_type& r = records_[static_cast<uint32_t>(slots_[i]) - 1];
      if (r.first == path) return begin() + (static_cast<uint32_t>(slots_[i]) - 1);
    }
    return end();
  }
  bool contains(std::string_view path) const { return find(path) != end(); }

  // Starts fetching the slot where a lookup of path begins, for one soon after.
  void Prefetch(std::string_view path) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hashOf(path) & mask()]);
  }

  // Room for n records without growing.
  void reserve(size_t n);
  // The record of path, made empty when there was none.
  detail::hashRec& operator[](std::string_view path) {
    if (records_.size() == records_.capacity()) growTo(std::max<size_t>(16, 2 * records_.size()));
    if (records_.size() + 1 > limit()) rehash(records_.size() + 1);
    uint32_t h = hashOf(path);
    size_t i = h & mask();
    for (; slots_[i] != 0; i = (i + 1) & mask()) {
      if (static_cast<uint32_t>(slots_[i] >> 32) != h) continue;
      value_type& r = records_[static_cast<uint32_t>(slots_[i]) - 1];
      if (r.first == path) return r.second;
    }
    records_.emplace_back(keep(path), detail::hashRec{});
    slots_[i] = static_cast<uint64_t>(h) << 32 | records_.size();
    return records_.back().second;
  }

 private:
  static uint32_t hashOf(std::string_view s) {
    uint64_t h = std::hash<std::string_view>{}(s);
    return static_cast<uint32_t>(h ^ h >> 32);
  }
  // A copy of path in the current block, a new block when it is full.
  std::string_view keep(std::string_view path) {
    if (path.size() > room_) newBlock(path.size());
    char* at = next_;
    path.copy(at, path.size());
    next_ += path.size();
    room_ -= path.size();
    return {at, path.size()};
  }
  void newBlock(size_t atLeast);
  size_t mask() const { return slots_.size() - 1; }
  // Records the slots hold before they grow: short probes up to three in four used.
  size_t limit() const { return slots_.size() / 4 * 3; }
  // Room for n records in the array.
  void growTo(size_t n);
  // Slots for n records, filled again from the records.
  void rehash(size_t n);

  size_t block_ = 1 << 20;  // bytes of the next block of paths
  std::vector<value_type> records_;
  std::vector<std::unique_ptr<char[]>> blocks_;  // the paths
  char* next_ = nullptr;
  size_t room_ = 0;
  std::vector<uint64_t> slots_;  // 0: empty; else the path's hash << 32 | (index + 1)
};

}  // namespace cvn::folder
