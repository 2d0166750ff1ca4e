# CPack's post-build step: makes each ZIP it built reproducible.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(
      COMMAND ${CPACK_HALVERN_PYTHON} ${CPACK_HALVERN_SOURCE_DIR}/cmake/normalise_zip.py
              ${package} ${CPACK_HALVERN_EPOCH}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
