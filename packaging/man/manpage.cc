// SPDX-License-Identifier: LicenseRef-proprietary
// Builds a manual page from a template and a program's usage text, so that
// the page lists exactly what the program's --help lists.
//
//   manpage <template> <out> <version> <date> [<usage file>]
//
// Template lines that begin with "@@" are directives:
//   @@usage              the usage text, verbatim
//   @@commands           every command line of the usage, in its groups, each
//                        followed by the description the template gives it
//   @@options            the flag lines of the usage, then the other options
//                        the template describes
//   @@paragraph <words>  the usage paragraph that begins with <words>
//   @@describe <key>     starts the description of a command ("folder set")
//                        or of options ("--in, --to"); "@@end" ends it
// and @VERSION@, @DATE@ and @SUMMARY@ (the usage's first line after its
// "name: ") are replaced everywhere. Every command and flag that the usage
// names must be described, every description must belong to one of them and
// every paragraph must be placed: a usage that gains a command fails the build
// until its page says what the command does.
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct item {
  std::string head;  // "cvn folder set <path>" or "--json"
  std::string text;  // what the usage says of it
};

struct group {
  std::string title;  // empty for the lines before the first heading
  std::vector<item> commands;
};

struct usage {
  std::string text;
  std::string program;  // "cvn", from "cvn: ..." on the first line
  std::string summary;
  std::vector<group> groups{group{}};
  std::vector<item> flags;
  std::vector<std::string> paragraphs;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Splits "head   text" at its first run of two spaces.
item splitItem(const std::string& line) {
  std::string body = trim(line);
  size_t gap = body.find("  ");
  if (gap == std::string::npos) return {body, ""};
  return {body.substr(0, gap), trim(body.substr(gap))};
}

bool fail(const std::string& text) {
  std::fprintf(stderr, "manpage: %s\n", text.c_str());
  return false;
}

bool parseUsage(const std::string& text, usage& u) {
  u.text = text;
  auto all = lines(text);
  if (all.empty() || all[0].find(": ") == std::string::npos)
    return fail("the usage does not begin with \"name: summary\"");
  u.program = all[0].substr(0, all[0].find(": "));
  u.summary = all[0].substr(all[0].find(": ") + 2);
  item* last = nullptr;  // the item that an indented line continues
  bool open = false;     // a paragraph goes on at the next line
  for (size_t i = 1; i < all.size(); i++) {
    const std::string& line = all[i];
    if (trim(line).empty()) {
      last = nullptr;
      open = false;
    } else if (line.starts_with("  " + u.program + " ")) {
      u.groups.back().commands.push_back(splitItem(line));
      last = &u.groups.back().commands.back();
    } else if (line.starts_with("  -")) {
      u.flags.push_back(splitItem(line));
      last = &u.flags.back();
    } else if (line.starts_with("   ") && last != nullptr) {
      last->text += " " + trim(line);
    } else if (line[0] != ' ' && line.ends_with(":")) {
      u.groups.push_back(group{line.substr(0, line.size() - 1), {}});
      last = nullptr;
    } else if (line[0] != ' ') {
      if (open) {
        u.paragraphs.back() += " " + line;
      } else {
        u.paragraphs.push_back(line);
      }
      open = !line.ends_with(".");
      last = nullptr;
    } else {
      return fail("usage line " + std::to_string(i + 1) + " is of no known kind: " + line);
    }
  }
  return true;
}

// The words that name a command: "folder set" of "cvn folder set <path>".
std::string commandKey(const usage& u, const std::string& head) {
  std::istringstream in(head.substr(u.program.size()));
  std::string key;
  for (std::string word; in >> word;) {
    if (word[0] == '<' || word[0] == '[' || word[0] == '-') break;
    key += (key.empty() ? "" : " ") + word;
  }
  return key;
}

// "--in, --to <folder>" names two options.
std::vector<std::string> optionNames(const std::string& key) {
  std::vector<std::string> out;
  std::istringstream in(key);
  for (std::string part; std::getline(in, part, ',');) {
    std::string name = trim(part);
    out.push_back(name.substr(0, name.find(' ')));
  }
  return out;
}

std::string escape(const std::string& text) {
  std::string out = text.starts_with(".") || text.starts_with("'") ? "\\&" : "";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Bold, with the <placeholders> in italics.
std::string synopsis(const std::string& head) {
  std::string out = "\\fB";
  for (char c : escape(head)) {
    if (c == '<') {
      out += "\\fI<";
    } else if (c == '>') {
      out += ">\\fB";
    } else {
      out += c;
    }
  }
  return out + "\\fR";
}

struct page {
  std::string out;
  std::map<std::string, std::string> described;  // key: its roff lines
  std::vector<std::string> describedOrder;
  std::set<std::string> used;  // the descriptions placed
};

void emitItem(page& p, const item& it, const std::string& key) {
  p.out += ".TP\n" + synopsis(it.head) + "\n";
  if (!it.text.empty()) p.out += escape(it.text) + "\n";
  if (auto d = p.described.find(key); d != p.described.end()) {
    if (!it.text.empty() && !d->second.empty()) p.out += ".br\n";
    p.out += d->second;
    p.used.insert(key);
  }
}

bool emitCommands(page& p, const usage& u) {
  for (const auto& g : u.groups) {
    if (!g.title.empty()) p.out += ".SS \"" + escape(g.title) + "\"\n";
    for (const auto& c : g.commands) {
      std::string key = commandKey(u, c.head);
      if (!p.described.contains(key)) return fail("no @@describe of the command \"" + key + "\"");
      emitItem(p, c, key);
    }
  }
  return true;
}

bool emitOptions(page& p, const usage& u) {
  std::set<std::string> listed;
  for (const auto& f : u.flags) {
    emitItem(p, f, f.head);
    for (const auto& name : optionNames(f.head))
      listed.insert(name);
  }
  for (const auto& key : p.describedOrder) {
    if (!key.starts_with("-") || p.used.contains(key)) continue;
    p.out += ".TP\n" + synopsis(key) + "\n" + p.described[key];
    p.used.insert(key);
    for (const auto& name : optionNames(key))
      listed.insert(name);
  }
  // Every flag the usage mentions anywhere has its entry.
  std::regex flag("(^|[ \\[|(])(--?[a-z][a-z-]*)");
  for (std::sregex_iterator m(u.text.begin(), u.text.end(), flag), end; m != end; ++m) {
    if (!listed.contains((*m)[2])) return fail("no entry for the option " + (*m)[2].str());
  }
  return true;
}

bool emitParagraph(page& p, const usage& u, const std::string& words, std::set<size_t>& placed) {
  for (size_t i = 0; i < u.paragraphs.size(); i++) {
    if (u.paragraphs[i].starts_with(words)) {
      p.out += ".PP\n" + escape(u.paragraphs[i]) + "\n";
      placed.insert(i);
      return true;
    }
  }
  return fail("no usage paragraph begins with \"" + words + "\"");
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

bool build(const std::string& templ, const std::string& usageText, page& p) {
  auto all = lines(templ);
  // The descriptions first: a directive may come before the block it needs.
  std::vector<std::string> body;
  for (size_t i = 0; i < all.size(); i++) {
    if (!all[i].starts_with("@@describe ")) {
      body.push_back(all[i]);
      continue;
    }
    std::string key = trim(all[i].substr(11));
    std::string text;
    for (i++; i < all.size() && all[i] != "@@end"; i++)
      text += all[i] + "\n";
    if (i == all.size()) return fail("@@describe " + key + " has no @@end");
    if (p.described.contains(key)) return fail("@@describe " + key + " given twice");
    p.described[key] = text;
    p.describedOrder.push_back(key);
  }

  usage u;
  bool needsStructure = false;
  for (const auto& line : body)
    needsStructure = needsStructure || line == "@@commands" || line == "@@options" ||
                     line.starts_with("@@paragraph ") ||
                     line.find("@SUMMARY@") != std::string::npos;
  if (needsStructure && !parseUsage(usageText, u)) return false;

  std::set<size_t> placed;
  for (const auto& line : body) {
    if (line == "@@usage") {
      p.out += ".nf\n";
      for (const auto& l : lines(usageText))
        p.out += escape(l) + "\n";
      p.out += ".fi\n";
    } else if (line == "@@commands") {
      if (!emitCommands(p, u)) return false;
    } else if (line == "@@options") {
      if (!emitOptions(p, u)) return false;
    } else if (line.starts_with("@@paragraph ")) {
      if (!emitParagraph(p, u, line.substr(12), placed)) return false;
    } else if (line.starts_with("@@")) {
      return fail("unknown directive " + line);
    } else {
      p.out += replaceAll(line, "@SUMMARY@", escape(u.summary)) + "\n";
    }
  }
  for (const auto& key : p.describedOrder) {
    if (!p.used.contains(key)) return fail("@@describe " + key + " names nothing the usage lists");
  }
  if (needsStructure) {
    for (size_t i = 0; i < u.paragraphs.size(); i++) {
      if (!placed.contains(i))
        return fail("the usage paragraph \"" + u.paragraphs[i] + "\" is not placed");
    }
  }
  return true;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

int run(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: manpage <template> <out> <version> <date> [<usage file>]\n", stderr);
    return 2;
  }
  std::string templ, usageText;
  if (!readFile(argv[1], templ)) return 1;
  if (argc == 6 && !readFile(argv[5], usageText)) return 1;
  templ = replaceAll(replaceAll(templ, "@VERSION@", argv[3]), "@DATE@", argv[4]);
  page p;
  if (!build(templ, usageText, p)) {
    std::fprintf(stderr, "manpage: in %s\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << p.out;
  out.close();
  if (!out) {
    std::fprintf(stderr, "manpage: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace

// The standard library's regex and strings may throw; say what and stop.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "manpage: %s\n", e.what());
    return 1;
  }
}
