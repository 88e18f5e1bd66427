# What an end of the daemon leads to, for each of its supervisors (extension/supervision.conf),
# read once here: VORLANE_RESTART_FIRST_WAIT, VORLANE_RESTART_LAST_WAIT, VORLANE_QUICK_EXIT and
# VORLANE_STOP_GRACE, in whole seconds, for the unit and the app's supervisor.
set(VORLANE_SUPERVISION_POLICY ${PROJECT_SOURCE_DIR}/extension/supervision.conf)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORLANE_SUPERVISION_POLICY})
file(STRINGS ${VORLANE_SUPERVISION_POLICY} policy_lines REGEX "^[a-z_]+=")
foreach(name restart_first_wait restart_last_wait quick_exit stop_grace)
  set(value "")
  foreach(line ${policy_lines})
    if(line MATCHES "^${name}=([0-9]+)$")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(value STREQUAL "")
    message(FATAL_ERROR "${VORLANE_SUPERVISION_POLICY} names no whole number of seconds for ${name}")
  endif()
  string(TOUPPER ${name} upper)
  set(VORLANE_${upper} ${value})
endforeach()
