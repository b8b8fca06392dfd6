# The Debian package (cpack -G DEB, or scripts/package): the programs, the broker's systemd units,
# the group that may use the broker, the desktop entry, its icons, the AppStream metadata, the
# man pages, the copyright file and the changelog.
#
# Build with CMAKE_INSTALL_PREFIX=/usr (scripts/build does): the settings path compiled into the
# programs is then /etc/vantor/vantor.conf, where the package puts it.

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# Relative to the prefix, so that with /usr they land where systemd looks for a package's files.
install(FILES ${packaging_dir}/vantor-netd.service ${packaging_dir}/vantor-netd.socket
              ${packaging_dir}/vantor-netd-resolv.service ${packaging_dir}/vantor-netd-resolv.socket
        DESTINATION lib/systemd/system)
# The headless line changer as a user service, one instance per account.
install(FILES ${packaging_dir}/vantor-dial@.service DESTINATION lib/systemd/user)
install(FILES ${packaging_dir}/vantor.sysusers DESTINATION lib/sysusers.d RENAME vantor.conf)
# Lets the broker's user set DNS through systemd-resolved, which asks polkit.
install(FILES ${packaging_dir}/vantor-netd.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/rules.d)
install(FILES ${packaging_dir}/vantor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/vantor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The tray's icon for each state of the connection; trays scale them to their panel.
install(FILES ${packaging_dir}/vantor-idle.svg ${packaging_dir}/vantor-dialing.svg
              ${packaging_dir}/vantor-connected.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/status)
install(FILES ${packaging_dir}/invalid.vantor.Vantor.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantor)
install(FILES ${packaging_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vantor)

# The icon in the sizes the hicolor theme looks for, drawn from the scalable one at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_sizes 16 22 24 32 48 64 128 256 512)
set(icon_files)
foreach(size ${icon_sizes})
  set(icon ${CMAKE_CURRENT_BINARY_DIR}/packaging/icons/${size}/vantor.png)
  add_custom_command(OUTPUT ${icon}
                     COMMAND ${CMAKE_COMMAND} -E make_directory
                             ${CMAKE_CURRENT_BINARY_DIR}/packaging/icons/${size}
                     COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${icon}
                             ${packaging_dir}/vantor.svg
                     DEPENDS ${packaging_dir}/vantor.svg
                     COMMENT "Drawing the ${size}x${size} icon"
                     VERBATIM)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  list(APPEND icon_files ${icon})
endforeach()
add_custom_target(vantor_icons ALL DEPENDS ${icon_files})

# Man pages are installed compressed, as Debian policy asks; -n keeps the name and time out of the
# archive, so the package is the same from one build to the next.
set(man_pages vantor.1 vantor-dial.1 vantor-refserver.1 vantor-netd.8)
set(man_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(compressed_pages)
foreach(page ${man_pages})
  set(compressed ${man_dir}/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
                     COMMAND gzip -9n -c ${packaging_dir}/${page} > ${compressed}
                     DEPENDS ${packaging_dir}/${page}
                     COMMENT "Compressing man page ${page}"
                     VERBATIM)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  list(APPEND compressed_pages ${compressed})
endforeach()
add_custom_target(vantor_man_pages ALL DEPENDS ${compressed_pages})

# Debian's changelog of a native package, compressed as policy asks.
set(changelog ${man_dir}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
                   COMMAND gzip -9n -c ${packaging_dir}/changelog > ${changelog}
                   DEPENDS ${packaging_dir}/changelog
                   COMMENT "Compressing the changelog"
                   VERBATIM)
add_custom_target(vantor_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantor developers <dev@vantor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN dial-up client over PPTP and L2TP")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Vantor signs in to an account service, lists its VPN lines by country or\n"
       "region with their latency, and dials the chosen line over PPTP or L2TP,\n"
       "with PPP in user space. It redials dropped links, changes lines on a timer\n"
       "or a hotkey, keeps a bypass route outside the tunnel and can replace the\n"
       "DNS servers. It speaks English, Simplified and Traditional Chinese.\n"
       "\n"
       "Its privileged part is vantor-netd, a socket-activated broker holding only\n"
       "CAP_NET_ADMIN and CAP_NET_RAW, for members of group vantor. The package\n"
       "also holds vantor-dial, a command-line dialer, and vantor-refserver, a\n"
       "reference account service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: the CJK font of the windows, the group for the broker (by
# systemd-sysusers, else addgroup), the system bus the broker tells systemd-resolved through.
# libopencc-data holds s2t.json, which OpenCC opens by name at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-wqy-zenhei, libopencc-data, dbus, adduser | systemd-sysusers")
# The secret service for the stored password (else a key file), and xdg-open for the web pages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${packaging_dir}/postinst ${packaging_dir}/prerm ${packaging_dir}/postrm
    ${packaging_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Read back by cpack (PackagingChecks.cmake), which refuses a build whose compiled-in settings
# path is not the one the package installs.
set(CPACK_VANTOR_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackagingChecks.cmake)

include(CPack)
