# Run by cmake --install (and cpack): the unit, the list of agents and the
# snmpd drop-in, each naming the others where this install puts them. With
# the prefix /usr, the configuration goes in /etc, as GNUInstallDirs has it.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconf /etc)
else()
  set(sysconf "${prefix}/etc")
endif()
set(BINDIR "${prefix}/${bindir}")
set(CONFIG "${sysconf}/agenthost/agents.conf")
set(AGENTS "")
if(dll_name)
  set(AGENTS "${prefix}/${program_dir}/${dll_name}")
endif()
configure_file("${package_dir}/agenthost.service.in" "${binary_dir}/agenthost.service" @ONLY)
configure_file("${package_dir}/agents.conf.in" "${binary_dir}/agents.conf" @ONLY)
file(INSTALL "${binary_dir}/agenthost.service" DESTINATION "${prefix}/lib/systemd/system")
file(INSTALL "${binary_dir}/agents.conf" DESTINATION "${sysconf}/agenthost")
file(INSTALL "${package_dir}/snmpd.conf" DESTINATION "${sysconf}/snmp/snmpd.conf.d"
     RENAME agenthost.conf)
