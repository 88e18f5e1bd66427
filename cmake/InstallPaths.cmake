# Where an installed Vorlane keeps its files, named once for the programs (the generated header
# engine/support/InstallPaths.h), the service helper and the unit file. The daemon's folders are
# the ones systemd makes for the unit (StateDirectory=, RuntimeDirectory=, ConfigurationDirectory=
# vorlane), whatever the install prefix; the daemon's program is where this build installs it.
include(GNUInstallDirs)
set(VORLANE_SERVICE_UNIT vorlane-extension.service)
set(VORLANE_STATE_FOLDER /var/lib/vorlane)
set(VORLANE_CONTROL_SOCKET /run/vorlane/engine.sock)
set(VORLANE_CONFIG_FILE /etc/vorlane/extension.json)
set(VORLANE_DAEMON_DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vorlane)
set(VORLANE_DAEMON_PROGRAM ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vorlane/vorlane-extension)
