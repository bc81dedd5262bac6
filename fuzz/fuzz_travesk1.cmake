# The packer check behind travesk1, Travesk1.py and the analyzer's own look at a file. The
# library sources are compiled in so that the fuzzer sees their coverage.
kelv_fuzz(fuzz_travesk1 ${CMAKE_CURRENT_LIST_DIR}/fuzz_travesk1.cpp
    ${PROJECT_SOURCE_DIR}/companions/packer_check.cpp LIBS common)
target_include_directories(fuzz_travesk1 PRIVATE ${PROJECT_SOURCE_DIR}/companions)
