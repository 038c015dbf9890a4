# SPDX-License-Identifier: MIT
# The Debian package, built from the install rules: cpack -G DEB in the
# build folder. Its dependencies are read from the binaries (shlibdeps);
# only what is loaded at run time is named by hand.
set(TOLVANE_MAINTAINER "Tolvane demo maintainers <maintainers@tolvane.example>"
    CACHE STRING "Maintainer of the package, as the Debian control file names one")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane-demo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvane demo maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "window that opens the demo database and edits its table")
set(CPACK_PACKAGE_DESCRIPTION [[
Tolvane Demo is a window with a button and a data grid. Pressing the button
asks the connector library to open the demo database, a file in a folder of
the user's choice; the rows of its table test1 then appear in the grid, where
they can be edited, inserted and deleted.

The package also holds tolvane-mkdemo, which creates the demo database.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TOLVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TOLVANE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${TOLVANE_INSTALL_PKGLIBDIR})
# Qt loads its SQLite driver as a plugin, which shlibdeps cannot see; OpenSSL
# decrypts encrypted Access files.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libssl3")
# The demo table holds text in many scripts: DejaVu covers the Latin, Greek,
# Cyrillic, Arabic and Hebrew ones and the emoji (in one colour: Qt takes
# them from DejaVu even beside a colour emoji font, so none is named), the
# others one small font each, or the larger Noto one a desktop may have.
# Wayland sessions need Qt's plugin for it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-dejavu-core, fonts-wqy-microhei | fonts-noto-cjk, fonts-lohit-deva | fonts-noto-core, fonts-tlwg-loma-ttf | fonts-noto-core, qt6-wayland")

# Qt's own texts (standard buttons, context menus) in the user's language.
string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", qt6-translations-l10n")

set(package_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${package_docdir})
tolvane_install_gzipped(${CMAKE_CURRENT_LIST_DIR}/changelog ${package_docdir})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${CPACK_PACKAGE_NAME})

include(CPack)
