# card's certificate-table probe under libFuzzer, over the shared PE layout reader. Both are
# built again here with coverage instrumentation.
add_library(certificate_table_fuzz STATIC
    ${PROJECT_SOURCE_DIR}/companions/certificate_table.cpp
    ${PROJECT_SOURCE_DIR}/common/pe_layout.cpp)
target_include_directories(certificate_table_fuzz PUBLIC ${PROJECT_SOURCE_DIR}/companions)
target_link_libraries(certificate_table_fuzz PUBLIC common)
target_compile_options(certificate_table_fuzz PRIVATE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
kelv_target(certificate_table_fuzz)

kelv_fuzz(fuzz_certificate_table fuzz_certificate_table.cpp LIBS certificate_table_fuzz)
