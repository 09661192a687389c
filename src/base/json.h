// SPDX-License-Identifier: LicenseRef-proprietary
// One place for our JSON conventions. Records write themselves in declared
// key order (ordered_json); map-shaped documents (Map) print their own keys
// sorted and keep the order of what they hold, so a record inside a map still
// prints its fields in declared order.
// "<", ">" and "&" are written as \u003c, \u003e, \u0026 everywhere, and
// invalid UTF-8 is written as U+FFFD rather than ending the program.
#pragma once

#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cvn::json {

using Json = nlohmann::ordered_json;  // records: keys in declared order

// A map-shaped document: its keys print sorted, its values as they are. Built
// like a JSON object: Map{{"event", "sent"}, {"bytes", n}}, m["result"] = record.
class Map {
 public:
  using Entries = std::map<std::string, Json, std::less<>>;

  Map() = default;
  Map(std::initializer_list<Entries::value_type> entries) : entries_(entries) {}
  // The keys of a JSON object, each with its value; empty for anything else.
  static Map Of(const Json& object);

  Json& operator[](std::string_view key);
  // The value under key; null when there is none.
  const Json& operator[](std::string_view key) const;
  bool Contains(std::string_view key) const { return entries_.contains(key); }
  // The text under key, or fallback when the key holds no text.
  std::string Value(std::string_view key, std::string_view fallback) const;
  const Entries& Items() const { return entries_; }

 private:
  Entries entries_;
};
// The map as a JSON object whose keys come in sorted order.
void to_json(Json& j, const Map& m);

// Stored files: two-space indent and a final line end.
std::string Stored(const Json& value);
// Console documents and log lines: one compact line, no line end.
std::string Line(const Json& value);
std::string Line(const Map& value);

// Parses one JSON document. Broken JSON, trailing data and invalid UTF-8 give
// an error with the parser's reason.
Result<Json> Parse(std::string_view text);

// Parses text into a record through its from_json. Wrong value types give an
// error instead of an exception.
template <typename T>
Status Decode(std::string_view text, T& into);

// Reading helpers for from_json: an absent key or null leaves the field as it
// is; a value of the wrong type throws, which Decode turns into an error.
// A number with a fraction or an exponent for a whole-number field must fit
// the field: converting one that does not is undefined behaviour.
// Take is the same for a value met on its own (a streaming reader's).
template <typename T>
void Take(const Json& value, const char* key, T& field) {
  if (value.is_null()) return;
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (value.is_number_float()) {
      const long double v = value.template get<double>();
      const long double lo = std::numeric_limits<T>::min();
      const long double hi = static_cast<long double>(std::numeric_limits<T>::max()) + 1;
      if (!(v >= lo && v < hi)) {
        throw std::out_of_range(std::string("number out of range for key \"") + key + "\"");
      }
    }
  }
  value.get_to(field);
}
template <typename T>
void Get(const Json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it == j.end()) return;
  Take(*it, key, field);
}

// Writing helpers for to_json: Put always writes; PutSome leaves the key out
// for an empty text, zero, false or an empty list.
template <typename T>
void Put(Json& j, const char* key, const T& value) {
  j[key] = value;
}
template <typename T>
void PutSome(Json& j, const char* key, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (value) j[key] = value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (value != 0) j[key] = value;
  } else {
    if (!value.empty()) j[key] = value;
  }
}

// A list written as [] when empty (never null).
template <typename List>
Json Array(const List& items) {
  Json out = Json::array();
  for (const auto& item : items)
    out.push_back(item);
  return out;
}

// The error text of a JSON exception without the library's bracketed prefix.
std::string Reason(const std::exception& e);

template <typename T>
Status Decode(std::string_view text, T& into) {
  auto parsed = Parse(text);
  if (!parsed) return Fail(std::move(parsed).error());
  try {
    from_json(*parsed, into);
  } catch (const std::exception& e) {
    return Fail(Reason(e));
  }
  return {};
}

}  // namespace cvn::json
