/*
 * Builds per-process file names and scratch folders under the system's temporary folder; a Scratch
 * owns its folder from construction to destruction.
 */
#include "support/temp_path.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace support {

std::filesystem::path TempPath(std::string_view name) {
  return std::filesystem::temp_directory_path() / ("velmo-" + std::to_string(::getpid()) + "-" + std::string(name));
}

Scratch::Scratch() {
  // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
  // real name.
  std::string templ = (std::filesystem::temp_directory_path() / "velmo-scratch-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = templ;
}

Scratch::~Scratch() {
  std::error_code ec;  // best effort: a folder left behind fails no test
  std::filesystem::remove_all(dir_, ec);
}

std::string Scratch::write(const std::string& name, const std::string& bytes) const {
  const std::string p = path(name);
  std::ofstream f(p, std::ios::binary);
  f << bytes;
  // A failed open also ends up here, since writing to an unopened stream leaves it failed.
  if (!f) throw std::runtime_error("cannot write " + p);
  return p;
}

}  // namespace support
