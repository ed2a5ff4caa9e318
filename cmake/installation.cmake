# Installation (cmake --install) et paquet Debian (cpack -G DEB) : le
# programme, son entrée de bureau et ses icônes là où un bureau Linux les
# cherche.
include(GNUInstallDirs)
install(TARGETS orniq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/paquet/${ORNIQ_IDENTIFIANT}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(taille_fichier IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" parts "${taille_fichier}")
  list(GET parts 0 taille)
  list(GET parts 1 fichier)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${fichier}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${taille}/apps
          RENAME ${ORNIQ_IDENTIFIANT}.png)
endforeach()

set(CPACK_PACKAGE_NAME "${ORNIQ_NOM_PAQUET}")
set(CPACK_PACKAGE_VENDOR "Mobrane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ORNIQ : votre instance de téléphonie sur le bureau")
set(CPACK_PACKAGE_CONTACT "Mobrane <support@velmo.cloud>")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgtk-3-0, libwebkit2gtk-4.1-0, libnotify4, libdbusmenu-glib4, libcurl4, libsodium23, libarchive13, libbrotli1, libicu72")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
include(CPack)
