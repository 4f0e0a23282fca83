#include "cmd/command_fixture.h"

#include "support/run_binary.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace cmdtest {

Outcome runVerifier(const std::vector<std::string>& args) {
  const support::RunResult r = support::RunBinary(VELMO_BINARY, args);
  return Outcome{r.out, r.err, r.status};
}

Scratch::Scratch() {
  std::string templ = (std::filesystem::temp_directory_path() / "velmo-cmd-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = templ;
}

Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Scratch::write(const std::string& name, const std::string& bytes) const {
  const std::string p = path(name);
  std::ofstream f(p, std::ios::binary);
  f << bytes;
  return p;
}

}  // namespace cmdtest
