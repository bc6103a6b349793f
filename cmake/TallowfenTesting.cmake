# tallowfen_test(<name> LABEL <unit|integration|desktop|e2e> SOURCES ... [LIBRARIES ...]
#                [ENVIRONMENT ...] [WRAPPER <command...>])
# One GoogleTest executable; every test case becomes a CTest test carrying the label.
# WRAPPER runs the executable through a command (for example a private D-Bus session).
include(GoogleTest)
find_package(GTest REQUIRED)

function(tallowfen_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT;WRAPPER" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(T_WRAPPER)
    # Discovery and every case run through the wrapper command.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${T_WRAPPER})
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENVIRONMENT}"
    DISCOVERY_TIMEOUT 60)
endfunction()
