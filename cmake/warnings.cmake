# Warning flags for the project's own targets.
add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE -Wall -Wextra)
if(VESK_WERROR)
    target_compile_options(vesk_warnings INTERFACE -Werror)
endif()
