// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/json.h"

namespace cvn::json {
namespace {

// Go's encoder escapes these so a document can sit inside HTML safely; the
// phone side and the page read the same bytes either way.
std::string EscapeHTML(std::string text) {
  constexpr const char* kSpecial = "<>&";
  size_t at = text.find_first_of(kSpecial);
  if (at == std::string::npos) return text;  // the usual case: no copy
  std::string out;
  out.reserve(text.size() + 16);
  size_t from = 0;
  for (; at != std::string::npos; at = text.find_first_of(kSpecial, from)) {
    out.append(text, from, at - from);
    // In JSON these characters can occur only inside strings, keys included, so replacing them in
    // the finished text keeps it valid and it parses to the same value.
    out += text[at] == '<' ? "\\u003c" : text[at] == '>' ? "\\u003e" : "\\u0026";
    from = at + 1;
  }
  out.append(text, from);
  return out;
}

// Without this handler dump() throws on invalid UTF-8.
constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;

}  // namespace

std::string Stored(const Json& value) {
  return EscapeHTML(value.dump(2, ' ', false, kReplace)) + "\n";
}

std::string Line(const Json& value) {
  // An indent of -1 selects the library's compact form; 0 would still break lines.
  return EscapeHTML(value.dump(-1, ' ', false, kReplace));
}
std::string Line(const Map& value) {
  // The conversion runs to_json below, which fixes the key order.
  return Line(Json(value));
}

Map Map::Of(const Json& object) {
  Map out;
  if (!object.is_object()) return out;
  for (const auto& [key, value] : object.items())
    out.entries_.emplace(key, value);
  return out;
}

Json& Map::operator[](std::string_view key) {
  auto it = entries_.find(key);
  // Reading an absent key through this overload also inserts it, as null; the const overload
  // leaves the map alone.
  if (it == entries_.end()) it = entries_.emplace(std::string(key), nullptr).first;
  return it->second;
}

const Json& Map::operator[](std::string_view key) const {
  // Static, so the returned reference outlives the call.
  static const Json kNone;
  auto it = entries_.find(key);
  return it == entries_.end() ? kNone : it->second;
}

std::string Map::Value(std::string_view key, std::string_view fallback) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.is_string()) return std::string(fallback);
  return it->second.get<std::string>();
}

void to_json(Json& j, const Map& m) {
  j = Json::object();
  // The order comes from the std::map behind Items(); j keeps it because an ordered object
  // remembers insertion order.
  for (const auto& [key, value] : m.Items())
    j[key] = value;  // in sorted order, which the ordered object keeps
}

std::string Reason(const std::exception& e) {
  std::string_view what = e.what();
  // "[json.exception.type_error.302] type must be string" is cut after "] " and leaves "type must
  // be string". Other exceptions, such as the out_of_range thrown by Take, pass whole.
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

Result<Json> Parse(std::string_view text) {
  try {
    // The library reports bad input by throwing; the catch turns that into a Result, so callers
    // see no parse exception.
    return Json::parse(text);
  } catch (const std::exception& e) {
    return Fail(Reason(e));
  }
}

}  // namespace cvn::json
