# The hardware command catalogue is generated at build time from the command
# list kept as data in src/hw/catalogue.txt.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VX_CATALOGUE_SOURCES
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_0.cpp
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_1.cpp
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_2.cpp
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_3.cpp
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_reg.cpp
  ${VX_CLI_GEN_DIR}/cli_product_tables.cpp)
# The product's records that are not part of the catalogue, read for the
# pre-built product tables.
set(VX_PRODUCT_RECORD_SOURCES
  ${CMAKE_SOURCE_DIR}/src/shell/builtins.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/users.cpp
  ${CMAKE_SOURCE_DIR}/src/hw/aal.cpp
  ${CMAKE_SOURCE_DIR}/src/hw/reg.cpp)
set(VX_CATALOGUE_OUTPUTS ${VX_CATALOGUE_SOURCES}
  ${VX_CLI_GEN_DIR}/include/vx-cli/cli_aal_catalogue.h
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_table.h
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_table.inc
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_modules.inc
  ${VX_CLI_GEN_DIR}/cli_aal_catalogue_names.txt)
add_custom_command(
  OUTPUT ${VX_CATALOGUE_OUTPUTS}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/gen_catalogue.py
          --input ${CMAKE_SOURCE_DIR}/src/hw/catalogue.txt --outdir ${VX_CLI_GEN_DIR}
          --records ${VX_PRODUCT_RECORD_SOURCES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_catalogue.py ${CMAKE_SOURCE_DIR}/tools/catalogue_prebuilt.py
          ${CMAKE_SOURCE_DIR}/src/hw/catalogue.txt ${VX_PRODUCT_RECORD_SOURCES}
  COMMENT "Generating the hardware command catalogue"
  VERBATIM)
add_custom_target(vx_catalogue_gen DEPENDS ${VX_CATALOGUE_OUTPUTS})
