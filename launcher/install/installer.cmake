# Targets of the installer component.
add_library(quelby_install STATIC installer.cpp install_path.cpp)
target_link_libraries(quelby_install PUBLIC quelby_zip quelby_platform quelby_base)

quelby_test(installer_tests installer_test.cpp install_path_test.cpp LIBS quelby_install)
