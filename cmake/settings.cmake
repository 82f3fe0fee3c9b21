# Build-time settings: compiled into the program, never read at run time.
set(DUNEL_APP_IDENTIFIER "mk.dunel.accounting" CACHE STRING
    "Reverse-domain application identifier (single-instance names)")
set(DUNEL_FRONTEND_DIST "${CMAKE_SOURCE_DIR}/frontend" CACHE PATH
    "Folder of the web application embedded into the program")
set(DUNEL_BACKEND_URL "https://api.dunel.example/api" CACHE STRING
    "API base address of the accounting backend, handed to the scanning service")
if(NOT DUNEL_BACKEND_URL MATCHES "^https://[^/?#]+/api$")
  message(FATAL_ERROR "DUNEL_BACKEND_URL must be an https address whose path is /api")
endif()
set(DUNEL_RELEASES_URL "https://releases.dunel.example/api/public/accounting/releases" CACHE STRING
    "Address of the published release list")
if(NOT DUNEL_RELEASES_URL MATCHES "^https://[^/?#]+/api/public/accounting/releases$")
  message(FATAL_ERROR
    "DUNEL_RELEASES_URL must be an https address whose path is /api/public/accounting/releases")
endif()
set(DUNEL_TRUSTED_ROOTS "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM file of the root certification authorities that HTTPS trusts, embedded at build time")
# No root by default, so that a build which names none refuses every installer; the TLS
# roots would let any web authority vouch for one.
set(DUNEL_CODESIGN_ROOTS "" CACHE FILEPATH
    "PEM file of the roots that an installer's code-signing chain must reach, embedded at build time (empty: none)")
if(NOT DUNEL_CODESIGN_ROOTS STREQUAL "" AND NOT EXISTS "${DUNEL_CODESIGN_ROOTS}")
  message(FATAL_ERROR "DUNEL_CODESIGN_ROOTS names no file: ${DUNEL_CODESIGN_ROOTS}")
endif()
set(DUNEL_EXPECTED_PUBLISHER "CN=Dunel DOOEL,O=Dunel DOOEL,L=Skopje,C=MK" CACHE STRING
    "Subjects an installer's signer may have: RFC 4514 names separated by \";\"")
if(DUNEL_EXPECTED_PUBLISHER STREQUAL "")
  message(FATAL_ERROR "DUNEL_EXPECTED_PUBLISHER must name at least one publisher")
endif()
