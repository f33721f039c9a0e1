# vx-cli.pc.  With the library and include folders given relative to the
# prefix (as GNUInstallDirs gives them), the file finds the prefix from
# where it lies (${pcfiledir}, however deep the library folder is:
# lib, lib64, lib/x86_64-linux-gnu), so that the installed tree can be used
# where it is staged (DESTDIR, a sysroot) or wherever it is moved.  A folder
# given as an absolute path is written as it is.
#
# Also a script, for checking the file of any folders:
#   cmake -DLIBDIR=lib/x86_64-linux-gnu -DINCLUDEDIR=include -DPREFIX=/usr \
#         -DOUT=vx-cli.pc -P cmake/pkgconfig.cmake

set(VX_CLI_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/vx-cli.pc.in)

# Writes the file to `out` for the folders `libdir` and `includedir` of the
# prefix `prefix`.
function(vx_cli_pc_file out libdir includedir prefix version description)
  if(IS_ABSOLUTE "${libdir}")
    set(VX_PC_PREFIX "${prefix}")
    set(VX_PC_LIBDIR "${libdir}")
  else()
    # From <prefix>/<libdir>/pkgconfig up to the prefix.
    file(RELATIVE_PATH _up "/prefix/${libdir}/pkgconfig" "/prefix")
    set(VX_PC_PREFIX "\${pcfiledir}/${_up}")
    set(VX_PC_LIBDIR "\${prefix}/${libdir}")
  endif()
  if(IS_ABSOLUTE "${includedir}")
    set(VX_PC_INCLUDEDIR "${includedir}")
  else()
    set(VX_PC_INCLUDEDIR "\${prefix}/${includedir}")
  endif()
  set(VX_PC_VERSION "${version}")
  set(VX_PC_DESCRIPTION "${description}")
  configure_file(${VX_CLI_PC_TEMPLATE} ${out} @ONLY)
endfunction()

# The project's own file.
function(vx_cli_write_pc out)
  vx_cli_pc_file(${out} "${CMAKE_INSTALL_LIBDIR}" "${CMAKE_INSTALL_INCLUDEDIR}"
                 "${CMAKE_INSTALL_PREFIX}" "${PROJECT_VERSION}" "${PROJECT_DESCRIPTION}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vx_cli_pc_file("${OUT}" "${LIBDIR}" "${INCLUDEDIR}" "${PREFIX}" "0" "check")
endif()
