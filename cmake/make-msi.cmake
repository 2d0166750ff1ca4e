# Builds the Windows Installer package from the release's DLL and MIB module:
#   -DWIXL= -DMSIBUILD= -DMSIINFO= -DPYTHON= -DSOURCE= -DVERSION= -DDLL= -DSETUP_DLL=
#   -DSTAGE= -DOUT= -DEPOCH=, optional -DHELP_URL=, and the signing settings
#   of sign.cmake (SIGN=ON).
# The product code is fixed per version, the package code is derived from the
# package's content and every time is EPOCH, so that two builds of one commit
# give the same file and packages that differ have different package codes.
string(UUID product NAMESPACE 6F1B2C4E-8A57-4D0B-9E3C-572931100000
       NAME "halvern product ${VERSION}" TYPE SHA1 UPPER)

# The cabinet records each file's time: stage them with the release's.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${DLL} ${SETUP_DLL} ${SOURCE}/resources/HALVERN-MIB.txt DESTINATION ${STAGE})
execute_process(COMMAND touch -d @${EPOCH} halvern.dll halvern-setup.dll HALVERN-MIB.txt
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PYTHON} ${SOURCE}/cmake/dll_version.py ${DLL}
  OUTPUT_VARIABLE dll_version COMMAND_ERROR_IS_FATAL ANY)
list(GET dll_version 0 file_version)
list(GET dll_version 1 file_language)

get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
set(unsigned ${OUT})
if(SIGN)
  set(unsigned ${STAGE}/unsigned.msi)
endif()
execute_process(COMMAND ${WIXL} -a x64 -o ${unsigned}
    -D Version=${VERSION} -D ProductCode={${product}} ${SOURCE}/installer/halvern.wxs
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)

# What wixl does not write:
# - rollback actions, which it makes immediate: deferred (0x400) rollback
#   (0x100) without impersonation (0x800), from a DLL in the Binary table
#   (0x1), their result ignored (0x40);
# - the actions that set a property (51), on which it sets the no-impersonate
#   bit (0x800) that only deferred actions take;
# - the DLL's version and language, so that file versioning rules apply to
#   it (a versioned file has no hash);
# - the short name of a long file name;
# - the public properties that pass from the client to the installation;
# - the support link, which may hold any character a URL takes: added to
#   the Property table as a row of an imported table, since a quote would
#   end a query's string and no escape is taken there.
function(msi_query query)
  execute_process(COMMAND ${MSIBUILD} ${unsigned} -q "${query}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
msi_query("UPDATE CustomAction SET Type=3393 WHERE Action='RollbackRegisterAgent' OR Action='RollbackUnregisterAgent' OR Action='RollbackStopSnmp'")
msi_query("UPDATE CustomAction SET Type=51 WHERE Action='KeepInstallDir' OR Action='SetInstallLocation'")
msi_query("UPDATE File SET Version='${file_version}', Language='${file_language}' WHERE File='halvern.dll'")
msi_query("DELETE FROM MsiFileHash WHERE File_='halvern.dll'")
msi_query("UPDATE File SET FileName='HALVER~1.TXT|HALVERN-MIB.txt' WHERE File='HALVERN_MIB.txt'")
msi_query("UPDATE Property SET Value='INSTALLDIR;NEWERVERSIONFOUND;OLDERVERSIONFOUND' WHERE Property='SecureCustomProperties'")
if(HELP_URL)
  if(HELP_URL MATCHES "[\t\r\n]")
    message(FATAL_ERROR "HALVERN_HELP_URL holds a tab or a line end, which no link takes")
  endif()
  execute_process(COMMAND ${MSIINFO} export ${unsigned} Property
    OUTPUT_FILE ${STAGE}/Property.idt COMMAND_ERROR_IS_FATAL ANY)
  file(APPEND ${STAGE}/Property.idt "ARPHELPLINK\t${HELP_URL}\r\n")
  execute_process(COMMAND ${MSIBUILD} ${unsigned} -i ${STAGE}/Property.idt
    COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${PYTHON} ${SOURCE}/cmake/normalise_msi.py ${unsigned} ${EPOCH}
  COMMAND_ERROR_IS_FATAL ANY)
if(SIGN)
  set(IN ${unsigned})
  include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
endif()
