#pragma once
// A library loaded when it is first needed rather than with the program: a sound or network
// library brings dozens of others, and the program, its page browser with it, comes up that much
// sooner without them. A user lists the functions it calls as an X-macro and gets them as members
// of a table, which is null when the library or one of its functions cannot be had; the caller
// then goes without, as without a device or a network. The build names the library by its
// SONAME (pennant_soname in the top CMakeLists.txt).
#include <dlfcn.h>

#define PENNANT_LIBRARY_MEMBER(f) decltype(&::f) f = nullptr;
#define PENNANT_LIBRARY_LOOKUP(f) \
    if (!(api.f = reinterpret_cast<decltype(&::f)>(::dlsym(library, #f)))) return nullptr;

// Defines `const Table* loader()`, loading `soname` and the functions on its first call.
#define PENNANT_LOADED_LIBRARY(Table, loader, soname, FUNCTIONS)                     \
    struct Table {                                                                  \
        FUNCTIONS(PENNANT_LIBRARY_MEMBER)                                           \
    };                                                                              \
    const Table* loader() {                                                         \
        static const Table* const table = []() -> const Table* {                   \
            static Table api;                                                       \
            void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);                \
            if (!library) return nullptr;                                           \
            FUNCTIONS(PENNANT_LIBRARY_LOOKUP)                                       \
            return &api;                                                            \
        }();                                                                        \
        return table;                                                               \
    }
