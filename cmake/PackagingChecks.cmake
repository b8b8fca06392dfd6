# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE). The programs look for the
# settings at the path compiled in from the build's prefix; the package installs them at
# /etc/vantor/vantor.conf, which the programs only look at when the build's prefix is /usr.
if(NOT CPACK_VANTOR_INSTALL_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR
          "This build's CMAKE_INSTALL_PREFIX is ${CPACK_VANTOR_INSTALL_PREFIX}; the package needs "
          "${CPACK_PACKAGING_INSTALL_PREFIX} (scripts/build passes it), or its programs would not "
          "find their installed settings.")
endif()
