# The Debian package: `cpack -G DEB` in the build tree makes
# velmora-driver_<version>_<arch>.deb holding every install component, with
# the prefix /usr (bundles in /usr/lib/velmora, PPDs in /usr/share/ppd/velmora,
# the driver source in /usr/share/cups/drv, the backend in
# /usr/lib/cups/backend). The PPDs are compiled for that prefix while the
# package is made (ppd/install_ppds.cmake).
set(VL_PACKAGE_CONTACT "rastertovelmora maintainers" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-driver)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "${VL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CUPS driver for Velmora thermal label printers")
set(CPACK_PACKAGE_DESCRIPTION
    "The rastertovelmora CUPS raster filter with the bundles and PPDs of the LX-50\n\
tape printer and the RV-316K label-roll printer, the vldecode stream decoder,\n\
the vlstatus status tool, the velmora-emu printer-emulator backend, and\n\
velmora-printer-app, which offers the printers as IPP Everywhere printers\n\
(a PAPPL Printer Application; its systemd service is off until enabled).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships programs without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
# Library dependencies come from dpkg-shlibdeps; CUPS turns PDF and images
# into raster with the filters of cups-filters; the Printer Application draws
# PDF with Ghostscript. The filter loads the image libraries of its raster
# image dump only when the dump runs, which dpkg-shlibdeps cannot see: they
# are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-filters, ghostscript, libpng16-16, libtiff6, libjpeg62-turbo")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups")

# /usr/share/doc/velmora-driver: the copyright file and the changelog,
# compressed as Debian wants it (gzip -9n: no name or time in the header, so
# the file is the same on every build).
set(VL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-driver)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
          ${CMAKE_BINARY_DIR}/doc/changelog
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
  VERBATIM)
add_custom_target(vl_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${VL_DOC_DIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT driver)
include(CPack)
