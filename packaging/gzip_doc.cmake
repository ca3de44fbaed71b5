# Compresses one documentation file the way Debian wants it (gzip -9n: no
# name or time stamp inside, so the same input gives the same bytes).
#   cmake -DIN=<file> -DOUT=<file.gz> -DGZIP=<gzip> [-DMAN_VERSION=<version>] -P gzip_doc.cmake
# With MAN_VERSION, IN is a manual page whose .TH line gets that version, so
# the installed page names the version the binary was built as.
if(MAN_VERSION)
  file(STRINGS "${IN}" th REGEX "^\\.TH ")
  list(LENGTH th count)
  if(NOT count EQUAL 1 OR NOT th MATCHES "\"Lexswap [^\"]*\"")
    message(FATAL_ERROR "${IN}: wants one .TH line with a \"Lexswap <version>\" field")
  endif()
  string(REGEX REPLACE "\"Lexswap [^\"]*\"" "\"Lexswap ${MAN_VERSION}\"" stamped "${th}")
  file(READ "${IN}" text)
  string(REPLACE "${th}" "${stamped}" text "${text}")
  set(plain "${OUT}.in")
  file(WRITE "${plain}" "${text}")
else()
  set(plain "${IN}")
endif()
execute_process(COMMAND "${GZIP}" -9n -c "${plain}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${GZIP} failed on ${plain}: ${rc}")
endif()
