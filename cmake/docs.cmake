# The documents that the packages install (included by
# cmake/packaging.cmake, after the targets):
#   - the manual page vx-cli-host(1), made by help2man from the host's own
#     --help and --version (so that the two cannot drift), in the component
#     host; in a cross-build the host runs behind the emulator;
#   - libvx-cli(3), written by hand (docs/man/libvx-cli.3), and the README,
#     whose example the page points to, with the documents it links to
#     (docs/*.md), in the component dev;
#   - in every package's /usr/share/doc/PACKAGE/: the Debian changelog
#     (changelog.Debian.gz) and the copyright file (cmake/debian/copyright);
#     and its lintian overrides, for the warnings that do not apply.
# Manual pages and changelogs are compressed with gzip -9n, as Debian wants
# (no name, no time stamp: the same bytes at every build).

set(VX_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)
# Made files in made/, each compressed copy in a folder of its own.
file(MAKE_DIRECTORY ${VX_DOC_BUILD_DIR}/made ${VX_DOC_BUILD_DIR}/man1 ${VX_DOC_BUILD_DIR}/man3
     ${VX_DOC_BUILD_DIR}/readme ${VX_DOC_BUILD_DIR}/debian)
find_program(VX_GZIP gzip REQUIRED)
set(_vx_doc_outputs)

# Compresses `in` into `out` (both absolute) at build time.
function(vx_cli_gzip in out)
  get_filename_component(_plain ${out} NAME_WLE)
  get_filename_component(_dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${in} ${_dir}/${_plain}
    COMMAND ${VX_GZIP} -9nf ${_dir}/${_plain}
    DEPENDS ${in} VERBATIM)
  set(_vx_doc_outputs ${_vx_doc_outputs} ${out} PARENT_SCOPE)
endfunction()

# vx-cli-host(1).
if(TARGET vx-cli-host)
  find_program(VX_HELP2MAN help2man)
  if(VX_HELP2MAN)
    set(_program $<TARGET_FILE:vx-cli-host>)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
      # help2man runs one program: a script that runs the host emulated.
      list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" _emulator)
      set(_program ${VX_DOC_BUILD_DIR}/vx-cli-host-emulated)
      file(GENERATE OUTPUT ${_program}
           CONTENT "#!/bin/sh\nexec \"${_emulator}\" \"$<TARGET_FILE:vx-cli-host>\" \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
    endif()
    add_custom_command(OUTPUT ${VX_DOC_BUILD_DIR}/made/vx-cli-host.1
      COMMAND ${VX_HELP2MAN} --no-info --section=1
              --include=${CMAKE_SOURCE_DIR}/docs/man/vx-cli-host.h2m
              --output=${VX_DOC_BUILD_DIR}/made/vx-cli-host.1 ${_program}
      DEPENDS vx-cli-host ${CMAKE_SOURCE_DIR}/docs/man/vx-cli-host.h2m VERBATIM)
    vx_cli_gzip(${VX_DOC_BUILD_DIR}/made/vx-cli-host.1 ${VX_DOC_BUILD_DIR}/man1/vx-cli-host.1.gz)
    install(FILES ${VX_DOC_BUILD_DIR}/man1/vx-cli-host.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
  else()
    message(STATUS "vx-cli-host(1): help2man not found; the manual page is not made")
  endif()
endif()

# libvx-cli(3) and the README.
vx_cli_gzip(${CMAKE_SOURCE_DIR}/docs/man/libvx-cli.3 ${VX_DOC_BUILD_DIR}/man3/libvx-cli.3.gz)
vx_cli_gzip(${CMAKE_SOURCE_DIR}/README.md ${VX_DOC_BUILD_DIR}/readme/README.md.gz)
# The documents the README links to (docs/*.md), beside it as docs/.
file(GLOB _vx_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
set(_vx_docs_gz)
foreach(_doc ${_vx_docs})
  get_filename_component(_name ${_doc} NAME)
  file(MAKE_DIRECTORY ${VX_DOC_BUILD_DIR}/docs/${_name})
  vx_cli_gzip(${_doc} ${VX_DOC_BUILD_DIR}/docs/${_name}/${_name}.gz)
  list(APPEND _vx_docs_gz ${VX_DOC_BUILD_DIR}/docs/${_name}/${_name}.gz)
endforeach()
install(FILES ${VX_DOC_BUILD_DIR}/man3/libvx-cli.3.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)

# The changelog of the Debian packages (one for all: they are built
# together), and the copyright file.
set(VX_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in
               ${VX_DOC_BUILD_DIR}/made/changelog.Debian @ONLY)
vx_cli_gzip(${VX_DOC_BUILD_DIR}/made/changelog.Debian ${VX_DOC_BUILD_DIR}/debian/changelog.Debian.gz)

# Gives the component's package (named `package`) its document folder.
function(vx_cli_package_docs component package)
  install(FILES ${VX_DOC_BUILD_DIR}/debian/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(component STREQUAL "dev")
    install(FILES ${VX_DOC_BUILD_DIR}/readme/README.md.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT dev)
    install(FILES ${_vx_docs_gz}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}/docs COMPONENT dev)
  endif()
  # The warnings of lintian that do not apply to these packages.
  set(_overrides "# Not uploaded to Debian's archive: there is no bug for the first\n"
                 "# version to close.\n"
                 "initial-upload-closes-no-bugs\n")
  if(package MATCHES "^lib.*[0-9]$")
    list(APPEND _overrides "# CPack adds ldconfig to the maintainer scripts of every library\n"
                           "# package; the ldconfig trigger (cmake/debian/triggers) is there too.\n"
                           "maintscript-calls-ldconfig\n")
  endif()
  string(JOIN "" _overrides ${_overrides})
  file(WRITE ${VX_DOC_BUILD_DIR}/overrides/${package} "${_overrides}")
  install(FILES ${VX_DOC_BUILD_DIR}/overrides/${package}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endfunction()

add_custom_target(vx_cli_docs ALL DEPENDS ${_vx_doc_outputs})
