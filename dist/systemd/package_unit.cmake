# CPack step before the Debian package is made: the unit written by the
# installation (below the package's installation base) also goes where
# systemd finds the units of packages.
set(tq_staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/TQUpdate/etc/systemd/tq-services.service")
if(NOT EXISTS "${tq_staged}")
  message(FATAL_ERROR "package: the installation wrote no unit (${tq_staged})")
endif()
file(COPY "${tq_staged}" DESTINATION "${CPACK_TEMPORARY_DIRECTORY}/lib/systemd/system")
# tqfsd's unit, when the package has tqfsd.
set(tq_fsd_staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/TQUpdate/etc/systemd/tqfsd.service")
if(EXISTS "${tq_fsd_staged}")
  file(COPY "${tq_fsd_staged}" DESTINATION "${CPACK_TEMPORARY_DIRECTORY}/lib/systemd/system")
endif()
