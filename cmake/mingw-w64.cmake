# Cross build for 64-bit Windows with MinGW-w64. The programs it makes run under Wine,
# so ctest (and test discovery) start them through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELVANOR_MINGW_TRIPLET x86_64-w64-mingw32)
# the posix thread model: the win32 one has no std::thread or std::mutex
set(CMAKE_C_COMPILER ${KELVANOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVANOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVANOR_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVANOR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine then needs no libstdc++, libgcc or winpthread DLL beside each program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Through sh, so that a checkout without the executable bit still runs; the prefix
# lives in the build folder, so deleting the build starts Wine afresh.
set(CMAKE_CROSSCOMPILING_EMULATOR
    sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)

# The whole program's libraries (static Qt, curl, libarchive and the rest) come from the
# folder that scripts/windows-deps.sh fills: KELVANOR_WINDOWS_DEPS from the environment or
# the cache, else the last folder that script completed. Without them only the Qt-free
# library builds.
if(DEFINED ENV{KELVANOR_WINDOWS_DEPS} AND NOT "$ENV{KELVANOR_WINDOWS_DEPS}" STREQUAL "")
  set(_kelvanor_deps "$ENV{KELVANOR_WINDOWS_DEPS}")
elseif(KELVANOR_WINDOWS_DEPS)
  set(_kelvanor_deps "${KELVANOR_WINDOWS_DEPS}")
elseif(DEFINED ENV{KELVANOR_WINDOWS_DEPS_CACHE} AND NOT "$ENV{KELVANOR_WINDOWS_DEPS_CACHE}" STREQUAL "")
  set(_kelvanor_deps "$ENV{KELVANOR_WINDOWS_DEPS_CACHE}/current")
else()
  set(_kelvanor_deps /var/cache/kelvanor-windows-deps/current)
endif()
if(EXISTS "${_kelvanor_deps}/.complete")
  # the folder itself, not the link: a later build of the libraries leaves this one alone
  file(REAL_PATH "${_kelvanor_deps}" _kelvanor_deps)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${_kelvanor_deps}" "${_kelvanor_deps}/qt")
  # curl's and libarchive's own package files know their static needs; CMake's modules not
  set(CMAKE_FIND_PACKAGE_PREFER_CONFIG TRUE)
endif()
# What was found in another folder of libraries is looked up again, so that a build
# folder follows a rebuild of the libraries instead of mixing two of them.
if(DEFINED CACHE{KELVANOR_WINDOWS_DEPS_IN_USE} AND NOT KELVANOR_WINDOWS_DEPS_IN_USE STREQUAL _kelvanor_deps)
  message(STATUS "Windows libraries now from ${_kelvanor_deps} (were ${KELVANOR_WINDOWS_DEPS_IN_USE})")
  # a copy: the entry itself is among those dropped
  set(_kelvanor_old "${KELVANOR_WINDOWS_DEPS_IN_USE}")
  get_cmake_property(_kelvanor_cached CACHE_VARIABLES)
  foreach(_kelvanor_entry IN LISTS _kelvanor_cached)
    string(FIND "${${_kelvanor_entry}}" "${_kelvanor_old}" _kelvanor_at)
    if(_kelvanor_at EQUAL 0)
      unset(${_kelvanor_entry} CACHE)
    endif()
  endforeach()
endif()
set(KELVANOR_WINDOWS_DEPS_IN_USE "${_kelvanor_deps}" CACHE INTERNAL "")
set(KELVANOR_WINDOWS_DEPS "${_kelvanor_deps}" CACHE PATH "Windows libraries made by scripts/windows-deps.sh" FORCE)
