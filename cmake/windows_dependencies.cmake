# Dependencies of the Windows cross build. Debian ships the header-only libraries for the host
# only; their headers reach the cross compiler through a folder of links (never -I/usr/include,
# whose C library headers would shadow mingw-w64's).
find_package(Threads REQUIRED)

set(link_folder ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${link_folder})
foreach(header IN ITEMS nlohmann tl boost)
  if(NOT EXISTS ${link_folder}/${header})
    file(CREATE_LINK /usr/include/${header} ${link_folder}/${header} SYMBOLIC)
  endif()
endforeach()

add_library(belvorin_host_headers INTERFACE)
target_include_directories(belvorin_host_headers SYSTEM INTERFACE ${link_folder})

add_library(nlohmann_json::nlohmann_json ALIAS belvorin_host_headers)
add_library(tl::expected ALIAS belvorin_host_headers)

# No mingw build of Boost.URL exists here: compile it header-only, in this one library.
add_library(belvorin_boost_url STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/boost_url.cpp)
target_link_libraries(belvorin_boost_url PUBLIC belvorin_host_headers ws2_32)
target_compile_definitions(belvorin_boost_url PUBLIC BOOST_URL_NO_LIB BOOST_ALL_NO_LIB)
add_library(Boost::url ALIAS belvorin_boost_url)

if(BELVORIN_TESTS)
  # GoogleTest built from Debian's sources with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(target IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
  if(NOT TARGET GTest::GTest)
    add_library(GTest::GTest ALIAS gtest)
    add_library(GTest::Main ALIAS gtest_main)
  endif()
  include(GoogleTest)
  # Listing a program's tests starts it under Wine, which can take longer than the default 5 s
  # on a busy machine: every area's discovery gets a longer limit (applied in tests/).
  set(BELVORIN_DISCOVERY_TIMEOUT 120)
endif()
