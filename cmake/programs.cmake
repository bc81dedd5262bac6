# kelv_console_program(name src...): a console program whose main.cpp defines
#   int runProgram(const std::vector<std::string>& args)
# The shared entry point hands it the arguments as UTF-8 (from the wide command line on
# Windows), puts standard output in binary mode so every line ends with LF only, and makes
# sure no exception leaves the process. On Windows it also embeds the application manifest.
function(kelv_console_program name)
    add_executable(${name} ${ARGN})
    kelv_target(${name})
    target_link_libraries(${name} PRIVATE kelv_entry)
    if(WIN32)
        target_sources(${name} PRIVATE ${KELV_APP_RC})
        target_link_options(${name} PRIVATE -municode)
    endif()
endfunction()

# kelv_windows_gui_program(name src...): a windowed (GUI subsystem) program with the manifest.
function(kelv_windows_gui_program name)
    add_executable(${name} WIN32 ${ARGN} ${KELV_APP_RC})
    kelv_target(${name})
    target_link_options(${name} PRIVATE -municode)
endfunction()
