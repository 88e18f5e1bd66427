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
# The helper that installs and switches the unit (run through pkexec), the template it writes the
# unit from, and the polkit action that names the helper (polkit reads actions from /usr/share
# only, whatever the prefix).
set(VORLANE_SERVICE_HELPER_PROGRAM ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vorlane/vorlane-service-helper)
# The helper that installs an update package (run through pkexec under an action of its own).
set(VORLANE_UPDATE_HELPER_PROGRAM ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vorlane/vorlane-update-helper)
# The app's modules, opened when first needed (the sound player's, for one).
set(VORLANE_APP_MODULES_DESTINATION ${CMAKE_INSTALL_LIBDIR}/vorlane)
set(VORLANE_APP_MODULES_FOLDER ${CMAKE_INSTALL_FULL_LIBDIR}/vorlane)
set(VORLANE_POLKIT_ACTIONS_FOLDER /usr/share/polkit-1/actions)
# The version of the installed service: the build and what the unit (with the supervision policy
# it is written with) and the helper say (the helper's template and the engine version it
# writes). The app installs the service again only when the installed unit carries another
# version.
set(service_sources ${PROJECT_SOURCE_DIR}/extension/vorlane-extension.service.in
  ${VORLANE_SUPERVISION_POLICY} ${PROJECT_SOURCE_DIR}/app/install/vorlane-service-helper.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${service_sources})
set(service_digests "")
foreach(source ${service_sources})
  file(SHA256 ${source} digest)
  string(APPEND service_digests ${digest})
endforeach()
string(APPEND service_digests ${VORLANE_ENGINE_VERSION})
string(SHA256 service_digest "${service_digests}")
string(SUBSTRING ${service_digest} 0 12 service_digest)
set(VORLANE_SERVICE_VERSION "${VORLANE_BUILD_STRING}+${service_digest}")
