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
