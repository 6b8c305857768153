# Installs the build into a scratch prefix and checks the installed tree as
# a host sees it:
#   cmake -DBUILD_DIR= -DCHECK_DIR= -DWORK_DIR= -DC_COMPILER= -DGENERATOR=
#         -DSANITIZE=0|1 -DREADELF= -P install_check.cmake
# - each library has a versioned file and its SONAME libX.so.1;
# - a C program (host.c) built with the pkg-config files and one built
#   through the CMake package both call every entry point;
# - the installed programs find their library: a sample project is written
#   and upgraded with the installed barrowlift-sample and barrowlift-upgrade.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  cmake_parse_arguments(ARG "" "OUTPUT;EXPECT" "COMMAND;ENV" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARG_ENV} ${ARG_COMMAND}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARG_COMMAND}\n${out}\n${err}")
  endif()
  if(DEFINED ARG_EXPECT AND NOT out STREQUAL ARG_EXPECT)
    message(FATAL_ERROR "${ARG_COMMAND}\nprinted:\n${out}\nexpected:\n"
                        "${ARG_EXPECT}")
  endif()
  if(ARG_OUTPUT)
    set(${ARG_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The library folder is where the pkg-config files are.
file(GLOB_RECURSE pc_files ${prefix}/*/barrowlift.pc)
list(LENGTH pc_files count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "barrowlift.pc not installed (${pc_files})")
endif()
get_filename_component(pkgconfig_dir ${pc_files} DIRECTORY)
get_filename_component(libdir ${pkgconfig_dir} DIRECTORY)

foreach(library Barrowlift Cairnlift PellucorSys)
  set(link ${libdir}/lib${library}.so)
  if(NOT IS_SYMLINK ${link})
    message(FATAL_ERROR "${link} is not the link to a versioned library")
  endif()
  run(COMMAND ${READELF} -d ${link} OUTPUT dynamic)
  if(NOT dynamic MATCHES "Library soname: \\[lib${library}\\.so\\.1\\]")
    message(FATAL_ERROR "${link}: no SONAME lib${library}.so.1\n${dynamic}")
  endif()
  if(NOT EXISTS ${libdir}/lib${library}.so.1)
    message(FATAL_ERROR "lib${library}.so.1 not installed")
  endif()
endforeach()
foreach(file include/barrowlift.h include/cairnlift.h include/pellucor_sys.h
             bin/barrowlift-upgrade bin/barrowlift-sample
             bin/cairnlift-upgrade bin/cairnlift-sample bin/Hearthgate)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} not installed")
  endif()
endforeach()

set(sanitize_flags)
if(SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined)
endif()
# No service manager on the PATH: the service functions change nothing.
file(MAKE_DIRECTORY ${WORK_DIR}/empty_path)
set(host_env PATH=${WORK_DIR}/empty_path)
set(host_output "Barrowlift140 0
UpgradeJgwj 0
UpgradeClk 7
UpgradeFile16 0
ServiceExists 0
GetServiceState 0
GetServiceBinaryPath 0
InstallService 0
UninstallService 0
StartServiceByName 0
StopServiceByName 0
RestartServiceByName 0
AppMessageBox 2
")

# Through pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(pc_env PKG_CONFIG_PATH=${pkgconfig_dir})
run(COMMAND ${PKG_CONFIG} --cflags --libs barrowlift cairnlift pellucorsys
    ENV ${pc_env} OUTPUT flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${sanitize_flags}
            ${CHECK_DIR}/host.c ${flags} -Wl,-rpath,${libdir}
            -o ${WORK_DIR}/pkg_config_host)
run(COMMAND ${WORK_DIR}/pkg_config_host ENV ${host_env} EXPECT "${host_output}")

# Through the CMake package.
string(REPLACE ";" " " c_flags "${sanitize_flags}")
run(COMMAND ${CMAKE_COMMAND} -S ${CHECK_DIR} -B ${WORK_DIR}/cmake_host
            -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
            -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${c_flags}")
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_host)
run(COMMAND ${WORK_DIR}/cmake_host/host ENV ${host_env} EXPECT "${host_output}")

# The installed programs load their library from the installed tree.
run(COMMAND ${prefix}/bin/barrowlift-sample project ${WORK_DIR}/p.RMWT 0)
run(COMMAND ${prefix}/bin/barrowlift-upgrade project 140 ${WORK_DIR}/p.RMWT
    EXPECT "Ok: True\n")
