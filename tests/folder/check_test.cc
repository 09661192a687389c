// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/check.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace cvn::folder {
using namespace cvn::folder::detail;
namespace {

// Builds small media files by hand and checks the verdict of checkFile: empty for nothing wrong,
// "cut" for a file that ends too early, "nomoov" for an MP4 without a needed box. The helpers box
// and chunk write the length-prefixed parts of MP4 and PNG, which the cases join, shorten or leave
// out. Each case overwrites the same file.
std::string box(const std::string& type, const std::string& body) {
  // The size is big-endian and counts its own 8-byte head: a body of "isom" gives 12.
  uint32_t n = static_cast<uint32_t>(body.size() + 8);
  std::string head = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 8), static_cast<char>(n)};
  return head + type + body;
}

std::string chunk(const std::string& type, const std::string& body) {
  // Unlike a box, a PNG chunk gives the length of its body alone. The closing "crc!" only fills
  // the four checksum bytes, so a whole file passes here without a matching checksum.
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string head = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 8), static_cast<char>(n)};
  return head + type + body + "crc!";
}

TEST(CheckFile, TellsCutAndIncompleteMediaFromGood) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  // Literals with zero bytes carry a length, or they would end at the first zero. In "mp4 box past
  // end" the last box claims 12 bytes and has 9; a box size of 0 means that it runs to the end of
  // the file.
  struct {
    const char* what;
    std::string content;
    std::string want;
  } cases[] = {
      {"empty", "", "cut"},
      {"one byte", "x", ""},
      {"jpeg with end", "\xff\xd8 body \xff\xd9", ""},
      {"jpeg with zeros after end", std::string("\xff\xd8 body \xff\xd9") + std::string(50, '\0'),
       ""},
      {"jpeg cut", "\xff\xd8 body", "cut"},
      {"jpeg start only", "\xff\xd8", "cut"},
      {"mp4 whole", box("ftyp", "isom0000") + box("moov", "m") + box("mdat", "data"), ""},
      {"mp4 without moov", box("ftyp", "isom0000") + box("mdat", "data"), "nomoov"},
      {"mp4 without mdat", box("ftyp", "mp42") + box("moov", "m"), "nomoov"},
      {"mp4 box past end", box("ftyp", "isom") + box("mdat", "data").substr(0, 9), "cut"},
      {"mp4 tail under 8", box("ftyp", "isom") + box("moov", "") + box("mdat", "") + "abc", "cut"},
      {"mp4 box size under 8", box("ftyp", "isom") + std::string("\0\0\0\4moov", 8), "cut"},
      {"mp4 box to the end",
       box("ftyp", "isom") + box("moov", "") + std::string("\0\0\0\0mdat..", 10), ""},
      {"heic without moov", box("ftyp", "heic") + box("meta", "x"), ""},
      {"avif without moov", box("ftyp", "avif") + box("mdat", "x"), ""},
      {"ftyp head only",
       std::string("\0\0\0\x10"
                   "ftyp",
                   8),
       "cut"},
      {"png whole", png + chunk("IHDR", "0123456789abc") + chunk("IEND", ""), ""},
      {"png without IEND", png + chunk("IHDR", "0123456789abc"), "cut"},
      {"png chunk past end", png + chunk("IDAT", "0123456789").substr(0, 15), "cut"},
      {"text", "hello world", ""},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    std::string p = dir.Write("f", c.content);
    EXPECT_EQ(checkFile(p, static_cast<int64_t>(c.content.size())), c.want) << c.what;
  }
  EXPECT_EQ(checkFile(dir / "missing", 10), "");  // the reading reports unreadable files
}

}  // namespace
}  // namespace cvn::folder
