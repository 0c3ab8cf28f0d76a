# Installs the build into a scratch folder and checks that a line PC gets the
# station, the station without a window (and that it runs), the simulator, the
# desktop entry, every icon size, the udev rule for the configured ids,
# settings naming the same ids, and the shared record store's schema files.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors
                COMMAND_ECHO NONE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
foreach(file usr/bin/plenwick usr/bin/plenwick-batch usr/bin/plenwick-unitsim usr/share/applications/plenwick.desktop
             usr/share/icons/hicolor/16x16/apps/plenwick.png usr/share/icons/hicolor/32x32/apps/plenwick.png
             usr/share/icons/hicolor/48x48/apps/plenwick.png usr/lib/udev/rules.d/70-plenwick.rules
             etc/xdg/plenwick/plenwick.conf usr/share/plenwick/plenwick-records.sql
             usr/share/plenwick/plenwick-station-role.sql usr/share/man/man1/plenwick.1.gz
             usr/share/man/man1/plenwick-batch.1.gz usr/share/man/man1/plenwick-unitsim.1.gz)
  if(NOT EXISTS ${SCRATCH}/${file})
    message(FATAL_ERROR "not installed: /${file}")
  endif()
endforeach()
file(READ ${SCRATCH}/usr/lib/udev/rules.d/70-plenwick.rules rule)
if(NOT rule MATCHES "ATTR\\{idVendor\\}==\"fff0\", ATTR\\{idProduct\\}==\"0001\"" OR NOT rule MATCHES "TAG\\+=\"uaccess\""
   OR NOT rule MATCHES "GROUP=\"plugdev\"")
  message(FATAL_ERROR "the udev rule does not give the operator the configured units:\n${rule}")
endif()
file(STRINGS ${SCRATCH}/etc/xdg/plenwick/plenwick.conf units REGEX "^units=")
if(NOT units STREQUAL "units=usb:fff0:0001")
  message(FATAL_ERROR "the settings name other units: ${units}")
endif()
file(READ ${SCRATCH}/usr/share/applications/plenwick.desktop entry)
if(NOT entry MATCHES "\nExec=plenwick\n" OR NOT entry MATCHES "\nIcon=plenwick\n")
  message(FATAL_ERROR "the desktop entry does not start the station with its icon:\n${entry}")
endif()
# The installed line-mode front end runs on its own, away from the build tree.
execute_process(COMMAND ${SCRATCH}/usr/bin/plenwick-batch --version RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output STREQUAL "plenwick-batch ${VERSION}\n")
  message(FATAL_ERROR "the installed plenwick-batch does not run (${result}): ${output}${errors}")
endif()
