# Build-time settings: compiled into the program, never read at run time.
set(DUNEL_APP_IDENTIFIER "mk.dunel.accounting" CACHE STRING
    "Reverse-domain application identifier (single-instance names)")
set(DUNEL_FRONTEND_DIST "${CMAKE_SOURCE_DIR}/frontend" CACHE PATH
    "Folder of the web application embedded into the program")
