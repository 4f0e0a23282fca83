#include "json/file.h"

#include "platform/files.h"

namespace json {

platform::Result<TextFile> TextFile::Open(const std::string& path) {
  TextFile f;
  VV_ASSIGN_OR_RETURN(f.bytes_, platform::ReadFile(path));
  return f;
}

}  // namespace json
