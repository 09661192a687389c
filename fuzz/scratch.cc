#include "scratch.h"

#include <stdio.h>
#include <stdlib.h>

#include "platform/platform.h"

namespace cvn::fuzz {
namespace {

struct Folder {
  std::string path;
  Folder() {
    std::string templ = platform::Getenv("TMPDIR").value_or("/tmp") + "/cvn-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) Broken("mkdtemp " + templ + " failed");
    path = templ;
  }
  ~Folder() { (void)platform::RemoveAll(path); }
};

}  // namespace

const std::string& Scratch() {
  static Folder folder;
  return folder.path;
}

void Broken(const std::string& what) {
  fprintf(stderr, "property broken: %s\n", what.c_str());
  abort();
}

}  // namespace cvn::fuzz
