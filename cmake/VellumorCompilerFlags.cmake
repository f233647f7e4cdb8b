# Warning and hardening flags for our own targets. Applied per target so that
# third-party code compiled by Qt's tooling (moc, rcc) is not held to them.
add_library(vellumor_flags INTERFACE)
target_compile_options(vellumor_flags INTERFACE
    -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor
    -fstack-protector-strong)
target_compile_definitions(vellumor_flags INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
target_link_options(vellumor_flags INTERFACE -Wl,-z,relro -Wl,-z,now)

if(VELLUMOR_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(VELLUMOR_FUZZ)
    # libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full;
    # clang 16 implements what <expected> uses but still announces an older value.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
    add_link_options(-fsanitize=address,undefined)
endif()
