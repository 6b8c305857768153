# Installation (cmake --install BUILD --prefix PREFIX):
#   lib/      libBarrowlift, libCairnlift and libPellucorSys with versioned
#             names (libX.so.MAJOR is the SONAME) and the libX.so link
#   include/  barrowlift.h, cairnlift.h, pellucor_sys.h: the entry points,
#             for C and C++
#   bin/      barrowlift-upgrade, barrowlift-sample, cairnlift-upgrade,
#             cairnlift-sample, Hearthgate (installed by tools/CMakeLists.txt)
#   lib/cmake/Barrowlift/  the CMake package: find_package(Barrowlift)
#             gives Barrowlift::Barrowlift, Barrowlift::Cairnlift and
#             Barrowlift::PellucorSys
#   lib/pkgconfig/  barrowlift.pc, cairnlift.pc, pellucorsys.pc
# The package and pkg-config files find the tree relative to their own
# place, so the install prefix may be chosen at install time.
include(CMakePackageConfigHelpers)

set(bl_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Barrowlift)
set(bl_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(library Barrowlift Cairnlift PellucorSys)
  target_include_directories(${library} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS Barrowlift Cairnlift PellucorSys EXPORT BarrowliftTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/container_upgrade/barrowlift.h
              ${PROJECT_SOURCE_DIR}/archive_upgrade/cairnlift.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/framework/pellucor_sys/exports.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} RENAME pellucor_sys.h)

install(EXPORT BarrowliftTargets NAMESPACE Barrowlift::
        DESTINATION ${bl_cmake_dir})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/BarrowliftConfig.cmake.in
  ${PROJECT_BINARY_DIR}/BarrowliftConfig.cmake
  INSTALL_DESTINATION ${bl_cmake_dir})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/BarrowliftConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/BarrowliftConfig.cmake
              ${PROJECT_BINARY_DIR}/BarrowliftConfigVersion.cmake
        DESTINATION ${bl_cmake_dir})

# The prefix as seen from the pkg-config folder ("../.." for lib/pkgconfig).
file(RELATIVE_PATH bl_pc_prefix /prefix/${bl_pkgconfig_dir} /prefix)
foreach(pc barrowlift cairnlift pellucorsys)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in
                 ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${bl_pkgconfig_dir})
endforeach()

# The installed tree serves a C host: install into a scratch prefix, check
# the SONAMEs, and build and run a C program that calls every entry point,
# once through pkg-config and once through the CMake package.
add_test(NAME install_and_link_c_host
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DCHECK_DIR=${PROJECT_SOURCE_DIR}/tools/install_check
                 -DWORK_DIR=${PROJECT_BINARY_DIR}/install_check
                 -DC_COMPILER=${CMAKE_C_COMPILER}
                 -DGENERATOR=${CMAKE_GENERATOR}
                 "-DSANITIZE=$<BOOL:${BL_SANITIZE}>"
                 -DREADELF=${CMAKE_READELF}
                 -P ${PROJECT_SOURCE_DIR}/tools/install_check/install_check.cmake)
set_tests_properties(install_and_link_c_host PROPERTIES TIMEOUT 600)
