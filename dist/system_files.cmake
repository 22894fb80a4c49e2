# Installs the service, the production profile and the log rotation (run by
# `cmake --install`).  With the prefix /usr (the package) they go to /etc and
# /lib/systemd/system; with any other prefix beneath it (P/etc,
# P/lib/systemd/system).  A profile already installed is kept: it holds the
# users.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc /etc)
  set(unit_dir /lib/systemd/system)
else()
  set(etc ${CMAKE_INSTALL_PREFIX}/etc)
  set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()

set(LODAN_PROFILE ${etc}/lodan/LODAN.INI)
set(LODAN_BINDIR ${CMAKE_INSTALL_PREFIX}/${LODAN_INSTALL_BINDIR})
configure_file(${LODAN_DIST_SOURCE}/lodan.service.in ${LODAN_DIST_BINARY}/lodan.service @ONLY)
file(INSTALL ${LODAN_DIST_BINARY}/lodan.service DESTINATION ${unit_dir})

file(INSTALL ${LODAN_DIST_SOURCE}/logrotate DESTINATION ${etc}/logrotate.d RENAME lodan)

if(EXISTS "$ENV{DESTDIR}${LODAN_PROFILE}")
  message(STATUS "Kept: $ENV{DESTDIR}${LODAN_PROFILE}")
else()
  file(INSTALL ${LODAN_DIST_SOURCE}/LODAN.INI DESTINATION ${etc}/lodan
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
endif()
