# The station refuses a malformed unit source before it opens a window:
# status 2 and a message naming the source, from the command line and from
# the settings file alike; and a malformed row map.
foreach(case "--units;usb:fff0" "--units=folder:" "--units;serial:/dev/ttyS0" "--units" "--device-root=")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PLENWICK} ${case}
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET TIMEOUT 20)
  if(NOT status EQUAL 2 OR NOT errors MATCHES "^plenwick: ")
    message(FATAL_ERROR "plenwick ${case}: status ${status}, ${errors}")
  endif()
endforeach()
execute_process(COMMAND ${PLENWICK} --units usb:12:34 RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 20)
if(NOT status EQUAL 2 OR NOT errors MATCHES "\"usb:12:34\"")
  message(FATAL_ERROR "plenwick --units usb:12:34: status ${status}, ${errors}")
endif()
file(MAKE_DIRECTORY ${SCRATCH}/plenwick)
file(WRITE ${SCRATCH}/plenwick/plenwick.conf "units=usb:fff0:01\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${SCRATCH} XDG_CONFIG_DIRS=${SCRATCH}/none
                        --unset=PLENWICK_DEVICE_ROOT ${PLENWICK}
                RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 20)
if(NOT status EQUAL 2 OR NOT errors MATCHES "plenwick.conf: .*\"usb:fff0:01\"")
  message(FATAL_ERROR "a malformed settings file: status ${status}, ${errors}")
endif()
# A malformed row map in the settings file stops the window the same way.
file(WRITE ${SCRATCH}/plenwick/plenwick.conf "units=folder:${SCRATCH}/devices\nrows=1-2.1,,1-2.3\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=${SCRATCH}
                        XDG_CONFIG_DIRS=${SCRATCH}/none --unset=PLENWICK_DEVICE_ROOT ${PLENWICK}
                RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 20)
if(NOT status EQUAL 2 OR NOT errors MATCHES "^plenwick: .*plenwick.conf: rows \"1-2.1,,1-2.3\": row 2 names no socket")
  message(FATAL_ERROR "a malformed row map: status ${status}, ${errors}")
endif()
