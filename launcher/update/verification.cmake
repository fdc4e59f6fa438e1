# Targets of the verification component.
# Signature and digest checks of a release.
add_library(quelby_verification STATIC release_verification.cpp)
target_link_libraries(quelby_verification PUBLIC quelby_base PRIVATE OpenSSL::Crypto)

# The tests make key pairs and signatures with the library, so they link it too.
quelby_test(verification_tests release_verification_test.cpp
            LIBS quelby_verification quelby_settings OpenSSL::Crypto)
