#include "platform/files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A large file is read in slices on every core: every byte lands in its
// place, whatever the slice boundaries, and the tail past the last whole
// slice too.
TEST(ReadFile, LargeFileReadWhole) {
  const fs::path path = fs::temp_directory_path() / ("velmo-read-" + std::to_string(::getpid()));
  std::string bytes((std::size_t{37} << 20) + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out);
  }
  const platform::Result<std::string> read = platform::ReadFile(path.string());
  fs::remove(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(*read == bytes);

  const platform::Result<std::string> missing = platform::ReadFile(path.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + path.string() + ": no such file or directory");
}

}  // namespace
