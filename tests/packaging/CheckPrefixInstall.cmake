# Installs the build under a scratch prefix with no DESTDIR, as a user trying
# the station out without root would, and checks that every file it wrote,
# the settings among them, lies under that prefix.
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install --prefix failed: ${errors}")
endif()
string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]+" written "${output}")
list(LENGTH written count)
if(count LESS 10)
  message(FATAL_ERROR "cmake --install named only ${count} files:\n${output}")
endif()
foreach(line IN LISTS written)
  string(REGEX REPLACE "^-- [A-Za-z-]+: " "" path "${line}")
  string(FIND "${path}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} wrote outside it: ${path}")
  endif()
endforeach()
foreach(file etc/xdg/plenwick/plenwick.conf lib/udev/rules.d/70-plenwick.rules bin/plenwick-unitsim
             share/man/man1/plenwick-unitsim.1.gz share/doc/plenwick/copyright)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed under the prefix: ${file}")
  endif()
endforeach()
