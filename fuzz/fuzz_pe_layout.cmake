# The PE layout reader under libFuzzer, compiled into the target for its coverage.
kelv_fuzz(fuzz_pe_layout ${CMAKE_CURRENT_LIST_DIR}/fuzz_pe_layout.cpp
    ${PROJECT_SOURCE_DIR}/common/pe_layout.cpp LIBS common)
# Optimised as libFuzzer advises: the inputs hold section tables of thousands of headers.
target_compile_options(fuzz_pe_layout PRIVATE -O1)
