# GoogleTest: the installed package natively; for the Windows builds the
# sources Debian ships (googletest) built with the cross compiler, since no
# MinGW package exists. ZELVAR_GOOGLETEST_SOURCE points elsewhere if needed.
if(WIN32)
  set(ZELVAR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross builds")
  include(FetchContent)
  FetchContent_Declare(googletest SOURCE_DIR ${ZELVAR_GOOGLETEST_SOURCE})
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  FetchContent_GetProperties(googletest)
  if(NOT googletest_POPULATED)
    FetchContent_Populate(googletest)
    add_subdirectory(${googletest_SOURCE_DIR} ${googletest_BINARY_DIR} EXCLUDE_FROM_ALL)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
