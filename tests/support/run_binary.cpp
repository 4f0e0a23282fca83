/*
 * Runs a program as a child on three pipes, feeding its input and collecting both outputs in one
 * poll loop, then turns the wait status into a RunResult. A call with default options for the
 * program registered through SetInProcessRunner goes to that runner instead, and no child is made.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {

const char* const kUsage =
    "usage: velmo-verify <media> <envelope.p7s> --roots root.pem [--at RFC3339] [--ncanode URL]\n"
    "       velmo-verify revocations <file.p7s> --ca root.pem [--at RFC3339]\n"
    "       velmo-verify anchor <file.p7s> --ca root.pem [--at RFC3339]\n"
    "       velmo-verify ledger --day YYYY-MM-DD --ots FILE.ots --inputs FILE.json [--btc-header-url URL]\n"
    "       velmo-verify inclusion --proof FILE.json --approval NUMBER\n"
    "       velmo-verify seal FILE.json --ca root.pem [--at RFC3339] [--batch-proof FILE.json]\n"
    "       velmo-verify evidence PACK.zip --ca root.pem [--at RFC3339]\n";

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2 puts on
  // 0, 1 and 2 lack the flag and stay open. Otherwise the program would hold the write end of its
  // own input and never see it end.
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close(0);
    close(1);
  }
};

struct InProcess {
  std::string program;
  InProcessRunner runner;
};

InProcess& inProcess() {
  static InProcess registered;
  return registered;
}

}  // namespace

// There is one slot for the whole process: a second call replaces the first, and an empty runner
// sends calls back to a real child.
void SetInProcessRunner(const std::string& program, InProcessRunner runner) {
  inProcess() = InProcess{program, std::move(runner)};
}

RunResult RunBinary(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  if (const InProcess& p = inProcess();
      p.runner && program == p.program && !options.env && options.cwd.empty() && options.in.empty())
    return p.runner(args);
  RunResult result;
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    result.status = 127;
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  // Everything the child needs is prepared before fork.
  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argStore is complete, since a growing vector moves its strings
  // and would leave them dangling.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& [k, v] : *options.env) envStore.push_back(k + "=" + v);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.status = 127;
    result.err = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    ::dup2(in.fd[0], 0);
    ::dup2(out.fd[1], 1);
    ::dup2(err.fd[1], 2);
    // The folder changes before exec, so a relative program path is looked up from cwd.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.env) {
      ::execve(program.c_str(), argv.data(), envp.data());
    } else {
      ::execv(program.c_str(), argv.data());
    }
    const char* reason = std::strerror(errno);
    (void)!::write(2, "exec: ", 6);
    (void)!::write(2, reason, std::strlen(reason));
    // _exit skips the exit handlers and the unflushed stdio buffers the child copied from the
    // test, which exit would run and print a second time.
    _exit(127);
  }

  // The parent drops its copies of the child's ends: while it held a write end itself, read would
  // never return 0 and the loop below would not finish.
  in.close(0);
  out.close(1);
  err.close(1);

  // Feed standard input and drain both outputs together.
  std::size_t written = 0;
  if (options.in.empty()) in.close(1);
  // A program that exits without reading its input must not kill the test.
  if (!options.in.empty()) ::signal(SIGPIPE, SIG_IGN);
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    int which[3];
    if (out.fd[0] >= 0) {
      fds[n] = {out.fd[0], POLLIN, 0};
      which[n++] = 1;
    }
    if (err.fd[0] >= 0) {
      fds[n] = {err.fd[0], POLLIN, 0};
      which[n++] = 2;
    }
    if (in.fd[1] >= 0) {
      fds[n] = {in.fd[1], POLLOUT, 0};
      which[n++] = 0;
    }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (which[i] == 0) {
        const ssize_t w = ::write(in.fd[1], options.in.data() + written, options.in.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Closing the pipe is what gives the program end of file. A write error, as when the
        // program has already quit, ends the feeding but does not fail the run.
        if (w < 0 || written == options.in.size()) in.close(1);
        continue;
      }
      Pipe& p = which[i] == 1 ? out : err;
      std::string& sink = which[i] == 1 ? result.out : result.err;
      const ssize_t r = ::read(p.fd[0], buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        p.close(0);
      }
    }
  }

  int wstatus = 0;
  // Waiting comes after draining, because a program blocked on a full pipe would never exit.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signaled = true;
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

}  // namespace support
