/*
 * Checks RunBinary against real child processes, mostly small /bin/sh scripts whose streams and
 * exit status are known exactly. No in-process runner is registered here, so each call goes
 * through fork and exec.
 */
#include "support/run_binary.h"

#include <gtest/gtest.h>

namespace {

using support::RunBinary;

TEST(RunBinary, CapturesBothStreamsAndTheStatus) {
  const auto r = RunBinary("/bin/sh", {"-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.signaled);
}

// Each line is 40 characters and a line feed, so each stream carries 2000 * 41 = 82000 bytes, more
// than the usual 64 KiB a Linux pipe holds.
TEST(RunBinary, LargeOutputOnBothStreamsDoesNotStall) {
  const auto r = RunBinary("/bin/sh", {"-c",
                                       "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                                       "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done"});
  EXPECT_EQ(r.out.size(), 2000u * 41);
  EXPECT_EQ(r.err.size(), 2000u * 41);
  EXPECT_EQ(r.status, 0);
}

TEST(RunBinary, EnvironmentInputAndDirectory) {
  support::RunOptions o;
  o.env = std::map<std::string, std::string>{{"GREETING", "hello"}};
  o.in = "typed";
  o.cwd = "/";
  // HOME falls back to "none" only if the given map replaced the environment, and cat returns only
  // once its input is closed.
  const auto r = RunBinary("/bin/sh", {"-c", "echo \"$GREETING ${HOME:-none} $(pwd)\"; cat"}, o);
  EXPECT_EQ(r.out, "hello none /\ntyped");
  EXPECT_EQ(r.status, 0);
}

TEST(RunBinary, ArgumentsArePassedVerbatim) {
  // The "sh" after the script becomes $0, so "$@" starts at the empty argument.
  const auto r = RunBinary("/bin/sh", {"-c", "printf '[%s]' \"$@\"", "sh", "", "a b", "--x", "\xC3\xA9"});
  EXPECT_EQ(r.out, "[][a b][--x][\xC3\xA9]");
}

TEST(RunBinary, SignalsAndMissingPrograms) {
  const auto killed = RunBinary("/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_TRUE(killed.signaled);
  EXPECT_EQ(killed.status, 128 + 15);
  const auto missing = RunBinary("/nonexistent/program", {});
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "exec: No such file or directory");
}

}  // namespace
