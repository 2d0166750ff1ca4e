# Builds the Windows Installer package from the release's DLL and MIB module:
#   -DWIXL= -DMSIBUILD= -DPYTHON= -DSOURCE= -DVERSION= -DDLL= -DSETUP_DLL=
#   -DSTAGE= -DOUT= -DEPOCH=, and the signing settings of sign.cmake (SIGN=ON).
# Product and package codes are fixed per version and every time is EPOCH,
# so that two builds of one commit give the same file.
string(UUID product NAMESPACE 6F1B2C4E-8A57-4D0B-9E3C-572931100000
       NAME "halvern product ${VERSION}" TYPE SHA1 UPPER)
string(UUID package NAMESPACE 6F1B2C4E-8A57-4D0B-9E3C-572931100000
       NAME "halvern package ${VERSION}" TYPE SHA1 UPPER)

# The cabinet records each file's time: stage them with the release's.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${DLL} ${SETUP_DLL} ${SOURCE}/resources/HALVERN-MIB.txt DESTINATION ${STAGE})
execute_process(COMMAND touch -d @${EPOCH} halvern.dll halvern-setup.dll HALVERN-MIB.txt
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)

get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
set(unsigned ${OUT})
if(SIGN)
  set(unsigned ${STAGE}/unsigned.msi)
endif()
execute_process(COMMAND ${WIXL} -a x64 -o ${unsigned}
    -D Version=${VERSION} -D ProductCode={${product}} ${SOURCE}/installer/halvern.wxs
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
# wixl writes Execute="rollback" as an immediate action: give the rollback
# its type, deferred (0x400) rollback (0x100) without impersonation (0x800),
# from a DLL in the Binary table (0x1), its result ignored (0x40).
execute_process(COMMAND ${MSIBUILD} ${unsigned}
    -q "UPDATE CustomAction SET Type=3393 WHERE Action='RollbackRegisterAgent'"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PYTHON} ${SOURCE}/cmake/normalise_msi.py ${unsigned} {${package}} ${EPOCH}
  COMMAND_ERROR_IS_FATAL ANY)
if(SIGN)
  set(IN ${unsigned})
  include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
endif()
