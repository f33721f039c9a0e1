# Install rules: headers, both libraries (versioned, with SONAME), a
# pkg-config file and a CMake package configuration, in the components that
# the Debian packages are made of (cmake/packaging.cmake):
#   runtime  libvx-cli.so.1
#   plat     libvx-plat-user.so.1 (the stand-in; the maker's on the device)
#   dev      headers, the libraries' link names, vx-cli.pc, the CMake package
#   host     vx-cli-host (host/CMakeLists.txt)
#   ssh, sshdev  the SSH component and its development files (src/ssh)
# and the manual pages and each package's documents (cmake/docs.cmake).
include(CMakePackageConfigHelpers)

# Run paths.  Installed anywhere but in a library folder that the dynamic
# loader searches by itself, the library finds its platform library, and
# the host the library, through a run path relative to where each is
# ($ORIGIN), so that the tree works wherever it is installed or copied (a
# prefix of one's own, a DESTDIR staging tree, a firmware image).  In the
# system's library folder (a prefix of /usr) there is none: the loader and
# ldconfig find the libraries, as distributions want.
set(_vx_system_libdir OFF)
foreach(_dir IN LISTS CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  if(_dir STREQUAL CMAKE_INSTALL_FULL_LIBDIR)
    set(_vx_system_libdir ON)
  endif()
endforeach()
if(_vx_system_libdir)
  option(VX_CLI_INSTALL_RPATH "Installed binaries find the libraries through a run path relative to $ORIGIN" OFF)
else()
  option(VX_CLI_INSTALL_RPATH "Installed binaries find the libraries through a run path relative to $ORIGIN" ON)
endif()

# Gives an installed target (installed into `dir`, relative to the prefix)
# its run path to the library folder.
function(vx_cli_install_rpath target dir)
  if(NOT VX_CLI_INSTALL_RPATH)
    return()
  endif()
  cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE _from)
  file(RELATIVE_PATH _rel ${_from} ${CMAKE_INSTALL_FULL_LIBDIR})
  if(_rel STREQUAL "")
    set(_rpath "$ORIGIN")
  else()
    set(_rpath "$ORIGIN/${_rel}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_rpath}")
endfunction()
vx_cli_install_rpath(vx-cli ${CMAKE_INSTALL_LIBDIR})
vx_cli_install_rpath(vx-plat-user ${CMAKE_INSTALL_LIBDIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/vx-cli ${CMAKE_SOURCE_DIR}/include/vx-plat
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h"
        PATTERN "cli_ssh.h" EXCLUDE) # with the SSH component (src/ssh)
install(DIRECTORY ${VX_CLI_GEN_DIR}/include/vx-cli
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")

install(TARGETS vx-cli EXPORT vx-cliTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vx-plat-user EXPORT vx-cliTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT plat NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT vx-cliTargets NAMESPACE vx-cli::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vx-cli COMPONENT dev)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vx-cliConfig.cmake.in
  ${CMAKE_BINARY_DIR}/vx-cliConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vx-cli)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vx-cliConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vx-cliConfig.cmake ${CMAKE_BINARY_DIR}/vx-cliConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vx-cli COMPONENT dev)

include(${CMAKE_CURRENT_LIST_DIR}/pkgconfig.cmake)
vx_cli_write_pc(${CMAKE_BINARY_DIR}/vx-cli.pc)
install(FILES ${CMAKE_BINARY_DIR}/vx-cli.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
