# Targets of the url component.
add_library(quelby_url STATIC url.cpp)
target_link_libraries(quelby_url PUBLIC quelby_base quelby_platform)

quelby_test(url_tests url_test.cpp LIBS quelby_url)
