// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/local.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>

#include "base/path.h"
#include "base/try.h"
#include "folder/config.h"
#include "folder/tree.h"

namespace cvn::window {

namespace {
// Supplies what serving the Computer folder's files needs: the folder setting, a cleaned relative
// path, a capped Range header, and the opened file with its details and content type. LocalRel's
// result is what OpenLocal expects as rel.
constexpr int64_t kMaxRange = int64_t{8} << 20;  // 8 MiB

}  // namespace

std::optional<int64_t> ByteCount(std::string_view text) {
  int64_t n = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be used up, so "12x" is refused although from_chars reads 12 from it.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

std::function<std::string()> Local(const std::string& home) {
  // Holds its own copy of home, so the function can outlive the caller's string.
  return [home] {
    auto cfg = folder::LoadConfig(home);
    return cfg ? cfg->Folder : std::string();
  };
}

std::string CapRange(const std::string& range) {
  std::string_view r = range;
  if (!r.starts_with("bytes=") || r.find(',') != std::string_view::npos) return range;
  r.remove_prefix(6);
  size_t dash = r.find('-');
  if (dash == std::string_view::npos) return range;
  auto start = ByteCount(r.substr(0, dash));
  // A suffix range such as "bytes=-500" has no start and goes back unchanged.
  if (!start) return range;
  std::string_view rest = r.substr(dash + 1);
  // Both ends are inclusive, hence the minus one: "bytes=0-" becomes "bytes=0-8388607". A start
  // too near the 64-bit limit takes that limit instead of overflowing.
  int64_t last = *start > INT64_MAX - (kMaxRange - 1) ? INT64_MAX : *start + kMaxRange - 1;
  if (!rest.empty()) {
    auto end = ByteCount(rest);
    if (!end) return range;
    // A shorter request keeps its own end: "bytes=100-199" stays as it is.
    last = std::min(last, *end);
  }
  return "bytes=" + std::to_string(*start) + "-" + std::to_string(last);
}

std::optional<std::string> LocalRel(const std::string& path) {
  auto rel = folder::CleanRel(path);
  if (!rel || rel->empty()) return std::nullopt;
  return *rel;
}

Result<LocalFile> OpenLocal(const std::string& folder, const std::string& rel) {
  std::string dir = path::Dir(rel);
  // A file directly in the Computer folder has no sub-folder to open beneath it.
  if (dir == ".") dir.clear();
  auto root = TRY(platform::Beneath::Open(folder, dir));
  std::string name = path::Base(rel);
  auto file = TRY(root->OpenFile(name));
  // Asked of the open file rather than the path, so the details belong to the file being served.
  auto info = TRY(file->Stat());
  return LocalFile{std::move(file), info, ContentType(name)};
}

std::string ContentType(const std::string& name) {
  // Only the last extension counts, in any case: "a.b.JPG" is image/jpeg. A name ending in a dot
  // matches no type and gets the fallback.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},     {"png", "image/png"},
      {"gif", "image/gif"},      {"webp", "image/webp"},     {"bmp", "image/bmp"},
      {"heic", "image/heic"},    {"heif", "image/heif"},     {"tif", "image/tiff"},
      {"tiff", "image/tiff"},    {"mp4", "video/mp4"},       {"m4v", "video/mp4"},
      {"mov", "video/mp4"},      {"webm", "video/webm"},     {"mkv", "video/x-matroska"},
      {"3gp", "video/3gpp"},     {"avi", "video/x-msvideo"}, {"txt", "text/plain; charset=utf-8"},
      {"pdf", "application/pdf"}};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace cvn::window
