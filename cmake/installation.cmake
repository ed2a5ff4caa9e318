# Installation (cmake --install) et paquet Debian (cpack -G DEB) : le
# programme, son entrée de bureau, ses icônes, sa page de manuel et ses
# métadonnées là où un bureau Linux et lintian les cherchent.
include(GNUInstallDirs)

set(ORNIQ_NOM_PAQUET "orniq-velmo")
# Révision Debian : un paquet non natif, dont le journal est changelog.Debian.gz.
set(ORNIQ_REVISION_PAQUET 1)
set(ORNIQ_VERSION_PAQUET "${PROJECT_VERSION}-${ORNIQ_REVISION_PAQUET}")
# Date de cette version, reprise par la page de manuel et AppStream.
set(ORNIQ_DATE_PAQUET "2026-12-13")
set(ORNIQ_DOC_PAQUET ${CMAKE_INSTALL_DATADIR}/doc/${ORNIQ_NOM_PAQUET})

install(TARGETS orniq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Le processus réseau, que le programme cherche sous ../LIBDIR/orniq/ : un
# programme privé, hors du PATH.
install(TARGETS orniq_reseau RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/orniq)
# L'extension du processus web, que le programme cherche sous
# ../LIBDIR/orniq/extension-web. Module privé, chargé par son chemin : pas
# directement sous LIBDIR/orniq, sinon cpack croit à une bibliothèque
# partagée et appelle ldconfig dans postinst et postrm.
install(TARGETS orniq_web LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/orniq/extension-web)
install(FILES ${CMAKE_SOURCE_DIR}/paquet/${ORNIQ_IDENTIFIANT}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(taille_fichier IN ITEMS "16x16:16x16.png" "24x24:24x24.png" "32x32:32x32.png"
                                "48x48:48x48.png" "64x64:64x64.png" "128x128:128x128.png"
                                "256x256:128x128@2x.png")
  string(REPLACE ":" ";" parts "${taille_fichier}")
  list(GET parts 0 taille)
  list(GET parts 1 fichier)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${fichier}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${taille}/apps
          RENAME ${ORNIQ_IDENTIFIANT}.png)
endforeach()

# Textes dont la version vient de project() : une seule source de vérité.
set(ORNIQ_PAQUET_GENERE ${CMAKE_BINARY_DIR}/paquet)
configure_file(${CMAKE_SOURCE_DIR}/paquet/cloud.mobrane.velmo.metainfo.xml.in
               ${ORNIQ_PAQUET_GENERE}/cloud.mobrane.velmo.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/paquet/orniq.1.in ${ORNIQ_PAQUET_GENERE}/orniq.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/paquet/changelog.in ${ORNIQ_PAQUET_GENERE}/changelog @ONLY)

# gzip -9n : sans nom ni date dans l'en-tête, le paquet est reproductible.
set(ORNIQ_FICHIERS_GZ)
foreach(f IN ITEMS orniq.1 changelog)
  add_custom_command(OUTPUT ${ORNIQ_PAQUET_GENERE}/${f}.gz
                     COMMAND gzip -9nc ${ORNIQ_PAQUET_GENERE}/${f} > ${ORNIQ_PAQUET_GENERE}/${f}.gz
                     DEPENDS ${ORNIQ_PAQUET_GENERE}/${f}
                     VERBATIM)
  list(APPEND ORNIQ_FICHIERS_GZ ${ORNIQ_PAQUET_GENERE}/${f}.gz)
endforeach()
add_custom_target(orniq_paquet_textes ALL DEPENDS ${ORNIQ_FICHIERS_GZ})

install(FILES ${ORNIQ_PAQUET_GENERE}/orniq.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORNIQ_PAQUET_GENERE}/changelog.gz DESTINATION ${ORNIQ_DOC_PAQUET}
        RENAME changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/paquet/copyright DESTINATION ${ORNIQ_DOC_PAQUET})
install(FILES ${ORNIQ_PAQUET_GENERE}/cloud.mobrane.velmo.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/paquet/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${ORNIQ_NOM_PAQUET})

set(CPACK_PACKAGE_NAME "${ORNIQ_NOM_PAQUET}")
set(CPACK_PACKAGE_VENDOR "Mobrane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${ORNIQ_REVISION_PAQUET}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "votre instance de téléphonie Velmo sur le bureau")
set(CPACK_PACKAGE_DESCRIPTION
"ORNIQ ouvre l'application de téléphonie hébergée de votre entreprise
(https://<entreprise>.velmo.cloud/) dans une fenêtre à elle. On l'appaire
une fois avec l'adresse de son instance ; ensuite elle l'ouvre à chaque
démarrage, reste dans la zone de notification, passe au premier plan
quand un appel sonne et se met à jour depuis des paquets signés.")
set(CPACK_PACKAGE_CONTACT "Mobrane <support@velmo.cloud>")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
# Les bibliothèques et leurs versions minimales viennent de dpkg-shlibdeps ;
# pkexec n'est pas lié mais lancé pour installer les mises à jour ; bubblewrap
# et xdg-dbus-proxy, lancés par le moteur, font le bac à sable du contenu web.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, bubblewrap, xdg-dbus-proxy")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
include(CPack)
