# The Debian package (scripts/package): the programs in /usr/bin, their library dependencies
# found by dpkg-shlibdeps, the raw Ethernet helper given to the group vantlow-desk by postinst,
# nothing of the users' removed by postrm. Included from the top-level CMakeLists.txt, where CPack reads its settings.

# cpack installs into its staging folder; the package needs only what scripts/package builds,
# not every test program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantlow)
set(CPACK_PACKAGE_VENDOR Orvek)
set(CPACK_PACKAGE_CONTACT "Orvek <vantlow@orvek.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bridge between a ProControl desk and Pro Tools")
# The long description, one line per line of the control file (Debian wants them within 80
# characters; CPack puts each after a space).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Vantlow shows Pro Tools four HUI controllers, on MIDI ports and network MIDI"
  "sessions, and translates between them and a ProControl desk on raw Ethernet:"
  "faders, switches, lights, V-pots, meters and displays. It runs as a tray"
  "application or, on a computer nobody logs in to (a Raspberry Pi beside the"
  "desk), as a system service with a status and settings page over HTTPS. It also"
  "talks to Pro Tools' scripting service and keeps fader snapshots.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack labels a package with the build machine's architecture; a cross build names its own
# (cmake/aarch64-linux-gnu.cmake), and scripts/package has dpkg-shlibdeps look its libraries up
# among that architecture's packages (DEB_HOST_ARCH).
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL aarch64)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    message(FATAL_ERROR "No Debian architecture is known for the processor ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()
# setcap, for postinst; adduser makes the service's system user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, adduser")
# avahi-daemon announces the network MIDI sessions; the emoji font draws the menu's marks;
# openssh-client carries scripting to a Pro Tools computer elsewhere (the "scripting" setting);
# JACK is the MIDI system where there is no ALSA sequencer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, fonts-noto-color-emoji, openssh-client")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2, gnome-shell-extension-appindicator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
