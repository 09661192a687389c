// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/iphone/framed.h"

#include "base/try.h"

namespace cvn::links::iphone::detail {

// Converts property lists to and from bytes and moves them over a conn as length-prefixed frames.
// sendFramed builds on plistXML; readFramed builds on readFull and parsePlist and hands the caller
// an owning handle.
std::string plistXML(plist_t p) {
  char* xml = nullptr;
  uint32_t n = 0;
  plist_to_xml(p, &xml, &n);
  std::string out(xml ? xml : "", n);
  plist_to_xml_free(xml);
  return out;
}

plistHandle parsePlist(std::string_view bytes) {
  plist_t p = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &p);
  return plistHandle(p);
}

Status readFull(conn& c, char* buf, size_t n) {
  size_t done = 0;
  // A read may bring fewer bytes than asked for, so the loop goes on for the rest; with n at 0 it
  // succeeds without reading.
  while (done < n) {
    auto got = TRY(c.Read(std::span<char>(buf + done, n - done)));
    if (got == 0) return Fail("the connection closed");
    done += got;
  }
  return {};
}

Status sendFramed(conn& c, plist_t p) {
  std::string xml = plistXML(p);
  // 300 bytes of XML get the prefix 00 00 01 2c.
  auto n = static_cast<uint32_t>(xml.size());
  // The length and the list in one write: one packet on the wire.
  std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
  frame += xml;
  return c.Write(frame);
}

Result<plistHandle> readFramed(conn& c, uint32_t limit) {
  unsigned char head[4];
  TRY(readFull(c, reinterpret_cast<char*>(head), 4));
  uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) |
               uint32_t{head[3]};
  // Checked before the allocation, so that a stated length cannot claim more memory than limit.
  if (n > limit) return Fail("answer too long");
  std::string body(n, '\0');
  TRY(readFull(c, body.data(), body.size()));
  plistHandle answer = parsePlist(body);
  if (!answer) return Fail("the answer is no property list");
  return answer;
}

}  // namespace cvn::links::iphone::detail
