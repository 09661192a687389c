// SPDX-License-Identifier: LicenseRef-proprietary
#include "cli/flags.h"

#include "cli/duration.h"
#include "platform/platform.h"

namespace cvn::cli {
using namespace detail;
namespace {

// Splits the command line into flags and plain words. parse walks the words once, looks each up in
// kFlags, fetches a value where the row asks for one and stores the result in opts. It stops at
// the first error but returns what it has read, so a --json given before the bad word still shapes
// how the error is printed.
enum class Flag { help, json, fast, version, toPhone, toComputer, phone, to, wait };

struct FlagDef {
  std::string_view name;
  Flag flag;
  bool takesValue;
};

constexpr FlagDef kFlags[] = {
    {"-h", Flag::help, false},
    {"--help", Flag::help, false},
    {"--json", Flag::json, false},
    {"--fast", Flag::fast, false},
    {"--version", Flag::version, false},
    {"--to-phone", Flag::toPhone, false},
    {"--to-computer", Flag::toComputer, false},
    {"--phone", Flag::phone, true},
    {"--in", Flag::to, true},
    {"--to", Flag::to, true},
    {"--wait", Flag::wait, true},
};

const FlagDef* find(std::string_view name) {
  for (const auto& def : kFlags) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

}  // namespace

parsed detail::parse(const std::vector<std::string>& words) {
  parsed out;
  opts& o = out.o;
  // Set first, so that a --phone flag overrides the environment.
  o.phone = platform::Getenv("CVN_PHONE").value_or("");
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& word = words[i];
    if (word == "--") {
      o.args.insert(o.args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    // Cuts at the first equals sign only: --to=a=b gives the value a=b. Without one, npos makes
    // substr return the whole word.
    auto eq = word.find('=');
    std::string name = word.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = word.substr(eq + 1);
    const FlagDef* def = find(name);
    if (def == nullptr) {
      // A single dash is let through, so -x becomes a plain word.
      if (word.starts_with("--")) {
        out.err = Error("unknown flag " + word);
        return out;
      }
      o.args.push_back(word);
      continue;
    }
    if (def->takesValue && !value) {
      if (i + 1 >= words.size()) {
        out.err = Error(name + " needs a value");
        return out;
      }
      // The next word is taken as it is, even when it looks like a flag: --to --json stores --json
      // as the folder.
      value = words[++i];
    }
    switch (def->flag) {
      case Flag::help:
        o.help = true;
        break;
      case Flag::json:
        o.json = true;
        break;
      case Flag::fast:
        o.fast = true;
        break;
      case Flag::version:
        o.version = true;
        break;
      case Flag::toPhone:
        o.toPhone = true;
        break;
      case Flag::toComputer:
        o.toComputer = true;
        break;
      case Flag::phone:
        o.phone = *value;
        break;
      case Flag::to:
        o.to = *value;
        break;
      case Flag::wait: {
        auto d = ParseDuration(*value);
        if (!d) {
          out.err = std::move(d).error();
          return out;
        }
        o.wait = *d;
        break;
      }
    }
  }
  return out;
}

}  // namespace cvn::cli
