# Pages of any client made into the filter's page image, and PDF documents
# drawn for the ZQ.
add_executable(PageNormalizerTests ${CMAKE_CURRENT_LIST_DIR}/PageNormalizerTest.cpp)
target_link_libraries(PageNormalizerTests PRIVATE zq_printer_app_model GTest::gtest_main)
gtest_discover_tests(PageNormalizerTests DISCOVERY_TIMEOUT 60)

# PdfDocuments.cpp is part of the program, not of the model library: built
# here again, with PAPPL and poppler, for its PAPPL-free PdfDocument.
if(NOT TARGET PkgConfig::PAPPL)
  pkg_check_modules(PAPPL REQUIRED IMPORTED_TARGET pappl)
endif()
if(NOT TARGET PkgConfig::POPPLER_CPP)
  pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
endif()
add_executable(PdfDocumentsTests
  ${CMAKE_CURRENT_LIST_DIR}/PdfDocumentsTest.cpp
  ${PROJECT_SOURCE_DIR}/src/PrinterApp/PdfDocuments.cpp)
target_link_libraries(PdfDocumentsTests PRIVATE
  zq_printer_app_model zq_test_support PkgConfig::PAPPL PkgConfig::POPPLER_CPP GTest::gtest_main)
gtest_discover_tests(PdfDocumentsTests DISCOVERY_TIMEOUT 60)
