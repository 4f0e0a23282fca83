// The progress line of long checks. Under a pseudo-terminal a large evidence
// pack shows "N of TOTAL batch(es) checked" on standard error, redrawn in
// place, and erases it before the result; with standard error on a pipe the
// run writes exactly what it writes without a terminal, and a quick check
// shows no line at all.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/forge_pack.h"
#include "support/run_binary.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;

struct TerminalRun {
  std::string terminal;  // everything written to the terminal
  std::string err;       // standard error, when it was not the terminal
  int status = -1;
};

// Runs velmo-verify with standard output on a new pseudo-terminal in raw mode
// (bytes arrive as written, no line-feed translation), standard error on the
// same terminal or on a pipe, and the whole run on one core so that a large
// check takes long enough on any machine.
TerminalRun runOnTerminal(const std::vector<std::string>& args, bool errOnTerminal) {
  TerminalRun result;
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return result;
  }
  int errPipe[2] = {-1, -1};
  if (!errOnTerminal && pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::vector<std::string> argv{VELMO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        break;
      }
    }
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(errOnTerminal ? slave : errPipe[1], STDERR_FILENO);
    close(master);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  close(slave);
  if (!errOnTerminal) close(errPipe[1]);

  // The pipe is read after the terminal: the program writes nothing to
  // standard error here unless the test fails, far less than a pipe holds.
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.terminal.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has exited and the terminal has no writer
    }
  }
  close(master);
  if (!errOnTerminal) {
    ssize_t n;
    while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, static_cast<std::size_t>(n));
    close(errPipe[0]);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\033') out += "\\e";
    else out += c;
  }
  return out;
}

// One pack serves both runs: forging it costs more than checking it.
TEST(Progress, ALargePackShowsALineOnlyWhenStandardErrorIsATerminal) {
  const std::string pack = support::TempPath("progress-pack.zip").string();
  const std::string roots = support::TempPath("progress-roots.pem").string();
  forge::LargePack(10000, 10).Write(pack);
  forge::WriteFile(roots, forge::Pki().root.pem());
  const std::vector<std::string> args{"evidence", pack, "--ca", roots, "--at", forge::kPackAtText};

  // What the run writes when no terminal is involved.
  const support::RunResult plain = support::RunBinary(VELMO_BINARY, args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(plain.err, "");
  ASSERT_TRUE(plain.out.starts_with("10000 batch(es) verified, 100000 play(s) recounted, 1 seal(s) checked\n"))
      << plain.out;

  // Standard error on the terminal: one or more drawings of the line, each
  // from the start of the line, then the erasure, then exactly the bytes of
  // the plain run.
  const TerminalRun shown = runOnTerminal(args, true);
  EXPECT_EQ(shown.status, 0);
  const std::regex shape(R"(((\r\x1b\[K\d+ of 10000 batch\(es\) checked)+)\r\x1b\[K)");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(shown.terminal, m, shape, std::regex_constants::match_continuous))
      << escaped(shown.terminal);
  EXPECT_EQ(shown.terminal.substr(m.length(0)), plain.out) << escaped(shown.terminal);

  // Standard error on a pipe, standard output still on the terminal: nothing
  // is added anywhere.
  const TerminalRun hidden = runOnTerminal(args, false);
  EXPECT_EQ(hidden.status, 0);
  EXPECT_EQ(hidden.err, "");
  EXPECT_EQ(hidden.terminal, plain.out) << escaped(hidden.terminal);

  fs::remove(pack);
  fs::remove(roots);
}

TEST(Progress, AQuickCheckShowsNoLineOnATerminal) {
  const std::string samples = std::string(VELMO_SOURCE_DIR) + "/examples/samples/";
  const TerminalRun r = runOnTerminal(
      {"evidence", samples + "evidence-partial.zip", "--ca", samples + "demo-root.pem", "--at", "2025-03-10T12:00:00Z"},
      true);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.terminal,
            "2 batch(es) verified, 3 play(s) recounted, 1 seal(s) checked\n"
            "line 7  R-1  5 plays  5.000 units  0.13 KZT\n"
            "PARTIAL\n"
            "partial: batch 2 (device dev-1, sequence 11): contributions taken as declared, not recounted\n");
}

}  // namespace
