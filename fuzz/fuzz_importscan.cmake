# The import walk under libFuzzer. The library is built again here with coverage
# instrumentation, so the fuzzer sees the branches of the parser and not only its own.
add_library(importscan_fuzz STATIC
    ${PROJECT_SOURCE_DIR}/importscan/pe_image.cpp
    ${PROJECT_SOURCE_DIR}/importscan/import_walk.cpp
    ${PROJECT_SOURCE_DIR}/importscan/cleaner_verdict.cpp
    ${PROJECT_SOURCE_DIR}/common/pe_layout.cpp)
target_include_directories(importscan_fuzz PUBLIC ${PROJECT_SOURCE_DIR}/importscan)
target_link_libraries(importscan_fuzz PUBLIC common)
target_compile_options(importscan_fuzz PRIVATE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -O1)
kelv_target(importscan_fuzz)

kelv_fuzz(fuzz_import_walk fuzz_import_walk.cpp LIBS importscan_fuzz)
# Optimised as libFuzzer advises: the inputs hold section tables of thousands of headers.
target_compile_options(fuzz_import_walk PRIVATE -O1)
