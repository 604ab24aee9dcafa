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
set(CPACK_PACKAGE_DESCRIPTION "Vantlow shows Pro Tools four HUI controllers, on MIDI ports and \
network MIDI sessions, and translates between them and a ProControl desk on raw Ethernet: \
faders, switches, lights, V-pots, meters and displays. A tray application; it also talks to \
Pro Tools' scripting service and keeps fader snapshots.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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
