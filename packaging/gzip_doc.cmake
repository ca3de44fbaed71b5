# Compresses one documentation file the way Debian wants it (gzip -9n: no
# name or time stamp inside, so the same input gives the same bytes).
#   cmake -DIN=<file> -DOUT=<file.gz> -DGZIP=<gzip> -P gzip_doc.cmake
execute_process(COMMAND "${GZIP}" -9n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${GZIP} failed on ${IN}: ${rc}")
endif()
