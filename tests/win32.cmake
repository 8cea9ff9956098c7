# The log console's text logic is platform-free: test it natively.
target_sources(unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/win32/editcon.cpp)

# The installer itself runs under Wine; scripts/build-windows.sh builds it first.
option(OSKAVEL_WINE_TESTS "Run the Windows installer's tests under Wine" OFF)
if(OSKAVEL_WINE_TESTS)
  add_test(NAME wine_installer COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-windows.sh --no-build)
  # Alone, so that its waits for the dialog are not starved by other tests.
  set_tests_properties(wine_installer PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
endif()
