#include "evidence/pack_reader.h"

#include <algorithm>

#include <fmt/core.h>

namespace evidence {

PackReader::PackReader(const archive::ZipArchive& archive) : archive_(&archive) {
  const std::uint64_t n = archive.Count();
  for (std::uint64_t i = 0; i < n; ++i) {
    // An entry whose name libzip cannot give cannot be named by the manifest.
    if (std::optional<std::string> name = archive.Name(i)) index_[std::move(*name)] = i;
  }
}

bool PackReader::has(std::string_view name) const { return index_.contains(std::string(name)); }

platform::Result<std::string> PackReader::read(std::string_view name) const {
  const auto it = index_.find(std::string(name));
  if (it == index_.end()) return platform::Failf("{} is not in the pack", name);
  // One byte past the limit tells an oversized member from one of exactly the limit.
  VV_ASSIGN_OR_RETURN(std::string bytes,
                      archive_->ReadAtMost(it->second, static_cast<std::size_t>(kMaxMemberBytes) + 1));
  if (bytes.size() > static_cast<std::size_t>(kMaxMemberBytes))
    return platform::Failf("{} is larger than {} bytes", name, kMaxMemberBytes);
  return bytes;
}

std::uint64_t PackReader::declaredSize(std::string_view name) const {
  const auto it = index_.find(std::string(name));
  if (it == index_.end()) return 0;
  const std::uint64_t limit = static_cast<std::uint64_t>(kMaxMemberBytes) + 1;
  return std::min(archive_->DeclaredSize(it->second).value_or(0), limit);
}

}  // namespace evidence
