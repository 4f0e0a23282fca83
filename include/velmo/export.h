// VELMO_API marks the names libvelmo-verify exports; everything else in the
// shared library is hidden. Built into the library, it exports; seen by a
// program that uses the library, it imports (nothing to do on ELF).
#pragma once

#if defined(VELMO_VERIFY_BUILDING)
#define VELMO_API __attribute__((visibility("default")))
#else
#define VELMO_API
#endif
