// Paths for the files tests write. Test processes run side by side, so every
// name under the shared temporary folder carries this process's id.
//
//   std::string zip = support::TempPath("pack.zip").string();  // .../velmo-<pid>-pack.zip
//   support::Scratch dir;                                       // a fresh folder of its own
//   dir.write("root.pem", pem);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// `name` under the temporary folder, prefixed "velmo-<pid>-". Nothing is
// created; the caller removes what it writes there when that matters.
std::filesystem::path TempPath(std::string_view name);

// A fresh folder, removed with everything in it when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes the bytes to `name` in the folder and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace support
