// A shared library opened with dlopen and its functions looked up by name,
// for the libraries the program loads only when a run needs them (libcurl,
// libzip). The library stays loaded for the rest of the process.
//
//   platform::Result<platform::DynamicLibrary> lib = platform::DynamicLibrary::Open("libzip.so.4", "the archive
//   library"); lib->Bind(api.open, "zip_open"); if (!lib->missing().empty()) ...   // the first name it lacks
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/error.h"

namespace platform {

class DynamicLibrary {
 public:
  // Errors: "cannot load <what>: <the loader's reason>".
  static Result<DynamicLibrary> Open(const char* soname, std::string_view what);

  // Sets `fn` to the function `name`, or to null and remembers the first
  // name that is missing.
  template <class Fn>
  void Bind(Fn& fn, const char* name) {
    void* symbol = find(name);
    fn = reinterpret_cast<std::remove_reference_t<Fn>>(symbol);
  }
  const std::string& missing() const { return missing_; }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* find(const char* name);
  void* handle_;
  std::string missing_;
};

}  // namespace platform
