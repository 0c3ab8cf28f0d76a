cmake_minimum_required(VERSION 3.25)
# Makes the Debian package from the build tree into a scratch folder and
# holds it to what Debian holds a package to: lintian prints no error and no
# warning, and (HARDENED) the programs carry the usual hardening. Checks
# besides that the package installs the settings as a conffile in /etc and
# brings the scripts that apply the udev rule.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -G DEB -B ${SCRATCH}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(GLOB debs ${SCRATCH}/*.deb)
list(LENGTH debs count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made no package (${result}): ${output}${errors}")
endif()

# The tags of hardening are infos (-I); a missing hardening fails here all the
# same. Every program here makes calls that the C library fortifies.
execute_process(COMMAND lintian --pedantic -I --fail-on error,warning ${debs}
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE errors)
message("lintian --pedantic:\n${report}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lintian finds errors or warnings (${result}):\n${report}${errors}")
endif()
foreach(tag hardening-no-bindnow hardening-no-relro hardening-no-pie hardening-no-stackprotector
            hardening-no-fortify-functions)
  if(HARDENED AND report MATCHES "${tag}")
    message(FATAL_ERROR "a program lacks hardening: ${tag}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb --contents ${debs} OUTPUT_VARIABLE contents)
foreach(file ./etc/xdg/plenwick/plenwick.conf ./usr/bin/plenwick ./usr/bin/plenwick-batch ./usr/bin/plenwick-unitsim
             ./usr/lib/udev/rules.d/70-plenwick.rules ./usr/share/doc/plenwick/copyright
             ./usr/share/man/man1/plenwick.1.gz ./usr/share/man/man1/plenwick-batch.1.gz
             ./usr/share/man/man1/plenwick-unitsim.1.gz)
  string(FIND "${contents}" " ${file}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${file}:\n${contents}")
  endif()
endforeach()
if(contents MATCHES " \\./usr/etc/" OR contents MATCHES "/unitsim\n")
  message(FATAL_ERROR "the package installs settings under /usr or the simulator by its bare name:\n${contents}")
endif()

set(control ${SCRATCH}/control)
execute_process(COMMAND dpkg-deb --control ${debs} ${control} RESULT_VARIABLE result)
file(READ ${control}/conffiles conffiles)
if(NOT result EQUAL 0 OR NOT conffiles STREQUAL "/etc/xdg/plenwick/plenwick.conf\n")
  message(FATAL_ERROR "the settings are not a conffile: ${conffiles}")
endif()
foreach(script postinst postrm)
  file(READ ${control}/${script} text)
  if(NOT text MATCHES "\\[ -d /run/udev \\]"
     OR NOT text MATCHES "udevadm trigger --subsystem-match=usb --attr-match=idVendor=fff0 --attr-match=idProduct=0001")
    message(FATAL_ERROR "${script} does not apply the rule to the station's units only where udev runs:\n${text}")
  endif()
  execute_process(COMMAND sh -n ${control}/${script} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${script} is no valid shell script")
  endif()
endforeach()

# The scripts run against a udevadm that only logs its arguments: on a machine
# where udev runs they reload the rules and trigger the station's units, where
# it does not (a chroot, a container) they call nothing, and for any other
# action they call nothing either. Both must succeed.
set(fakeBin ${SCRATCH}/bin)
file(WRITE ${fakeBin}/udevadm "#!/bin/sh\necho \"$*\" >> ${SCRATCH}/udevadm.log\n")
file(CHMOD ${fakeBin}/udevadm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(applied "control --reload-rules\ntrigger --subsystem-match=usb --attr-match=idVendor=fff0 --attr-match=idProduct=0001\n")
if(NOT EXISTS /run/udev)
  set(applied "")
endif()
foreach(run "postinst:configure:${applied}" "postrm:remove:${applied}" "postinst:abort-upgrade:" "postrm:upgrade:")
  string(REPLACE ":" ";" run "${run}")
  list(GET run 0 script)
  list(GET run 1 action)
  list(GET run 2 expected)
  file(REMOVE ${SCRATCH}/udevadm.log)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${fakeBin}:$ENV{PATH}" sh ${control}/${script} ${action}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  set(called "")
  if(EXISTS ${SCRATCH}/udevadm.log)
    file(READ ${SCRATCH}/udevadm.log called)
  endif()
  if(NOT result EQUAL 0 OR NOT called STREQUAL expected)
    message(FATAL_ERROR "${script} ${action} (${result}) called udevadm with:\n${called}\ninstead of:\n${expected}${errors}")
  endif()
endforeach()
