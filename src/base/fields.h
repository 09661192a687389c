// SPDX-License-Identifier: LicenseRef-proprietary
// A record's fields listed once. The list reads the record, writes it and,
// for a signed message, gives its lines, so a key, its order and whether it
// is left out are said in one place. A record lists its fields, in key order,
// in a static Fields that hands each to a visitor with its key and flags:
//
//   template <typename Self, typename Visit>
//   static void Fields(Self& self, Visit&& visit) {
//     visit("name", self.Name, json::kAlways);
//     visit("size", self.Size, json::kOmitEmpty);
//   }
//
// Self is the record, const or not, so one list serves reading and writing;
// a derived record lists its base's fields first by calling the base's Fields.
// A namespace whose records list their fields says
// `using json::to_json; using json::from_json;` so that the JSON library finds
// the readers and writers below.
#pragma once

#include <optional>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace cvn::json {

// How a field is read and written, known when the code is compiled so that
// each field's code is only what its flags ask for. Flags combine with |.
template <unsigned Bits>
struct Flags {
  static constexpr unsigned kBits = Bits;
  template <unsigned Other>
  constexpr Flags<Bits | Other> operator|(Flags<Other> /*other*/) const {
    return {};
  }
  template <unsigned Other>
  static constexpr bool Has(Flags<Other> /*other*/) {
    return (Bits & Other) == Other;
  }
};

inline constexpr Flags<0> kAlways{};
// Written only when it holds something: a text or list not empty, a number
// not 0, true. An optional record is written only when present either way.
inline constexpr Flags<1u << 0> kOmitEmpty{};
// An optional record that is absent is written as null.
inline constexpr Flags<1u << 1> kNullWhenAbsent{};
// An absent key or null reads as empty rather than leaving the field as it is.
inline constexpr Flags<1u << 2> kEmptyWhenAbsent{};
// One of the record's lines (what a proof covers), in list order.
inline constexpr Flags<1u << 3> kLine{};

namespace fields {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// A visitor that does nothing, for telling whether a type lists its fields.
struct AnyField {
  template <typename F, unsigned Bits>
  void operator()(const char* /*key*/, F& /*field*/, Flags<Bits> /*flags*/) const {}
};

template <typename T, unsigned Bits>
void put(Json& j, const char* key, const T& value, Flags<Bits> flags) {
  if constexpr (IsOptional<T>::value) {
    if (value) {
      j[key] = *value;
    } else if constexpr (flags.Has(kNullWhenAbsent)) {
      j[key] = nullptr;
    }
  } else if constexpr (IsVector<T>::value) {
    if (!flags.Has(kOmitEmpty) || !value.empty()) j[key] = Array(value);
  } else if constexpr (flags.Has(kOmitEmpty)) {
    PutSome(j, key, value);
  } else {
    Put(j, key, value);
  }
}

template <typename T, unsigned Bits>
void get(const Json& j, const char* key, T& field, Flags<Bits> flags) {
  if constexpr (flags.Has(kEmptyWhenAbsent)) field = T{};
  if constexpr (IsOptional<T>::value) {
    // A present record replaces the field whole; null or absent leaves it.
    if (auto it = j.find(key); it != j.end() && !it->is_null()) {
      field = it->template get<typename T::value_type>();
    }
  } else {
    Get(j, key, field);
  }
}

}  // namespace fields

// A record that lists its fields.
template <typename T>
concept Listed = requires(T& record) {
  T::Fields(record, fields::AnyField{});
};

// A list of such records.
template <typename T>
concept ListOfRecords = fields::IsVector<T>::value && Listed<typename T::value_type>;

template <Listed T>
void WriteFields(Json& j, const T& record) {
  j = Json::object();
  T::Fields(record, [&j](const char* key, const auto& field, auto flags) {
    fields::put(j, key, field, flags);
  });
}

// Absent keys and null leave a field as it is (see kEmptyWhenAbsent); a
// value of the wrong type throws, which Decode turns into an error.
template <Listed T>
void ReadFields(const Json& j, T& record) {
  T::Fields(record,
            [&j](const char* key, auto& field, auto flags) { fields::get(j, key, field, flags); });
}

// What the JSON library calls for a listed record.
template <Listed T>
void to_json(Json& j, const T& record) {
  WriteFields(j, record);
}
template <Listed T>
void from_json(const Json& j, T& record) {
  ReadFields(j, record);
}

}  // namespace cvn::json
