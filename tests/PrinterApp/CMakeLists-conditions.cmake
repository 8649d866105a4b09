# Tests of the printer application's status model (PrinterConditions): what
# the ZQ's status codes, media and ribbon mean, and snapshots read from a
# simulated ZQ on the backend tests' bus in the test's own process. No PAPPL.
# Included by tests/PrinterApp/CMakeLists.txt; needs zq_printer_app_model.
add_executable(PrinterConditionsTests
  ${CMAKE_CURRENT_LIST_DIR}/PrinterConditionsTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/Backend/InProcessBus.cpp
)
target_include_directories(PrinterConditionsTests PRIVATE ${PROJECT_SOURCE_DIR}/tests/Backend)
target_link_libraries(PrinterConditionsTests PRIVATE
  zq_printer_app_model zq_simulator_model cups_lib GTest::gtest_main)
gtest_discover_tests(PrinterConditionsTests PROPERTIES TIMEOUT 60)
