# What an installation holds beside the program and its window files, and the Debian package made
# from it (make deb, CPack's DEB generator): the service unit kestrel@.service with the system user
# it runs as, the udev examples, the example services, and the files Debian asks of every package
# (copyright, changelog, compressed manual pages). The package takes whatever the other install rules put in: the
# program, and where the window is built the launcher, its AppStream file and the icon.
include(GNUInstallDirs)

set(KESTREL_INSTALL_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(KESTREL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/kestrel")
set(kestrel_pkg "${PROJECT_BINARY_DIR}/packaging")

configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/kestrel@.service.in
    ${kestrel_pkg}/kestrel@.service @ONLY)
install(FILES ${kestrel_pkg}/kestrel@.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/kestrel.sysusers
    RENAME kestrel.conf DESTINATION lib/sysusers.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/99-kestrel.rules
    DESTINATION ${KESTREL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${KESTREL_DOCDIR})
# The manual page's SEE ALSO points here.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KESTREL_DOCDIR})
# The example services (ECHO, NOTIFY, DATE), ready to be named in [Services] or linked into
# ~/.config/kestrel/services.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/services/echo
    ${PROJECT_SOURCE_DIR}/examples/services/notify ${PROJECT_SOURCE_DIR}/examples/services/date
    DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrel/examples/services)

# ---- the Debian package ----
set(KESTREL_DEB_VERSION "${PROJECT_VERSION}")
set(KESTREL_MAINTAINER "Kestrel maintainers <maintainers@kestrelworks.org>")
string(TIMESTAMP KESTREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${kestrel_pkg}/changelog @ONLY)
install(FILES ${kestrel_pkg}/changelog DESTINATION ${KESTREL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION "${KESTREL_DEB_VERSION}")
set(CPACK_PACKAGE_VENDOR KestrelWorks)
set(CPACK_PACKAGE_CONTACT "${KESTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "link server for the Psion Organiser II")
# The extended description, lines below 80 columns (no semicolons: CMake would take them as list
# separators).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kestrel keeps a serial port open for a Psion Organiser II and answers its\n"
    "requests over the Organiser's link protocol: files in both directions between\n"
    "the Organiser and one download folder, the spreadsheet as WKS, DIF, CSV or\n"
    "text files, boot code, and the computer's clock.\n"
    ".\n"
    "A small window imitates the Organiser's display. A headless mode, also as the\n"
    "systemd service kestrel@DEVICE, serves machines without a display. The port\n"
    "may be a serial device, a Bluetooth serial link or a network serial bridge\n"
    "(raw TCP or RFC 2217).")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian wants manual pages and the changelog compressed (the install tree keeps them plain) and
# no compiler notes in the programs.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebTidy.cmake)
include(CPack)
