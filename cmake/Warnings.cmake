add_compile_options(-Wall -Wextra -Wpedantic)
if(CV_WERROR)
  add_compile_options(-Werror)
endif()
