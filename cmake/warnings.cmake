# Our own code: warnings are errors. Third-party headers come in as system headers.
add_library(belvorin_options INTERFACE)
target_compile_options(belvorin_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(belvorin_options INTERFACE ${PROJECT_SOURCE_DIR})
if(BELVORIN_SANITIZE)
  target_compile_options(belvorin_options INTERFACE -fsanitize=${BELVORIN_SANITIZE}
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(belvorin_options INTERFACE -fsanitize=${BELVORIN_SANITIZE})
endif()

# One library per layer: its sources are the .cpp files of the folders named.
function(belvorin_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;LINK" ${ARGN})
  set(sources)
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)  # a layer whose sources are still to come
    set(sources ${PROJECT_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC belvorin_options ${ARG_LINK})
endfunction()
