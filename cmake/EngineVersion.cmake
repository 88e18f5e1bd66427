# The engine protocol version, read from where the programs take it (EngineStatus::kCurrentVersion
# in engine/protocol/EngineStatus.h) as VORLANE_ENGINE_VERSION: the service helper writes it into
# the daemon's configuration, the script tests are given it, and it is written alone to
# engine-version in the build folder, where the run command, scripts/run-daemon.sh and the
# benchmarks' scripts read it. A change of the header configures the build again.
set(engine_status_header ${PROJECT_SOURCE_DIR}/engine/protocol/EngineStatus.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${engine_status_header})
file(READ ${engine_status_header} engine_status_text)
string(REGEX MATCHALL "kCurrentVersion =" engine_version_definitions "${engine_status_text}")
list(LENGTH engine_version_definitions engine_version_count)
if(NOT engine_version_count EQUAL 1 OR NOT engine_status_text MATCHES "kCurrentVersion = ([0-9]+);")
  message(FATAL_ERROR "${engine_status_header} must set kCurrentVersion once, to a whole number")
endif()
set(VORLANE_ENGINE_VERSION ${CMAKE_MATCH_1})
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/engine-version CONTENT "${VORLANE_ENGINE_VERSION}\n")
