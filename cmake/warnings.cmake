# kelv_target(t): our warning set as errors, plus library assertions in debug builds.
function(kelv_target target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Werror)
    if(NOT WIN32)
        # Out-of-range operator[] on a vector aborts instead of reading past the buffer.
        target_compile_definitions(${target} PRIVATE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
    endif()
endfunction()
