# Signs IN into OUT with osslsigncode: Authenticode, SHA-256.
#   -DIN= -DOUT= and either -DPKCS12= or -DCERT= with -DKEY=;
#   optional -DPASSWORD_FILE= and -DTIMESTAMP_URL=.
# The key's password comes from PASSWORD_FILE or from the environment's
# HALVERN_SIGN_PASSWORD, through osslsigncode's standard input: never on a
# command line, never in the log.
find_program(OSSLSIGNCODE osslsigncode REQUIRED)
if(PKCS12)
  set(key_args -pkcs12 ${PKCS12})
elseif(CERT AND KEY)
  set(key_args -certs ${CERT} -key ${KEY})
else()
  message(FATAL_ERROR "signing needs a PKCS#12 file, or a PEM certificate and key")
endif()
if(TIMESTAMP_URL)
  list(APPEND key_args -ts ${TIMESTAMP_URL})
endif()

if(PASSWORD_FILE)
  set(pass_args -readpass ${PASSWORD_FILE})
elseif(DEFINED ENV{HALVERN_SIGN_PASSWORD})
  # /dev/stdin rather than "-": older osslsigncode reads the password only from a file.
  set(pass_args -readpass /dev/stdin)
  # printf is the shell's own: the password is in no process's arguments.
  set(feed sh -c "printf '%s' \"$HALVERN_SIGN_PASSWORD\"")
endif()

get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
file(REMOVE ${OUT}.signing)
set(sign ${OSSLSIGNCODE} sign ${key_args} ${pass_args} -h sha256 -n halvern
         -in ${IN} -out ${OUT}.signing)
if(feed)
  execute_process(COMMAND ${feed} COMMAND ${sign} RESULT_VARIABLE failed OUTPUT_QUIET)
else()
  execute_process(COMMAND ${sign} RESULT_VARIABLE failed OUTPUT_QUIET)
endif()
if(failed)
  file(REMOVE ${OUT}.signing)
  message(FATAL_ERROR "osslsigncode could not sign ${IN}")
endif()
file(RENAME ${OUT}.signing ${OUT})
