/*
 * Opens a shared library and looks up its functions, remembering the first name not found.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

Result<DynamicLibrary> DynamicLibrary::Open(const char* soname, std::string_view what) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read right after the failed dlopen, before another dl call can replace the message.
    const char* why = dlerror();
    return Failf("cannot load {}: {}", what, why != nullptr ? why : soname);
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::find(const char* name) {
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr && missing_.empty()) missing_ = name;
  return symbol;
}

}  // namespace platform
