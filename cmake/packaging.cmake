# The installation and what CPack makes of it: on Windows a 64-bit NSIS setup program
# and a portable zip with the same files, Launcher.exe beside its "Launcher/" folder.
# Included by the top-level CMakeLists.txt once the program's targets exist.

# the game folder's layout: the program at the top, its own files in Launcher/
install(TARGETS kelvanor-launcher RUNTIME DESTINATION . COMPONENT launcher)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/assets/" DESTINATION Launcher COMPONENT launcher)

if(NOT DEFINED LAUNCHER_PRODUCT_NAME)
  set(LAUNCHER_PRODUCT_NAME "Kelvanor Launcher")
  set(LAUNCHER_PUBLISHER "Kelvanor")
endif()

set(CPACK_PACKAGE_NAME "KelvanorLauncher")
set(CPACK_PACKAGE_VENDOR "${LAUNCHER_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${LAUNCHER_PRODUCT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${LAUNCHER_PRODUCT_NAME}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${LAUNCHER_PRODUCT_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# the NSIS lines below hold backslashes and quotes that must reach the script as written
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64")
  # the 32-bit stub does not run on a 64-bit-only Windows (nor under wine64)
  set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_PACKAGE_NAME "${LAUNCHER_PRODUCT_NAME}")
  set(CPACK_NSIS_DISPLAY_NAME "${LAUNCHER_PRODUCT_NAME}")
  set(CPACK_NSIS_MUI_ICON "${LAUNCHER_ICON}")
  set(CPACK_NSIS_MUI_UNIICON "${LAUNCHER_ICON}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "Launcher.exe")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  set(CPACK_NSIS_MODIFY_PATH OFF)
  # The shortcut's working folder is the installation: every path of the launcher is
  # relative to it. CreateShortCut takes the working folder from SetOutPath.
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "  SetOutPath \"$INSTDIR\"\n  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\${LAUNCHER_PRODUCT_NAME}.lnk\" \"$INSTDIR\\Launcher.exe\"")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA
      "  Delete \"$SMPROGRAMS\\$MUI_TEMP\\${LAUNCHER_PRODUCT_NAME}.lnk\"")
  # what the launcher itself writes beside the installed files; a game client that FULL
  # CHECK unpacked here stays, as the player's data
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
      "  Delete \"$INSTDIR\\Launcher\\config.json\"\n  Delete \"$INSTDIR\\Launcher\\version.txt\"\n  Delete \"$INSTDIR\\update_hashes.json\"\n  Delete \"$INSTDIR\\update.zip\"")
else()
  set(CPACK_GENERATOR TGZ)
endif()

include(CPack)
