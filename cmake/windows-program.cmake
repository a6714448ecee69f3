# Launcher.exe's Windows resources and the demo game for the Windows run. Included by the
# top-level CMakeLists.txt once the program's targets exist.

# What a server's operators brand: the name and publisher shown in the file's properties
# and by the setup program, and the program's icon.
set(LAUNCHER_PRODUCT_NAME "Kelvanor Launcher" CACHE STRING "Product name of Launcher.exe and of the setup program")
set(LAUNCHER_PUBLISHER "Kelvanor" CACHE STRING "Publisher shown in the file's properties and by the setup program")
set(LAUNCHER_COPYRIGHT "Copyright (C) the Kelvanor Launcher authors" CACHE STRING "Copyright line of the version information")
set(LAUNCHER_ICON "${CMAKE_CURRENT_LIST_DIR}/windows/launcher.ico" CACHE FILEPATH "Icon of Launcher.exe and of the setup program (.ico)")

enable_language(RC)

set(KELVANOR_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
string(REPLACE "." "," KELVANOR_RC_VERSION "${KELVANOR_FILE_VERSION}")
set(KELVANOR_MANIFEST "${CMAKE_BINARY_DIR}/launcher.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/launcher.manifest" "${KELVANOR_MANIFEST}" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/launcher.rc.in" "${CMAKE_BINARY_DIR}/launcher.rc" @ONLY)
target_sources(kelvanor-launcher PRIVATE "${CMAKE_BINARY_DIR}/launcher.rc")
# windres does not see that the resource file embeds these
set_property(SOURCE "${CMAKE_BINARY_DIR}/launcher.rc" APPEND PROPERTY OBJECT_DEPENDS
             "${KELVANOR_MANIFEST}" "${LAUNCHER_ICON}")

# a release carries no symbols: 19 MB instead of 33, and players have no debugger
target_link_options(kelvanor-launcher PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
