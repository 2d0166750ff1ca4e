# Run at the end of the install: writes SHA256SUMS over the release's files
# (HALVERN_FILES), in the form `sha256sum -c` reads, and gives each of them
# and their folder the release's one time (HALVERN_EPOCH), so that the archive
# does not depend on when or where it was built.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(files ${HALVERN_FILES})
list(SORT files)

set(sums "")
foreach(name IN LISTS files)
  file(SHA256 ${root}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${root}/SHA256SUMS "${sums}")
message(STATUS "Installing: ${root}/SHA256SUMS")

execute_process(COMMAND touch -h -d @${HALVERN_EPOCH} ${files} SHA256SUMS .
  WORKING_DIRECTORY ${root} COMMAND_ERROR_IS_FATAL ANY)
