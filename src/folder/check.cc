// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/check.h"

#include <cstring>
#include <set>
#include <vector>

namespace cvn::folder {
using namespace detail;
namespace {

// Reads exactly n bytes at offset; false on a failure or a short read.
bool readAt(platform::File& f, int64_t offset, char* buf, size_t n) {
  // One call may return fewer bytes than asked for, so the loop goes on from what it has until all
  // n are in.
  size_t done = 0;
  while (done < n) {
    auto got = f.ReadAt(std::span<char>(buf + done, n - done), offset + static_cast<int64_t>(done));
    // Zero bytes is the end of the file; without this test a read past the end would loop for
    // ever.
    if (!got || *got == 0) return false;
    done += *got;
  }
  return true;
}

// Joins the bytes most significant first: 00 00 01 00 gives 256. The unsigned cast stops a byte
// from 0x80 up from sign-extending over the bits already gathered.
uint64_t bigEndian(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++)
    v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

std::string detail::checkFile(const std::string& path, int64_t size) {
  if (size == 0) return "cut";
  auto f = platform::OpenRead(path);
  if (!f) return "";  // the reading itself reports unreadable files
  return checkOpened(**f, size);
}

// Chooses the checker by the leading bytes and not by the file name. Content of an unknown kind
// gives the empty text, so it counts as having no fault found.
std::string detail::checkOpened(platform::File& f, int64_t size) {
  if (size == 0) return "cut";
  char head[12];
  size_t n = 0;
  // A short file is no failure here: n says how many bytes arrived, and each signature test below
  // looks at n first.
  while (n < sizeof head) {
    auto got = f.ReadAt(std::span<char>(head + n, sizeof head - n), static_cast<int64_t>(n));
    if (!got || *got == 0) break;
    n += *got;
  }
  if (n >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) {
    return checkISO(f, size, n == 12 ? std::string(head + 8, 4) : "");
  }
  if (n >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
      static_cast<unsigned char>(head[1]) == 0xD8) {
    return checkJPEG(f, size);
  }
  static const char kPNG[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  if (n >= 8 && std::memcmp(head, kPNG, 8) == 0) return checkPNG(f, size);
  return "";
}

// Walks the top-level boxes by their lengths, noting each type and skipping the contents, so even
// a long video costs a few small reads.
std::string detail::checkISO(platform::File& f, int64_t size, const std::string& brand) {
  std::set<std::string> seen;
  int64_t offset = 0;
  while (offset < size) {
    if (size - offset < 8) return "cut";
    char head[8];
    if (!readAt(f, offset, head, 8)) break;
    uint64_t box = bigEndian(head, 4);
    std::string type(head + 4, 4);
    // A 32-bit length of 1 means that the true length follows as 64 bits; 0 means that the box
    // runs to the end of the file.
    if (box == 1) {
      if (size - offset < 16) return "cut";
      char large[8];
      if (!readAt(f, offset + 8, large, 8)) break;
      box = bigEndian(large, 8);
    } else if (box == 0) {
      box = static_cast<uint64_t>(size - offset);
    }
    // The length counts its own header, so less than 8 is impossible. With size 1000 and offset
    // 900, a box of 200 exceeds the 100 bytes left and gives "cut". Comparing unsigned catches
    // huge 64-bit lengths before the cast below.
    if (box < 8 || box > static_cast<uint64_t>(size - offset)) return "cut";
    seen.insert(type);
    offset += static_cast<int64_t>(box);
  }
  static const char* const kStill[] = {"heic", "hevc", "heix", "heis", "hevx",
                                       "heim", "avif", "mif1", "msf1"};
  // Still images have no movie header. The brand is tested after the walk, so a shortened image is
  // still reported as "cut".
  for (const char* b : kStill) {
    if (brand == b) return "";
  }
  if (!seen.contains("moov") || !seen.contains("mdat")) return "nomoov";
  return "";
}

std::string detail::checkJPEG(platform::File& f, int64_t size) {
  int64_t want = size < 65536 ? size : 65536;
  std::vector<char> tail(static_cast<size_t>(want));
  if (!readAt(f, size - want, tail.data(), tail.size())) return "";
  size_t end = tail.size();
  // Zero padding after the end marker is accepted: a tail of FF D9 00 00 shrinks by two and
  // passes.
  while (end > 0 && tail[end - 1] == 0)
    end--;
  if (end < 2 || static_cast<unsigned char>(tail[end - 2]) != 0xFF ||
      static_cast<unsigned char>(tail[end - 1]) != 0xD9) {
    return "cut";
  }
  return "";
}

// Starts after the 8-byte signature and steps from chunk to chunk until IEND. A chunk takes its
// data length plus 12 for length, type and checksum: a first chunk with 13 data bytes moves the
// offset from 8 to 33. The checksums are not compared.
std::string detail::checkPNG(platform::File& f, int64_t size) {
  int64_t offset = 8;
  while (offset + 12 <= size) {
    char head[8];
    if (!readAt(f, offset, head, 8)) return "";
    int64_t length = static_cast<int64_t>(bigEndian(head, 4));
    if (offset + length + 12 > size) return "cut";
    if (std::memcmp(head + 4, "IEND", 4) == 0) return "";
    offset += length + 12;
  }
  return "cut";
}

}  // namespace cvn::folder
