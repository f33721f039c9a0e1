# Debian packages with CPack, one per install component (cmake/install.cmake):
#   libvx-cli1        the library, libvx-cli.so.1
#   libvx-plat-user1  the platform library's stand-in, libvx-plat-user.so.1
#                     (a device image puts the maker's library in its place)
#   libvx-cli-dev     headers, link names, vx-cli.pc, the CMake package,
#                     libvx-cli(3)
#   libvx-cli-ssh1    the SSH server component, libvx-cli-ssh.so.1
#   libvx-cli-ssh-dev its header, link name, vx-cli-ssh.pc, CMake package
#   vx-cli-host       the reference host, vx-cli-host(1)
# (the two SSH packages when libssh is there), each with its changelog and
# copyright file in /usr/share/doc/PACKAGE/ (cmake/docs.cmake).
# for the architecture of the build (amd64, or arm64 when cross-built with
# cmake/toolchains/aarch64-linux-gnu.cmake).  Configure with the prefix /usr
# (the "package" and "aarch64" presets do), build, then in the build folder:
#   cpack            (tools/packages.sh does all of it)
# The dependencies on the C and C++ runtime come from dpkg-shlibdeps, those
# between the packages from the components: exact versions, since they are
# built together.  `lintian` finds no error in them (tools/test-packages.sh).

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(VX_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VX_DEB_ARCH amd64)
else()
  set(VX_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(VX_CLI_PACKAGE_MAINTAINER "vx-cli developers <vx-cli@example.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vx-cli)
# The source package that the changelog names.
set(CPACK_DEBIAN_PACKAGE_SOURCE vx-cli)
# CPack's own default summary: CPack then puts no summary of the project
# before each package's description, whose first line is its summary.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VX_CLI_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The packages carry the binaries without their debugging information.
set(CPACK_STRIP_FILES ON)
# Folders the packages make are rwxr-xr-x whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime plat dev)
if(VX_CLI_BUILD_HOST AND EXISTS ${CMAKE_SOURCE_DIR}/host/CMakeLists.txt)
  list(APPEND CPACK_COMPONENTS_ALL host)
endif()
if(TARGET vx-cli-ssh)
  list(APPEND CPACK_COMPONENTS_ALL ssh sshdev)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # name_version-release_arch.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VX_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the packages' staging folders rather than
# among the installed packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The library packages say which of their versions a program needs (a
# shlibs file).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# The library packages have the loader's cache brought up to date by the
# ldconfig trigger (cmake/debian/triggers), as Debian asks.
set(VX_DEB_LIBRARY_CONTROL ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvx-cli1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${VX_DEB_LIBRARY_CONTROL})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# libvx-cli.so opens libcrypt.so.1 at its first password digest rather than
# linking it, so dpkg-shlibdeps does not see that need.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libcrypt1 (>= 1:4.3.0)")
set(CPACK_DEBIAN_PLAT_PACKAGE_NAME libvx-plat-user1)
set(CPACK_DEBIAN_PLAT_PACKAGE_CONTROL_EXTRA ${VX_DEB_LIBRARY_CONTROL})
set(CPACK_DEBIAN_PLAT_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvx-cli-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_SSH_PACKAGE_NAME libvx-cli-ssh1)
set(CPACK_DEBIAN_SSH_PACKAGE_CONTROL_EXTRA ${VX_DEB_LIBRARY_CONTROL})
set(CPACK_DEBIAN_SSH_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_SSHDEV_PACKAGE_NAME libvx-cli-ssh-dev)
set(CPACK_DEBIAN_SSHDEV_PACKAGE_SECTION libdevel)
# vx-cli-ssh.pc requires libssh.pc (for static links), which pkg-config
# reads even for a shared link.
set(CPACK_DEBIAN_SSHDEV_PACKAGE_DEPENDS "libssh-dev (>= 0.10)")
set(CPACK_DEBIAN_HOST_PACKAGE_NAME vx-cli-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION admin)

# Each package's document folder, the manual pages.
include(${CMAKE_CURRENT_LIST_DIR}/docs.cmake)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${_component} _upper)
  vx_cli_package_docs(${_component} ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
endforeach()

include(CPack)

# Each description: its summary line, then the text (no ";": CMake would
# take it for a list separator).
cpack_add_component(plat DISPLAY_NAME "libvx-plat-user" DESCRIPTION
  "platform library stand-in for vx-cli
The three platform calls that libvx-cli makes (vx_strtol, vx_printf and
vx_event_dest_set), for machines without the chip maker's platform
library, which a device image installs in its place.")
cpack_add_component(runtime DISPLAY_NAME "libvx-cli" DEPENDS plat DESCRIPTION
  "interactive command-line library of a network system-on-chip
Banner, login, prompt, line editing with history, context help and
completion, parsing against registered syntax templates and dispatch to
command handlers, over a console or telnet. With the hardware command
catalogue, forwarded to the kernel driver, and the register commands.")
cpack_add_component(dev DISPLAY_NAME "libvx-cli development files" DEPENDS runtime plat DESCRIPTION
  "development files of libvx-cli
The C headers, the link names of both libraries, the pkg-config file
vx-cli.pc, the CMake package vx-cli and the manual page libvx-cli(3).")
set(_vx_host_depends runtime)
if(ssh IN_LIST CPACK_COMPONENTS_ALL)
  cpack_add_component(ssh DISPLAY_NAME "libvx-cli-ssh" DEPENDS runtime DESCRIPTION
    "SSH server for the sessions of libvx-cli
Serves the library's ordinary sessions to SSH clients, on libssh: logins
by password, keyboard-interactive or public key against the library's own
accounts, interactive shells and exec scripts with their exit status.")
  cpack_add_component(sshdev DISPLAY_NAME "libvx-cli-ssh development files" DEPENDS ssh dev
    DESCRIPTION "development files of libvx-cli-ssh
The C header vx-cli/cli_ssh.h, the link name of libvx-cli-ssh, the
pkg-config file vx-cli-ssh.pc and the CMake package vx-cli-ssh.")
  list(APPEND _vx_host_depends ssh)
endif()
if(host IN_LIST CPACK_COMPONENTS_ALL)
  cpack_add_component(host DISPLAY_NAME "vx-cli-host" DEPENDS ${_vx_host_depends} DESCRIPTION
    "reference host of libvx-cli
Runs command-line sessions on the console and over telnet, or the lines
of a script, on the product configuration. The chip simulator answers the
hardware commands where the kernel command device is missing. Manual page
vx-cli-host(1).")
endif()
