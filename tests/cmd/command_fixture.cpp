#include "cmd/command_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace cmdtest {

const char* const kUsage =
    "usage: velmo-verify <media> <envelope.p7s> --roots root.pem [--at RFC3339] [--ncanode URL]\n"
    "       velmo-verify revocations <file.p7s> --ca root.pem [--at RFC3339]\n"
    "       velmo-verify anchor <file.p7s> --ca root.pem [--at RFC3339]\n"
    "       velmo-verify ledger --day YYYY-MM-DD --ots FILE.ots --inputs FILE.json [--btc-header-url URL]\n"
    "       velmo-verify inclusion --proof FILE.json --approval NUMBER\n"
    "       velmo-verify seal FILE.json --ca root.pem [--at RFC3339] [--batch-proof FILE.json]\n"
    "       velmo-verify evidence PACK.zip --ca root.pem [--at RFC3339]\n";

Outcome runVerifier(const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  std::vector<std::string> all = {VELMO_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, VELMO_BINARY, &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);

  Outcome r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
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
