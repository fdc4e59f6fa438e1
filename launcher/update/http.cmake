# Targets of the http component: the release client over HTTP/1.1.
add_library(quelby_http STATIC
  release_client.cpp http_error.cpp http_connection.cpp http_request.cpp http_head.cpp
  http_body.cpp http_gzip.cpp)
target_link_libraries(quelby_http PUBLIC quelby_url quelby_tls quelby_platform quelby_base
                      ZLIB::ZLIB)
target_compile_definitions(quelby_http PRIVATE QUELBY_VERSION="${PROJECT_VERSION}")

quelby_test(http_tests release_client_test.cpp http_connection_test.cpp http_head_test.cpp
            http_gzip_test.cpp LIBS quelby_http)
