# Installed as a Linux program: the Winelib program, and the agent DLL the
# main project gives, in lib/halvern; a launcher that starts it with Wine in
# bin; a systemd unit; the service's list of agents, and a drop-in that lets
# it reach snmpd's AgentX socket, in etc; its manual page and copyright.
# The Debian package holds the same: (cd build/<preset>/host && cpack).
include(GNUInstallDirs)
set(HALVERN_DLL "" CACHE FILEPATH "The agent DLL installed beside the host, and listed for the service")
set(HALVERN_EPOCH "" CACHE STRING "The time the package's files carry (the main project gives the last commit's)")
set(HALVERN_MAINTAINER "The halvern developers <halvern@users.noreply.example>" CACHE STRING
    "The package's maintainer, as Debian writes one: a name and an address")
set(package_dir ${CMAKE_CURRENT_SOURCE_DIR}/package)
set(program_dir lib/halvern)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/halvern-agenthost)

find_program(WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
cmake_path(RELATIVE_PATH program_dir BASE_DIRECTORY ${CMAKE_INSTALL_BINDIR}
           OUTPUT_VARIABLE program_from_bin)
configure_file(${package_dir}/agenthost.in launcher/agenthost @ONLY)

# The manual page and the changelog as Debian keeps them: gzip with no name
# or time of its own.
set(gzipped)
configure_file(${package_dir}/changelog.in changelog @ONLY)
foreach(file_in ${package_dir}/agenthost.1 ${CMAKE_CURRENT_BINARY_DIR}/changelog)
  cmake_path(GET file_in FILENAME file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${file_in} ${file}.gz
    DEPENDS ${file_in} VERBATIM)
  list(APPEND gzipped ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(agenthost-docs ALL DEPENDS ${gzipped})

# winegcc's own launcher, agenthost.exe, looks for wine on PATH: not installed.
install(PROGRAMS $<TARGET_FILE:agenthost>.so DESTINATION ${program_dir})
if(HALVERN_DLL)
  install(FILES ${HALVERN_DLL} DESTINATION ${program_dir})
  cmake_path(GET HALVERN_DLL FILENAME dll_name)
endif()
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/launcher/agenthost DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/agenthost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_dir}/copyright DESTINATION ${doc_dir})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})
# The unit, the list of agents and the drop-in name where they are
# installed, which --prefix (or the package's /usr, with /etc) decides.
install(CODE "set(package_dir \"${package_dir}\")
set(binary_dir \"${CMAKE_CURRENT_BINARY_DIR}\")
set(bindir \"${CMAKE_INSTALL_BINDIR}\")
set(program_dir \"${program_dir}\")
set(dll_name \"${dll_name}\")")
install(SCRIPT ${package_dir}/install.cmake)

# A Debian package of the host, depending on what it runs with and on the
# libraries it links (dpkg-shlibdeps), its files all of one time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvern-agenthost)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SNMP extension agents served through snmpd, under Wine")
set(CPACK_PACKAGE_DESCRIPTION "agenthost loads 64-bit Windows SNMP extension agent DLLs\n\
under Wine and serves their regions to snmpd as an AgentX subagent, as the\n\
Windows SNMP service would. Each agent runs in a worker process of its own,\n\
watched and restarted by a supervisor. The package serves halvern.dll,\n\
installed beside the host, through the system's snmpd.")
set(CPACK_PACKAGE_CONTACT ${HALVERN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "wine64, snmpd, adduser")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${package_dir}/postinst ${package_dir}/prerm ${package_dir}/postrm ${package_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package-time.cmake)
file(CONFIGURE OUTPUT package-time.cmake
  CONTENT "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT \"${HALVERN_EPOCH}\" STREQUAL \"\")
  set(ENV{SOURCE_DATE_EPOCH} ${HALVERN_EPOCH})
endif()\n")
include(CPack)
