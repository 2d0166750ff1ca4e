# CPack's post-build step: makes each ZIP it built reproducible, then writes
# SHA256SUMS beside the packages, over the ZIP and the MSI (where one is built).
set(packages ${CPACK_PACKAGE_FILES})
foreach(package IN LISTS packages)
  if(package MATCHES "\\.zip$")
    execute_process(
      COMMAND ${CPACK_HALVERN_PYTHON} ${CPACK_HALVERN_SOURCE_DIR}/cmake/normalise_zip.py
              ${package} ${CPACK_HALVERN_EPOCH}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
if(CPACK_HALVERN_MSI)
  if(NOT EXISTS ${CPACK_HALVERN_MSI})
    message(FATAL_ERROR "${CPACK_HALVERN_MSI} is missing: build the project before packing it")
  endif()
  list(APPEND packages ${CPACK_HALVERN_MSI})
endif()
set(sums "")
foreach(package IN LISTS packages)
  file(SHA256 ${package} sum)
  cmake_path(GET package FILENAME name)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
