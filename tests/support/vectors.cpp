/*
 * Finds test vectors under the compiled-in VELMO_VECTORS_DIR and reads them whole.
 */
#include "support/vectors.h"

#include <gtest/gtest.h>

#include "platform/files.h"

namespace support {

std::filesystem::path VectorPath(const std::filesystem::path& relative) {
  return std::filesystem::path(VELMO_VECTORS_DIR) / relative;
}

std::string ReadVector(const std::filesystem::path& relative) {
  const std::filesystem::path path = VectorPath(relative);
  platform::Result<std::string> bytes = platform::ReadFile(path.string());
  if (!bytes) {
    // ADD_FAILURE does not stop the test, so the caller carries on with the empty text.
    ADD_FAILURE() << "test vector " << path << ": " << bytes.error().message();
    return {};
  }
  return std::move(*bytes);
}

}  // namespace support
