# The patch run's tests: unit_tests links a small payload of its own (made by
# scripts/make-demo-payload.sh --small), compiled like the installer's.
oskavel_add_payload(TARGET oskavel_test_payload DIR ${PROJECT_SOURCE_DIR}/tests/run/payload ZQTOOL zqtool)
target_link_libraries(unit_tests PRIVATE oskavel_test_payload oskavel_demogame)
target_compile_definitions(unit_tests PRIVATE
  OSKAVEL_TEST_PAYLOAD_DIR="${PROJECT_SOURCE_DIR}/tests/run/payload")
target_link_libraries(unit_tests PRIVATE oskavel_payloadc)
