#include "base/json.h"

namespace cvn::json {
namespace {

// Go's encoder escapes these so a document can sit inside HTML safely; the
// phone side and the page read the same bytes either way.
std::string EscapeHTML(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;

}  // namespace

std::string Stored(const Json& value) {
  return EscapeHTML(value.dump(2, ' ', false, kReplace)) + "\n";
}

std::string Line(const Json& value) {
  return EscapeHTML(value.dump(-1, ' ', false, kReplace));
}
std::string Line(const Sorted& value) {
  return EscapeHTML(value.dump(-1, ' ', false, kReplace));
}

std::string Reason(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return Fail(Reason(e));
  }
}

}  // namespace cvn::json
