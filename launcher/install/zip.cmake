# Targets of the zip component: the release archive reader.
add_library(quelby_zip STATIC zip_archive.cpp zip_directory.cpp zip_entry.cpp zip_text.cpp)
target_link_libraries(quelby_zip PUBLIC quelby_base ZLIB::ZLIB)

quelby_test(zip_tests zip_archive_test.cpp zip_directory_test.cpp zip_entry_test.cpp
  LIBS quelby_zip)
