# Installs the build into a scratch prefix and checks the installed tree as
# a host sees it:
#   cmake -DBUILD_DIR= -DCHECK_DIR= -DWORK_DIR= -DC_COMPILER= -DGENERATOR=
#         -DSANITIZE=0|1 -DREADELF= -P install_check.cmake
# - each library has a versioned file and its SONAME libX.so.1;
# - a C program (host.c) built with the pkg-config files and one built
#   through the CMake package both call every entry point;
# - the installed headers name no header that is not installed;
# - the README's pkg-config line gives a host that starts as it is;
# - the installed programs find their library: a sample project is written
#   and upgraded with the installed barrowlift-sample and barrowlift-upgrade;
# - the README's stripped install works and its uninstall line removes
#   every file the install put in place.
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

# Each header an installed header names is installed too (or is the C
# library's).
file(GLOB installed_headers RELATIVE ${prefix}/include ${prefix}/include/*.h)
foreach(header ${installed_headers})
  file(READ ${prefix}/include/${header} text)
  string(REPLACE ";" " " text "${text}")  # not a list
  string(REGEX MATCHALL "[A-Za-z0-9_/.]+\\.h[^A-Za-z0-9_]" named "${text}")
  foreach(name ${named})
    string(REGEX REPLACE ".$" "" name "${name}")
    list(FIND installed_headers ${name} found)
    if(found EQUAL -1 AND NOT name STREQUAL "stdint.h")
      message(FATAL_ERROR "include/${header} names ${name}, not installed")
    endif()
  endforeach()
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
GetServiceState unknown
GetServiceBinaryPath 0
InstallService 0
UninstallService 0
StartServiceByName 0
StopServiceByName 0
RestartServiceByName 0
AppMessageBox 2
")

# Through pkg-config, with the README's line as a user types it once
# PKG_CONFIG_PATH names the installed tree: the host starts without
# LD_LIBRARY_PATH.
set(readme ${CHECK_DIR}/../../README.md)
file(STRINGS ${readme} pc_lines REGEX "^    cc host\\.c .*pkg-config")
list(LENGTH pc_lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "README.md: no single pkg-config line (${pc_lines})")
endif()
set(readme_dir ${WORK_DIR}/readme)
file(MAKE_DIRECTORY ${readme_dir})
file(COPY ${CHECK_DIR}/host.c DESTINATION ${readme_dir})
# "cc" is the compiler of this build, with its checks.
string(REPLACE ";" " " c_options "-std=c99;-Wall;-Wextra;-Werror;${sanitize_flags}")
file(CONFIGURE OUTPUT ${readme_dir}/bin/cc
     CONTENT "#!/bin/sh\nexec '${C_COMPILER}' ${c_options} \"$@\"\n")
file(CHMOD ${readme_dir}/bin/cc PERMISSIONS OWNER_READ OWNER_EXECUTE)
run(COMMAND sh -c "cd '${readme_dir}' && ${pc_lines}"
    ENV PKG_CONFIG_PATH=${pkgconfig_dir} "PATH=${readme_dir}/bin:$ENV{PATH}")
run(COMMAND ${readme_dir}/host ENV ${host_env} EXPECT "${host_output}")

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

# The README's stripped install and its uninstall line, run from a folder
# where "build" is this build tree, into a prefix of their own.
set(strip_prefix ${WORK_DIR}/stripped)
file(RELATIVE_PATH libsub ${prefix} ${libdir})
file(CREATE_LINK ${BUILD_DIR} ${readme_dir}/build SYMBOLIC)
foreach(what install uninstall)
  if(what STREQUAL "install")
    set(pattern "^    cmake --install build --prefix /opt/barrowlift --strip$")
  else()
    set(pattern "^    xargs .*build/install_manifest\\.txt$")
  endif()
  file(STRINGS ${readme} line REGEX "${pattern}")
  list(LENGTH line count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "README.md: no single ${what} line (${line})")
  endif()
  string(REPLACE "/opt/barrowlift" "${strip_prefix}" line "${line}")
  run(COMMAND sh -c "cd '${readme_dir}' && ${line}")
  if(what STREQUAL "install")
    run(COMMAND ${READELF} -S ${strip_prefix}/${libsub}/libBarrowlift.so.1
        OUTPUT sections)
    if(sections MATCHES "\\.debug_info|\\.symtab")
      message(FATAL_ERROR "the stripped library keeps its symbols")
    endif()
    run(COMMAND ${strip_prefix}/bin/barrowlift-sample project
                ${WORK_DIR}/s.RMWT 0)
    run(COMMAND ${strip_prefix}/bin/barrowlift-upgrade project 140
                ${WORK_DIR}/s.RMWT EXPECT "Ok: True\n")
  endif()
endforeach()
file(GLOB_RECURSE left LIST_DIRECTORIES false ${strip_prefix}/*)
if(left)
  message(FATAL_ERROR "uninstall left files behind: ${left}")
endif()
