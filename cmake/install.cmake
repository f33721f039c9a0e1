# Install rules: headers, both libraries (versioned, with SONAME), a
# pkg-config file and a CMake package configuration.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/vx-cli ${CMAKE_SOURCE_DIR}/include/vx-plat
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h"
        PATTERN "cli_ssh.h" EXCLUDE) # with the SSH component (src/ssh)
install(DIRECTORY ${VX_CLI_GEN_DIR}/include/vx-cli
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

install(TARGETS vx-cli vx-plat-user EXPORT vx-cliTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT vx-cliTargets NAMESPACE vx-cli::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vx-cli)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vx-cliConfig.cmake.in
  ${CMAKE_BINARY_DIR}/vx-cliConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vx-cli)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vx-cliConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vx-cliConfig.cmake ${CMAKE_BINARY_DIR}/vx-cliConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vx-cli)

configure_file(${CMAKE_SOURCE_DIR}/cmake/vx-cli.pc.in ${CMAKE_BINARY_DIR}/vx-cli.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vx-cli.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
