# Sanitizer builds apply to every target of the tree, so that libraries and
# tests agree on the instrumented runtime.
if(VESK_SANITIZE)
    set(vesk_sanitize_flags -fsanitize=${VESK_SANITIZE} -fno-omit-frame-pointer)
    if(VESK_SANITIZE MATCHES "undefined")
        list(APPEND vesk_sanitize_flags -fno-sanitize-recover=undefined)
    endif()
    if(VESK_SANITIZE MATCHES "thread")
        # Asio's handler invocation uses std::atomic_thread_fence, which g++
        # warns that ThreadSanitizer does not model; the handlers it orders
        # also pass through mutexes, which ThreadSanitizer does see.
        list(APPEND vesk_sanitize_flags -Wno-tsan)
    endif()
    add_compile_options(${vesk_sanitize_flags})
    add_link_options(-fsanitize=${VESK_SANITIZE})
endif()
