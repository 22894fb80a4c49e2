# Run by CPack after it installed into its staging tree: adds what only the
# Debian package carries.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/lodan)
file(MAKE_DIRECTORY ${doc})
set(LODAN_MAINTAINER ${CPACK_PACKAGE_CONTACT})
configure_file(${CPACK_LODAN_DEBIAN_DIR}/changelog.in ${doc}/changelog @ONLY)
execute_process(COMMAND gzip -n -9 -f ${doc}/changelog RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed: ${status}")
endif()
file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
file(COPY_FILE ${CPACK_LODAN_DEBIAN_DIR}/lintian-overrides ${root}/share/lintian/overrides/lodan)
