# Install step: writes the systemd unit of this installation into
# <prefix>/TQUpdate/etc/systemd/tq-services.service (below DESTDIR when one is
# given). Its Exec lines name <prefix>/TQUpdate/bin/tqsc, the prefix as given
# to the installation (--prefix, or CMAKE_INSTALL_PREFIX), never DESTDIR.
#
# Set by the project before this script runs:
#   TQ_UNIT_TEMPLATE     the unit's template (dist/systemd/tq-services.service.in)
#   TQ_UNIT_WORK_DIR     a directory of the build tree for the configured copies
#   TQ_UNIT_ENVIRONMENT  NAME=VALUE;... for Environment= lines, e.g.
#                        TQ_SYSTEM_ROOT=/srv/tq-system; an installation may
#                        override it: cmake -DTQ_UNIT_ENVIRONMENT=... -P cmake_install.cmake
#
# HOME_TQ=<prefix> is added when the prefix is not the installation base the
# programs find without it (the Program Files folder's TQ, /opt/TQ), unless
# TQ_UNIT_ENVIRONMENT names HOME_TQ itself.

# `text` as one word of a unit file line in `out`: as it is when it needs no
# quoting, else in double quotes with '\' and '"' escaped; '%' is always
# doubled (systemd's specifiers), and in a command line '$' too (`exec`).
function(tq_unit_word text exec out)
  string(REPLACE "%" "%%" word "${text}")
  if(exec)
    string(REPLACE "$" "$$" word "${word}")
  endif()
  if(word MATCHES "[ \t\"'\\\\;]")
    string(REPLACE "\\" "\\\\" word "${word}")
    string(REPLACE "\"" "\\\"" word "${word}")
    set(word "\"${word}\"")
  endif()
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

set(tq_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${tq_prefix}")
  message(FATAL_ERROR "tq-services.service: the installation prefix '${tq_prefix}' is not an absolute path")
endif()
string(REGEX REPLACE "(.)/+$" "\\1" tq_prefix "${tq_prefix}")
if(tq_prefix MATCHES "[\r\n]")
  message(FATAL_ERROR "tq-services.service: the installation prefix holds a line break")
endif()

set(tq_env_lines "")
set(tq_env_names "")
foreach(entry IN LISTS TQ_UNIT_ENVIRONMENT)
  if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=([^\r\n]*)$")
    message(FATAL_ERROR "tq-services.service: TQ_UNIT_ENVIRONMENT entry '${entry}' is not NAME=VALUE")
  endif()
  list(APPEND tq_env_names "${CMAKE_MATCH_1}")
  tq_unit_word("${entry}" OFF word)
  string(APPEND tq_env_lines "Environment=${word}\n")
endforeach()
list(FIND tq_env_names TQ_FOLDER_PROGRAM_FILES tq_folder_at)
list(FIND tq_env_names HOME_TQ tq_home_at)
if(NOT tq_prefix STREQUAL "/opt/TQ" OR tq_folder_at GREATER -1)
  if(tq_home_at EQUAL -1)
    tq_unit_word("HOME_TQ=${tq_prefix}" OFF word)
    set(tq_env_lines "Environment=${word}\n${tq_env_lines}")
  endif()
endif()
if(tq_env_lines)
  set(TQ_UNIT_ENVIRONMENT_LINES "# The installation base and the system the services run in.\n${tq_env_lines}")
else()
  set(TQ_UNIT_ENVIRONMENT_LINES "")
endif()
tq_unit_word("${tq_prefix}/TQUpdate/bin/tqsc" ON TQ_UNIT_TQSC)

# Configured under a name of its own, so that installations running side by
# side from one build tree do not write each other's unit.
string(RANDOM LENGTH 16 tq_unique)
set(tq_configured "${TQ_UNIT_WORK_DIR}/tq-services.service.${tq_unique}")
configure_file("${TQ_UNIT_TEMPLATE}" "${tq_configured}" @ONLY)
file(INSTALL DESTINATION "${tq_prefix}/TQUpdate/etc/systemd" TYPE FILE
     FILES "${tq_configured}" RENAME tq-services.service)
file(REMOVE "${tq_configured}")
