# libsodium as the imported target Sodium::Sodium. Natively pkg-config points at Debian's
# package; a cross build looks only in its own root (the Windows libraries' folder), where
# the static library needs SODIUM_STATIC and Windows' random source. vcpkg names its
# library libsodium.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_SODIUM QUIET libsodium)
  endif()
endif()
find_path(SODIUM_INCLUDE_DIR sodium.h HINTS ${PC_SODIUM_INCLUDE_DIRS})
if(WIN32)
  find_library(SODIUM_LIBRARY NAMES libsodium.a sodium libsodium HINTS ${PC_SODIUM_LIBRARY_DIRS})
else()
  find_library(SODIUM_LIBRARY NAMES sodium HINTS ${PC_SODIUM_LIBRARY_DIRS})
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Sodium REQUIRED_VARS SODIUM_LIBRARY SODIUM_INCLUDE_DIR)

if(Sodium_FOUND AND NOT TARGET Sodium::Sodium)
  add_library(Sodium::Sodium UNKNOWN IMPORTED)
  set_target_properties(Sodium::Sodium PROPERTIES
    IMPORTED_LOCATION "${SODIUM_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIR}")
  if(MINGW)
    set_target_properties(Sodium::Sodium PROPERTIES
      INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
      INTERFACE_LINK_LIBRARIES advapi32)
  endif()
endif()
mark_as_advanced(SODIUM_INCLUDE_DIR SODIUM_LIBRARY)
