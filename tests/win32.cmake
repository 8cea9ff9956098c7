# The log console's text logic is platform-free: test it natively.
target_sources(unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/win32/editcon.cpp)
