# The Debian package (make deb, or cpack -G DEB in the build directory).
set(LODAN_MAINTAINER "LODAN developers <${LODAN_CONTACT}>" CACHE STRING
    "Maintainer named in the Debian package")
set(deb ${CMAKE_CURRENT_SOURCE_DIR}/debian)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lodan)
set(CPACK_PACKAGE_VERSION ${LODAN_VERSION})
set(CPACK_PACKAGE_CONTACT ${LODAN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small event-driven FTP server")
if(TARGET lodan_ui)
  set(window "\nThe program lodan opens an operator window (Qt 6).")
endif()
set(CPACK_PACKAGE_DESCRIPTION "LODAN is a small, fast FTP server: one process and one
event loop serve every session, a small pool of threads computes modern
password hashes.  The service lodan.service (installed disabled) runs the
headless server; lodan-passwd manages users and the security switches;
lodan-trace is the tracing build.${window}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${deb}/postinst ${deb}/prerm ${deb}/postrm ${deb}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Files only the package holds (the changelog, lintian's overrides), added to
# CPack's staging tree by package_files.cmake.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/package_files.cmake)
set(CPACK_LODAN_DEBIAN_DIR ${deb})

include(CPack)
