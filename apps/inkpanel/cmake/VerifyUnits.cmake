# The systemd units of inkpanel serve, checked as systemd reads them:
# `systemd-analyze verify` on both (the service's ExecStart pointed at the
# command of this build, as verify wants an executable there), then the
# exposure figure of `systemd-analyze security --offline=true`, which must
# stay at or below MAX_EXPOSURE; and the system user of sysusers.d made in an
# empty root by systemd-sysusers, a member of spi and gpio.
#   cmake -DUNITS=<packaging> -DOUT=<folder> -DCOMMAND=<inkpanel> -DMAX_EXPOSURE=1.0 -DMAX_MQTT_EXPOSURE=1.6
#         -P VerifyUnits.cmake
# Prints "SKIP: ..." (the test's skip expression) where systemd-analyze is
# not installed.
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(NOT SYSTEMD_ANALYZE)
  message("SKIP: systemd-analyze is not installed (Debian package systemd; scripts/setup.sh installs it)")
  return()
endif()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(READ ${UNITS}/inkpanel.service service)
string(REPLACE "/usr/bin/inkpanel" "${COMMAND}" service "${service}")
file(WRITE ${OUT}/inkpanel.service "${service}")
file(COPY ${UNITS}/inkpanel.socket DESTINATION ${OUT})
# The broker's unit, a template: verified as the instance of a panel named kitchen.
file(READ ${UNITS}/inkpanel-mqtt@.service mqtt)
string(REPLACE "/usr/bin/inkpanel" "${COMMAND}" mqtt "${mqtt}")
file(WRITE ${OUT}/inkpanel-mqtt@.service "${mqtt}")
execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${OUT}/inkpanel.socket ${OUT}/inkpanel.service
                        ${OUT}/inkpanel-mqtt@kitchen.service
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify: status ${rc}\n${out}${err}")
endif()
execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=true --no-pager ${OUT}/inkpanel.service
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCH "Overall exposure level for inkpanel.service: ([0-9.]+)" line "${out}")
if(NOT line)
  message(FATAL_ERROR "systemd-analyze security: no exposure figure (status ${rc})\n${out}${err}")
endif()
message("inkpanel.service: exposure ${CMAKE_MATCH_1} (systemd-analyze security --offline=true)")
if(CMAKE_MATCH_1 GREATER MAX_EXPOSURE)
  message(FATAL_ERROR "inkpanel.service: exposure ${CMAKE_MATCH_1} is above ${MAX_EXPOSURE}\n${out}")
endif()

execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=true --no-pager ${OUT}/inkpanel-mqtt@kitchen.service
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCH "Overall exposure level for inkpanel-mqtt@kitchen.service: ([0-9.]+)" line "${out}")
if(NOT line)
  message(FATAL_ERROR "systemd-analyze security: no exposure figure for inkpanel-mqtt@ (status ${rc})\n${out}${err}")
endif()
# The network for the broker adds to the exposure; the rest of the sandbox stays.
message("inkpanel-mqtt@.service: exposure ${CMAKE_MATCH_1}")
if(CMAKE_MATCH_1 GREATER MAX_MQTT_EXPOSURE)
  message(FATAL_ERROR "inkpanel-mqtt@.service: exposure ${CMAKE_MATCH_1} is above ${MAX_MQTT_EXPOSURE}\n${out}")
endif()

find_program(SYSTEMD_SYSUSERS systemd-sysusers)
if(SYSTEMD_SYSUSERS)
  file(MAKE_DIRECTORY ${OUT}/root/etc)
  execute_process(COMMAND ${SYSTEMD_SYSUSERS} --root=${OUT}/root ${UNITS}/inkpanel.sysusers RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(READ ${OUT}/root/etc/passwd passwd)
  file(READ ${OUT}/root/etc/group group)
  if(rc OR NOT passwd MATCHES "(^|\n)inkpanel:x:[0-9]+:[0-9]+:[^:]*:/nonexistent:/usr/sbin/nologin\n"
     OR NOT group MATCHES "(^|\n)spi:x:[0-9]+:inkpanel\n" OR NOT group MATCHES "(^|\n)gpio:x:[0-9]+:inkpanel\n")
    message(FATAL_ERROR "sysusers.d/inkpanel.conf: status ${rc}\n${out}${err}\npasswd:\n${passwd}\ngroup:\n${group}")
  endif()
  message("sysusers.d/inkpanel.conf: the user inkpanel in spi and gpio")
endif()
