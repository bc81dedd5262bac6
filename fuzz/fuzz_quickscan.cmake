# travesk2's signature test and name search, travesk3's header test and section walk. The
# library sources are compiled into each target so that the fuzzer sees their coverage.
kelv_fuzz(fuzz_travesk2 ${CMAKE_CURRENT_LIST_DIR}/fuzz_travesk2.cpp
    ${PROJECT_SOURCE_DIR}/quickscan/api_strings.cpp LIBS common)
target_include_directories(fuzz_travesk2 PRIVATE ${PROJECT_SOURCE_DIR}/quickscan
    ${PROJECT_SOURCE_DIR}/tests/quickscan)
kelv_fuzz(fuzz_travesk3 ${CMAKE_CURRENT_LIST_DIR}/fuzz_travesk3.cpp
    ${PROJECT_SOURCE_DIR}/quickscan/section_check.cpp LIBS common)
target_include_directories(fuzz_travesk3 PRIVATE ${PROJECT_SOURCE_DIR}/quickscan)
