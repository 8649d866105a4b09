# Build-time step of the PPD: fills the placeholders of the driver template.
#   cmake -DZQ_VALUES=<file> -DZQ_DRV_IN=<ZQ.drv.in> -DZQ_DRV_OUT=<ZQ.drv> -P ConfigureDrv.cmake
# ZQ_VALUES is written at configure time by CMakeLists.txt beside this file and
# sets ZQ_FILTER_PATH and ZQ_PPD_VERSION.
foreach(var ZQ_VALUES ZQ_DRV_IN ZQ_DRV_OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ConfigureDrv.cmake: ${var} is not set")
  endif()
endforeach()
include(${ZQ_VALUES})
foreach(var ZQ_FILTER_PATH ZQ_PPD_VERSION)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "ConfigureDrv.cmake: ${var} is empty")
  endif()
endforeach()
if(NOT IS_ABSOLUTE "${ZQ_FILTER_PATH}")
  message(FATAL_ERROR "ConfigureDrv.cmake: ZQ_FILTER_PATH must be absolute, not \"${ZQ_FILTER_PATH}\"")
endif()
configure_file(${ZQ_DRV_IN} ${ZQ_DRV_OUT} @ONLY)
