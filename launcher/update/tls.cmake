# Targets of the tls component.
add_library(quelby_tls STATIC tls_stream.cpp tls_settings.cpp tls_verify.cpp tls_texts.cpp
            tls_watch.cpp)
target_link_libraries(quelby_tls PUBLIC quelby_base quelby_platform
                      OpenSSL::SSL OpenSSL::Crypto)

quelby_test(tls_tests tls_stream_test.cpp tls_texts_test.cpp tls_release_test.cpp
            LIBS quelby_tls quelby_http quelby_settings)
