# Tests of the stand-in: units and packet fuzzing (no server process), the
# ODBC and wire tests against a started server, and the real-client script.
find_package(GTest)
if(NOT GTest_FOUND)
  message(STATUS "tds_standin: GoogleTest not found, tests not built")
  return()
endif()
include(GoogleTest)
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(STANDIN_ODBC IMPORTED_TARGET odbc)
endif()

set(STANDIN_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
# Child processes and temporary folders come from the tree's POSIX test
# support; a stand-alone build of the stand-in builds it too.
if(NOT TARGET zelvar_test_posix)
  add_subdirectory(${STANDIN_TEST_DIR}/../../../tests/support/posix ${CMAKE_BINARY_DIR}/test_posix)
endif()
add_executable(tds_standin_tests
  ${STANDIN_TEST_DIR}/units_test.cpp
  ${STANDIN_TEST_DIR}/packet_fuzz_test.cpp
  ${STANDIN_TEST_DIR}/wire_test.cpp
  ${STANDIN_TEST_DIR}/append_test.cpp
  ${STANDIN_TEST_DIR}/wire_client.cpp
)
target_link_libraries(tds_standin_tests PRIVATE tds_standin_core zelvar_test_posix GTest::gtest GTest::gtest_main)
target_compile_definitions(tds_standin_tests PRIVATE STANDIN_BINARY="$<TARGET_FILE:tds_standin>")
add_dependencies(tds_standin_tests tds_standin)
gtest_discover_tests(tds_standin_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS standin)

if(STANDIN_ODBC_FOUND)
  add_executable(tds_standin_odbc_tests
    ${STANDIN_TEST_DIR}/odbc_test.cpp
    ${STANDIN_TEST_DIR}/odbc_client.cpp
  )
  target_link_libraries(tds_standin_odbc_tests PRIVATE tds_standin_core zelvar_test_posix PkgConfig::STANDIN_ODBC GTest::gtest GTest::gtest_main)
  target_compile_definitions(tds_standin_odbc_tests PRIVATE
    STANDIN_BINARY="$<TARGET_FILE:tds_standin>"
    STANDIN_ODBC_CONFIG_SCRIPT="${STANDIN_TEST_DIR}/../../../tests/support/make-odbc-config.sh")
  add_dependencies(tds_standin_odbc_tests tds_standin)
  gtest_discover_tests(tds_standin_odbc_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS standin)
endif()

add_test(NAME tds_standin_clients
  COMMAND ${STANDIN_TEST_DIR}/clients.sh $<TARGET_FILE:tds_standin> ${STANDIN_TEST_DIR}/../../../tests/support/make-odbc-config.sh)
set_tests_properties(tds_standin_clients PROPERTIES TIMEOUT 300 LABELS standin)

if(ZELVAR_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The parsers are compiled into the target so that they are instrumented.
  set(S ${STANDIN_TEST_DIR}/../src)
  add_executable(tds_standin_fuzz_packets ${STANDIN_TEST_DIR}/fuzz_packets.cpp
    ${S}/packet.cpp ${S}/login.cpp ${S}/rpc.cpp ${S}/sql.cpp ${S}/text.cpp)
  target_include_directories(tds_standin_fuzz_packets PRIVATE ${S})
  target_compile_options(tds_standin_fuzz_packets PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(tds_standin_fuzz_packets PRIVATE -fsanitize=fuzzer,address,undefined)
  # Every seed still runs through the parsers cleanly.
  add_test(NAME tds_standin_fuzz_corpus
    COMMAND tds_standin_fuzz_packets -runs=0 ${STANDIN_TEST_DIR}/fuzz_corpus)
  set_tests_properties(tds_standin_fuzz_corpus PROPERTIES LABELS standin)
endif()
