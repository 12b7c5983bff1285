# With NORVEX_SANITIZE every target is built with ASan and UBSan, and any
# undefined behaviour stops the program instead of printing and going on.
if(NORVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
