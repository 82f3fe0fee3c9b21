# Makes a test root CA and a server certificate for 127.0.0.1 signed by it in DIR, in the
# file names of tests/support/https_test_server.py, which then serves with them. The root
# is built into the program under test, so it lasts as long as a build folder may.
# Usage: cmake -DDIR=folder -P make_test_pki.cmake
find_program(OPENSSL openssl REQUIRED)
file(MAKE_DIRECTORY ${DIR})

function(run_openssl)
  execute_process(COMMAND ${OPENSSL} ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET
                  ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "openssl ${ARGN}: ${errors}")
  endif()
endfunction()

set(days 3650)
run_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
            -keyout ${DIR}/ca.key -out ${DIR}/ca.pem -days ${days}
            -subj "/CN=Dunel Integration Test Root CA"
            -addext "basicConstraints=critical,CA:TRUE"
            -addext "keyUsage=critical,keyCertSign,cRLSign")
run_openssl(req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
            -keyout ${DIR}/server.key -out ${DIR}/server.csr -subj "/CN=127.0.0.1")
file(WRITE ${DIR}/server.ext
     "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
     "extendedKeyUsage=serverAuth\n")
run_openssl(x509 -req -in ${DIR}/server.csr -CA ${DIR}/ca.pem -CAkey ${DIR}/ca.key
            -CAcreateserial -out ${DIR}/server.pem -days ${days} -extfile ${DIR}/server.ext)
