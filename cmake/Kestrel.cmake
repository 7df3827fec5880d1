# kestrel_module(NAME [DEPS lib ...]): a static library kestrel_NAME from every .cpp in the
# calling folder (an interface library while the folder has none yet). The core's own code is held
# to the stricter warnings on shadowing and on conversions that may change a value or its sign.
function(kestrel_module name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(sources)
        add_library(kestrel_${name} STATIC ${sources})
        target_compile_options(kestrel_${name} PRIVATE -Wshadow -Wconversion -Wsign-conversion)
        target_include_directories(kestrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(kestrel_${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(kestrel_${name} INTERFACE)
        target_include_directories(kestrel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(kestrel_${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# kestrel_test(NAME [DEPS lib ...]): one GoogleTest program test_NAME from every .cpp in the
# calling folder, each test registered with CTest.
function(kestrel_test name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(test_${name} ${sources})
    target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} kestrel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
        PROPERTIES TIMEOUT 120)
endfunction()
