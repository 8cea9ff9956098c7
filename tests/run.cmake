# The patch run's tests: unit_tests links a small payload of its own (made by
# scripts/make-demo-payload.sh --small), compiled like the installer's.
oskavel_add_payload(TARGET oskavel_test_payload DIR ${PROJECT_SOURCE_DIR}/tests/run/payload ZQTOOL zqtool)
target_link_libraries(unit_tests PRIVATE oskavel_test_payload oskavel_demogame)
target_compile_definitions(unit_tests PRIVATE
  OSKAVEL_TEST_PAYLOAD_DIR="${PROJECT_SOURCE_DIR}/tests/run/payload")
target_link_libraries(unit_tests PRIVATE oskavel_payloadc)

# A payload whose names look like the generated code's own identifiers or try to
# break out of its string literals and comments (run/hostile/hostile_names.h),
# generated and compiled at build time like the installer's; hostile_run checks
# that it built and that its run patches a game of those names.
add_executable(make_hostile_payload ${CMAKE_CURRENT_SOURCE_DIR}/run/hostile/make_hostile_payload.cpp)
target_include_directories(make_hostile_payload PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(make_hostile_payload PRIVATE oskavel_payloadc oskavel_tools oskavel_core)
set(hostile_dir ${CMAKE_CURRENT_BINARY_DIR}/hostile_payload)
add_custom_command(
  OUTPUT ${hostile_dir}/gen/patchdata.cpp ${hostile_dir}/gen/fontdata.cpp
  COMMAND make_hostile_payload ${hostile_dir}/folder
  COMMAND zqtool payload ${hostile_dir}/folder ${hostile_dir}/gen
  DEPENDS make_hostile_payload zqtool ${CMAKE_CURRENT_SOURCE_DIR}/run/hostile/hostile_names.h
  COMMENT "Compiling the hostile-names payload"
  VERBATIM)
oskavel_payload_library(oskavel_hostile_payload ${hostile_dir}/gen/patchdata.cpp ${hostile_dir}/gen/fontdata.cpp)
add_executable(hostile_run ${CMAKE_CURRENT_SOURCE_DIR}/run/hostile/hostile_run.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/support/bytes.cpp)
target_include_directories(hostile_run PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(hostile_run PRIVATE oskavel_hostile_payload oskavel_tools GTest::gtest GTest::gtest_main)
gtest_discover_tests(hostile_run DISCOVERY_TIMEOUT 60)

# The core links into a program on its own: every one of its objects, no payload.
add_executable(core_alone ${CMAKE_CURRENT_SOURCE_DIR}/core/core_alone.cpp)
target_link_libraries(core_alone PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,oskavel_core>")
add_test(NAME core_alone COMMAND core_alone)
